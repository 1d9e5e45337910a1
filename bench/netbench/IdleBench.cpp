// Idle cost: one node alone on its segment, master of itself, measured over a quiet
// period after it has come up. The window (--window) runs the same way on an X server of
// its own (Xvfb); its cost is that of the program's process and every process below it
// (the web view's helpers), its memory the sum of their proportional set sizes. The X
// server, a process of its own, is not counted.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"
#include "bench/netbench/ProcStats.h"

namespace zorva::bench {

namespace {

std::string Mib(long long kib) {
    return FormatNumber(static_cast<double>(kib) / 1024.0, 1) + " MiB";
}

// "0.067 % of one core (utime+stime; 0.021 % by run times)".
std::string CpuText(const TreeCost& cost) {
    return FormatNumber(cost.cpuPercentOfOneCore, 3) + " % of one core (utime+stime; " +
           FormatNumber(cost.cpuPercentExact, 3) + " % by thread run times)";
}

}  // namespace

int RunTree(pid_t pid, std::chrono::seconds period, const std::string& label) {
    if (CpuTicks(pid) < 0) {
        Note("tree: no process " + std::to_string(pid));
        return 1;
    }
    const TreeCost cost = MeasureTree(pid, period);
    Note(label + ": " + std::to_string(cost.processes) + " processes, " +
         FormatNumber(cost.cpuPercentOfOneCore, 3) + " % of one core (run times " +
         FormatNumber(cost.cpuPercentExact, 3) + " %) over " + FormatNumber(cost.seconds, 1) +
         " s, PSS " + Mib(cost.pssKiB) + ", RSS sum " + Mib(cost.rssKiB));
    PrintRow(label + ": CPU over " + std::to_string(period.count()) + " s", CpuText(cost),
             "< 0.5 %", "-", Met(cost.cpuPercentOfOneCore < 0.5));
    PrintRow(label + ": memory, PSS of " + std::to_string(cost.processes) + " processes",
             Mib(cost.pssKiB), "-", "-", "-");
    return 0;
}

int RunIdle(std::chrono::seconds period, bool window) {
    Segment segment;
    Host& h = segment.AddHost(1);
    if (window) {
        if (!h.StartWindow()) {
            Note("idle: Xvfb did not come up");
            return 1;
        }
    } else {
        h.StartNode();
    }
    if (!WaitForFile(h, "iplist.txt", Segment::ExpectedList({&h}), std::chrono::seconds(30))) {
        Note("idle: the node did not come up");
        return 1;
    }
    // The election's window and the first board are behind it after a few seconds.
    std::this_thread::sleep_for(std::chrono::seconds(window ? 5 : 3));
    if (window) {
        return RunTree(h.nodePid(), period, "Idle window under Xvfb");
    }
    const pid_t pid = h.nodePid();
    // The floor: a bare thread that does what the node's file watcher must do at least,
    // wake every 100 ms and look at the two files, over the same period.
    std::atomic<bool> stop{false};
    std::atomic<long long> floorNs{0};
    std::thread floor([&] {
        const std::string self = "/proc/self/task/" + std::to_string(::gettid()) + "/schedstat";
        const auto runNs = [&self] {
            std::ifstream in(self);
            long long ns = 0;
            in >> ns;
            return ns;
        };
        const long long start = runNs();
        struct stat st {};
        const std::string list = (h.dir() / "iplist.txt").string();
        const std::string log = (h.dir() / "message.txt").string();
        while (!stop) {
            ::poll(nullptr, 0, 100);
            ::stat(list.c_str(), &st);
            ::stat(log.c_str(), &st);
        }
        floorNs = runNs() - start;
    });
    const TreeCost cost = MeasureTree(pid, period);
    stop = true;
    floor.join();
    const double floorPercent = 100.0 * static_cast<double>(floorNs) / 1e9 / cost.seconds;
    const long long rss = VmRssKiB(pid);
    Note("idle node: " + FormatNumber(cost.cpuPercentOfOneCore, 4) + " % of one core (run times " +
         FormatNumber(cost.cpuPercentExact, 4) + " %) over " + FormatNumber(cost.seconds, 1) +
         " s; VmRSS " + Mib(rss) + ", PSS " + Mib(cost.pssKiB));
    const std::string over = " over " + std::to_string(period.count()) + " s";
    PrintRow("Idle window-free node: CPU" + over, CpuText(cost), "< 0.1 %",
             FormatNumber(floorPercent, 3) + " % (a bare 100 ms wake-up and two stat calls)",
             Met(cost.cpuPercentOfOneCore < 0.1));
    PrintRow("Idle window-free node: resident memory (VmRSS)", Mib(rss), "< 10 MiB", "-",
             Met(rss >= 0 && rss < 10 * 1024));
    return 0;
}

}  // namespace zorva::bench
