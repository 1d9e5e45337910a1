// Circle size: N nodes started one after the other, `gap` apart, each in its own host, and
// the time until every node's iplist.txt lists all N, counted from the last start.
//
// The TCP connections are counted by nftables in every host, on its output hook, so that a
// node's connections to itself (over loopback) count too: SYNs sent to port 8888 are the
// connections opened (a retried SYN would count twice), SYN-ACKs sent from port 8888 the
// ones the system accepted. Each node joins once and must receive the final list once, so
// 2 N connections is the floor.

#include <sys/inotify.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"
#include "bench/netbench/FolderEvents.h"

namespace zorva::bench {

int RunCircle(int nodes, std::chrono::milliseconds gap, std::chrono::seconds limit) {
    const std::string label = "Circle of " + std::to_string(nodes);
    Note("circle: making " + std::to_string(nodes) + " hosts ...");
    Segment segment;
    std::vector<Host*> hosts;
    std::vector<const Host*> all;
    for (int i = 1; i <= nodes; ++i) {
        Host& h = segment.AddHost(i);
        h.InstallConnectionCounters();
        hosts.push_back(&h);
        all.push_back(&h);
    }
    const std::string expected = Segment::ExpectedList(all);

    FolderEvents events;
    std::map<int, std::size_t> hostOfWatch;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        hostOfWatch[events.Watch(hosts[i]->dir(), IN_MOVED_TO | IN_CLOSE_WRITE)] = i;
    }
    // Filled by the watching thread: when each host's list became complete (and is still).
    std::mutex mutex;
    std::vector<std::optional<Clock::time_point>> complete(hosts.size());
    std::size_t completeCount = 0;
    std::vector<int> listsWritten(hosts.size());  // iplist.txt replacements seen per host
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop) {
            for (const auto& e : events.Wait(std::chrono::milliseconds(50))) {
                const auto it = hostOfWatch.find(e.watch);
                if (e.name != "iplist.txt" || it == hostOfWatch.end()) {
                    continue;
                }
                const bool full = hosts[it->second]->ReadFile("iplist.txt") == expected;
                std::lock_guard lock(mutex);
                ++listsWritten[it->second];
                auto& slot = complete[it->second];
                if (full && !slot) {
                    slot = e.at;
                    ++completeCount;
                } else if (!full && slot) {
                    slot.reset();  // a later, shorter list replaced the whole one
                    --completeCount;
                }
            }
        }
    });

    Note("circle: starting " + std::to_string(nodes) + " nodes " + std::to_string(gap.count()) +
         " ms apart ...");
    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    std::vector<double> starts;
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        std::this_thread::sleep_until(first + gap * static_cast<int>(i));
        last = Clock::now();
        hosts[i]->StartNode();
        starts.push_back(std::chrono::duration<double>(last - first).count());
    }
    const Clock::time_point deadline = last + limit;
    for (;;) {
        {
            std::lock_guard lock(mutex);
            if (completeCount == hosts.size()) {
                break;
            }
        }
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Pushes still under way finish (or not) before the connections are counted.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop = true;
    watcher.join();

    std::size_t done = 0;
    Clock::time_point lastComplete = last;
    for (const auto& c : complete) {
        if (c) {
            ++done;
            lastComplete = std::max(lastComplete, *c);
        }
    }
    if (std::getenv("ZORVA_BENCH_VERBOSE") != nullptr) {
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            const double at =
                complete[i] ? std::chrono::duration<double>(*complete[i] - first).count() : -1;
            std::ifstream err(hosts[i]->StderrPath());
            std::string line;
            std::string roles;
            while (std::getline(err, line)) {
                if (line.find("master") != std::string::npos) {
                    roles += " | " + line;
                }
            }
            Note(hosts[i]->dotted() + ": started " + FormatNumber(starts[i], 3) + " s, complete " +
                 FormatNumber(at, 3) + " s" + roles);
        }
    }
    Host::Connections sum;
    const bool verbose = std::getenv("ZORVA_BENCH_VERBOSE") != nullptr;
    for (const Host* h : hosts) {
        const Host::Connections c = h->ReadConnectionCounters();
        sum.opened += c.opened;
        sum.accepted += c.accepted;
        if (verbose && c.opened > 3) {
            Note(h->dotted() + " opened " + std::to_string(c.opened) + " connections");
        }
    }
    segment.StopAll();

    const double afterLast = std::chrono::duration<double>(lastComplete - last).count();
    const double afterFirst = std::chrono::duration<double>(lastComplete - first).count();
    Note("circle " + std::to_string(nodes) + ": " + std::to_string(done) + " complete; " +
         FormatNumber(afterLast, 2) + " s after the last start, " + FormatNumber(afterFirst, 2) +
         " s after the first; connections opened " + std::to_string(sum.opened) + ", accepted " +
         std::to_string(sum.accepted));
    const std::string floorConnections = std::to_string(2 * nodes) + " (a join and a list each)";
    if (done < hosts.size()) {
        PrintRow(label + ": all lists complete, after the last start",
                 "incomplete: " + std::to_string(done) + " of " + std::to_string(nodes) +
                     " after " + std::to_string(limit.count()) + " s",
                 "<= 10 s", "-", "no");
    } else {
        PrintRow(label + ": all lists complete, after the last start",
                 FormatNumber(afterLast, 2) + " s", "<= 10 s", "-", Met(afterLast <= 10));
    }
    const double perNode = static_cast<double>(sum.opened) / nodes;
    PrintRow(label + ": TCP connections opened (accepted)",
             std::to_string(sum.opened) + " (" + std::to_string(sum.accepted) + "), " +
                 FormatNumber(perNode, 1) + " per node",
             "linear in N", floorConnections, "-");
    return done == hosts.size() ? 0 : 1;
}

}  // namespace zorva::bench
