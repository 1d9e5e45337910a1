// Idle cost: one node alone on its segment, master of itself, measured over a quiet
// period after it has come up. The window (--window) runs the same way on an X server of
// its own (Xvfb); its cost is that of the program's process and every process below it
// (the web view's helpers), its memory the sum of their proportional set sizes. The X
// server, a process of its own, is not counted.

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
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

// Where the tree's memory is: each process with its role (a web engine helper's --type).
void NoteProcesses(pid_t root) {
    for (const pid_t p : ProcessTree(root)) {
        std::ifstream in("/proc/" + std::to_string(p) + "/cmdline", std::ios::binary);
        std::string arg;
        std::string role = p == root ? "the program" : "helper";
        while (std::getline(in, arg, '\0')) {
            if (arg.rfind("--type=", 0) == 0) {
                role = arg.substr(7);
            }
        }
        Note("  process " + std::to_string(p) + " (" + role + "): PSS " + Mib(PssKiB(p)) +
             ", private " + Mib(PrivateKiB(p)));
    }
}

}  // namespace

int RunTree(pid_t pid, std::chrono::seconds period, const std::string& label) {
    if (CpuTicks(pid) < 0) {
        Note("tree: no process " + std::to_string(pid));
        return 1;
    }
    const TreeCost cost = MeasureTree(pid, period);
    NoteProcesses(pid);
    Note(label + ": " + std::to_string(cost.processes) + " processes, " +
         FormatNumber(cost.cpuPercentOfOneCore, 3) + " % of one core (run times " +
         FormatNumber(cost.cpuPercentExact, 3) + " %) over " + FormatNumber(cost.seconds, 1) +
         " s, PSS " + Mib(cost.pssKiB) + ", private " + Mib(cost.privateKiB) + ", each page once " +
         Mib(cost.uniqueKiB) + ", RSS sum " + Mib(cost.rssKiB));
    // At this level utime + stime count in ticks of 10 ms; the goal is checked against the
    // threads' run times, which do not sample.
    PrintRow(label + ": CPU over " + std::to_string(period.count()) + " s", CpuText(cost),
             "< 0.25 %", "-", Met(cost.cpuPercentExact < 0.25));
    PrintRow(label + ": memory, PSS of " + std::to_string(cost.processes) + " processes",
             Mib(cost.pssKiB) + " (" + Mib(cost.uniqueKiB) + " with each page once, " +
                 Mib(cost.privateKiB) + " private)",
             "< 150 MiB", "-", Met(cost.pssKiB < 150 * 1024));
    return 0;
}

namespace {

constexpr const char* kPeerProgram = "/usr/bin/iptux";

// Where the node's time went: each thread's run time and wake-ups over the period.
void NoteThreads(const std::map<pid_t, ThreadRun>& before, const std::map<pid_t, ThreadRun>& after,
                 double seconds) {
    for (const auto& [tid, run] : after) {
        const auto it = before.find(tid);
        const ThreadRun start = it == before.end() ? ThreadRun{} : it->second;
        const long long slices = run.slices - start.slices;
        if (slices == 0) {
            continue;
        }
        Note("  thread " + std::to_string(tid) + ": " +
             FormatNumber(static_cast<double>(run.runNs - start.runNs) / 1e3, 0) + " us, " +
             std::to_string(slices) + " times on the processor (" +
             FormatNumber(static_cast<double>(slices) / seconds, 2) + " per second)");
    }
}

// The window and, when it is installed, iptux (what a user might pick instead) on the same
// X server of the same host, measured over the same period.
int RunIdleWindow(Host& h, std::chrono::seconds period) {
    pid_t peer = -1;
    if (::access(kPeerProgram, X_OK) == 0) {
        const std::filesystem::path home = h.dir() / "iptux-home";
        std::filesystem::create_directories(home);
        peer = h.StartBeside({kPeerProgram},
                             {{"HOME", home.string()},
                              {"XDG_CONFIG_HOME", (home / ".config").string()},
                              {"XDG_CACHE_HOME", (home / ".cache").string()},
                              {"NO_AT_BRIDGE", "1"}},
                             "iptux");
        std::this_thread::sleep_for(std::chrono::seconds(5));  // it has come up
    }
    TreeCost peerCost;
    std::thread peerThread;
    if (peer > 0 && CpuTicks(peer) >= 0) {
        peerThread = std::thread([&] { peerCost = MeasureTree(peer, period); });
    }
    const int result = RunTree(h.nodePid(), period, "Idle window under Xvfb");
    const std::string over = ": CPU over " + std::to_string(period.count()) + " s";
    const std::string label = "Idle iptux beside it, same Xvfb (what a user might pick instead)";
    if (peerThread.joinable()) {
        peerThread.join();
        Note("iptux: " + std::to_string(peerCost.processes) + " processes, " +
             FormatNumber(peerCost.cpuPercentOfOneCore, 3) + " % of one core, PSS " +
             Mib(peerCost.pssKiB));
        PrintRow(label + over, CpuText(peerCost), "-", "-", "-");
        PrintRow(label + ": memory, PSS of " + std::to_string(peerCost.processes) + " processes",
                 Mib(peerCost.pssKiB) + " (" + Mib(peerCost.uniqueKiB) + " with each page once, " +
                     Mib(peerCost.privateKiB) + " private)",
                 "-", "-", "-");
    } else {
        const std::string why = peer > 0 ? "not measured: iptux did not stay up"
                                         : "not measured: iptux is not installed";
        PrintRow(label + over, why, "-", "-", "-");
        PrintRow(label + ": memory, PSS of all its processes", why, "-", "-", "-");
    }
    return result;
}

}  // namespace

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
        return RunIdleWindow(h, period);
    }
    const pid_t pid = h.nodePid();
    // The floor: a bare thread that does what the node's file watcher must do at least,
    // wake once a second for its fallback pass and look at the two files.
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
            ::poll(nullptr, 0, 1000);
            ::stat(list.c_str(), &st);
            ::stat(log.c_str(), &st);
        }
        floorNs = runNs() - start;
    });
    const std::map<pid_t, ThreadRun> threadsBefore = ThreadRuns(pid);
    const TreeCost cost = MeasureTree(pid, period);
    const std::map<pid_t, ThreadRun> threadsAfter = ThreadRuns(pid);
    stop = true;
    floor.join();
    const double floorPercent = 100.0 * static_cast<double>(floorNs) / 1e9 / cost.seconds;
    const long long rss = VmRssKiB(pid);
    Note("idle node: " + FormatNumber(cost.cpuPercentOfOneCore, 4) + " % of one core (run times " +
         FormatNumber(cost.cpuPercentExact, 4) + " %) over " + FormatNumber(cost.seconds, 1) +
         " s; VmRSS " + Mib(rss) + ", PSS " + Mib(cost.pssKiB));
    NoteThreads(threadsBefore, threadsAfter, cost.seconds);
    const std::string over = " over " + std::to_string(period.count()) + " s";
    PrintRow("Idle window-free node: CPU" + over, CpuText(cost), "< 0.05 %",
             FormatNumber(floorPercent, 4) + " % (a bare 1 s wake-up and two stat calls)",
             Met(cost.cpuPercentExact < 0.05));
    PrintRow("Idle window-free node: resident memory (VmRSS)", Mib(rss), "< 10 MiB", "-",
             Met(rss >= 0 && rss < 10 * 1024));
    return 0;
}

}  // namespace zorva::bench
