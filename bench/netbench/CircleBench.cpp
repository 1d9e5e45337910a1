// Circle size: N nodes started one after the other, `gap` apart, each in its own host, and
// the time until every node's iplist.txt lists all N, counted from the last start. With a
// gap of 0 all of them start at one agreed instant (ZORVA_START_AT), counted from it. The
// run at once can follow the staggered one on the same hosts (their folders emptied but
// for the settings, the counters reset), which spares making the hosts twice.
//
// The TCP connections are counted by nftables in every host, on its output hook, so that a
// node's connections to itself (over loopback) count too: SYNs sent to port 8888 are the
// connections opened (a retried SYN would count twice), SYN-ACKs sent from port 8888 the
// ones the system accepted. Each node joins once and must receive the final list once, so
// 2 N connections is the floor.

#include <sys/inotify.h>

#include <atomic>
#include <chrono>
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

namespace {

// Empties a host's folder but for its settings, so that the next start is a first one.
void ClearHostFolder(const Host& h) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(h.dir(), ec)) {
        if (entry.path().filename() != "Zorva.ini") {
            std::filesystem::remove_all(entry.path(), ec);
        }
    }
}

// Starts every node of `hosts`, `gap` apart (0: all at one instant), and measures until every
// list is complete; prints the two rows of the circle. True when every list got complete.
bool MeasureCircle(Segment& segment, const std::vector<Host*>& hosts, std::chrono::milliseconds gap,
                   std::chrono::seconds limit) {
    const int nodes = static_cast<int>(hosts.size());
    const bool atOnce = gap.count() == 0;
    const std::string label =
        "Circle of " + std::to_string(nodes) + (atOnce ? " started at once" : "");
    std::vector<const Host*> all(hosts.begin(), hosts.end());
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

    const Clock::time_point first = Clock::now();
    Clock::time_point last = first;
    std::vector<double> starts;
    if (atOnce) {
        // Every node waits for the same wall-clock instant, far enough ahead for all the
        // starts to be made before it.
        const auto lead = std::chrono::milliseconds(1000 + 10 * nodes);
        const auto at = std::chrono::system_clock::now() + lead;
        const Env env{
            {"ZORVA_START_AT", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  at.time_since_epoch())
                                                  .count())}};
        Note("circle: starting " + std::to_string(nodes) + " nodes at one instant ...");
        for (Host* h : hosts) {
            h->StartNode(env);
            starts.push_back(0);
        }
        const auto left = at - std::chrono::system_clock::now();
        if (left < decltype(left)::zero()) {
            Note("circle: the starts took longer than their lead");
        }
        last = first + lead;
        std::this_thread::sleep_until(last);
    } else {
        Note("circle: starting " + std::to_string(nodes) + " nodes " + std::to_string(gap.count()) +
             " ms apart ...");
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            std::this_thread::sleep_until(first + gap * static_cast<int>(i));
            last = Clock::now();
            hosts[i]->StartNode();
            starts.push_back(std::chrono::duration<double>(last - first).count());
        }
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
    const bool verbose = std::getenv("ZORVA_BENCH_VERBOSE") != nullptr;
    if (verbose) {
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
    for (const Host* h : hosts) {
        const Host::Connections c = h->ReadConnectionCounters();
        sum.opened += c.opened;
        sum.accepted += c.accepted;
        if (verbose && c.opened > 3) {
            Note(h->dotted() + " opened " + std::to_string(c.opened) + " connections");
        }
    }
    segment.StopAll();

    const std::string from = atOnce ? "after the agreed start" : "after the last start";
    const double afterLast = std::chrono::duration<double>(lastComplete - last).count();
    const double afterFirst = std::chrono::duration<double>(lastComplete - first).count();
    Note(label + ": " + std::to_string(done) + " complete; " + FormatNumber(afterLast, 2) + " s " +
         from + ", " + FormatNumber(afterFirst, 2) +
         " s after the first start was made; connections opened " + std::to_string(sum.opened) +
         ", accepted " + std::to_string(sum.accepted));
    // Goals: 10 s for every size, and for 250 nodes 3 s (2 s when started at once).
    const double goal = nodes >= 250 ? (atOnce ? 2 : 3) : 10;
    const std::string goalText = (goal < 10 ? "< " : "<= ") + FormatNumber(goal, 0) + " s";
    const bool met = goal < 10 ? afterLast < goal : afterLast <= goal;
    if (done < hosts.size()) {
        PrintRow(label + ": all lists complete, " + from,
                 "incomplete: " + std::to_string(done) + " of " + std::to_string(nodes) +
                     " after " + std::to_string(limit.count()) + " s",
                 goalText, "-", "no");
    } else {
        PrintRow(label + ": all lists complete, " + from, FormatNumber(afterLast, 2) + " s",
                 goalText, "-", Met(met));
    }
    const double perNode = static_cast<double>(sum.opened) / nodes;
    PrintRow(label + ": TCP connections opened (accepted)",
             std::to_string(sum.opened) + " (" + std::to_string(sum.accepted) + "), " +
                 FormatNumber(perNode, 1) + " per node",
             "linear in N", std::to_string(2 * nodes) + " (a join and a list each)", "-");
    return done == hosts.size();
}

}  // namespace

int RunCircle(int nodes, std::chrono::milliseconds gap, std::chrono::seconds limit,
              bool thenAtOnce) {
    Note("circle: making " + std::to_string(nodes) + " hosts ...");
    const Clock::time_point making = Clock::now();
    Segment segment;
    std::vector<Host*> hosts;
    for (int i = 1; i <= nodes; ++i) {
        Host& h = segment.AddHost(i);
        h.InstallConnectionCounters();
        hosts.push_back(&h);
    }
    Note("circle: " + std::to_string(nodes) + " hosts made in " +
         FormatNumber(std::chrono::duration<double>(Clock::now() - making).count(), 1) + " s");
    bool ok = MeasureCircle(segment, hosts, gap, limit);
    if (thenAtOnce && gap.count() > 0) {
        for (Host* h : hosts) {
            ClearHostFolder(*h);
            h->ResetConnectionCounters();
        }
        ok = MeasureCircle(segment, hosts, std::chrono::milliseconds(0), limit) && ok;
    }
    return ok ? 0 : 1;
}

}  // namespace zorva::bench
