#pragma once

// What a running process (or a whole tree of them) costs, read from /proc: processor time
// (utime + stime of /proc/PID/stat, all threads), resident memory (VmRSS of
// /proc/PID/status) and proportional set size (Pss of /proc/PID/smaps_rollup), which
// shares the pages that several processes map (the window's helper processes, say) out
// among them, so that the sum over a tree counts each page once.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace zorva::bench {

// Processor time of one process in clock ticks; -1 when it is gone.
long long CpuTicks(pid_t pid);
long TicksPerSecond();
// The same to the nanosecond: the run times of its threads (/proc/PID/task/*/schedstat).
// Ticks are charged by sampling, which says little about a process that runs for
// microseconds at a time; this does not sample. -1 when the process is gone.
long long CpuNanoseconds(pid_t pid);

// Run time and number of times on the processor of each thread of `pid`, by thread id
// (/proc/PID/task/TID/schedstat): which of a process's threads wakes, and how often.
struct ThreadRun {
    long long runNs = 0;
    long long slices = 0;
};
std::map<pid_t, ThreadRun> ThreadRuns(pid_t pid);

// KiB; -1 when the process is gone or the field is missing.
long long VmRssKiB(pid_t pid);
long long PssKiB(pid_t pid);
// Pages that only this process maps (Private_Clean + Private_Dirty): unlike PSS, this
// does not shrink when other programs on the machine map the same libraries.
long long PrivateKiB(pid_t pid);

// The memory of `processes` with every page counted once, however many of them map it
// and whatever other programs on the machine map it too (the physical pages from
// /proc/PID/pagemap; root only): what their PSS sums to on a machine where nothing else
// maps the same libraries. -1 when the pages cannot be read.
long long UniquePagesKiB(const std::vector<pid_t>& processes);

// `root` and every process below it.
std::vector<pid_t> ProcessTree(pid_t root);

struct TreeCost {
    std::size_t processes = 0;
    double cpuPercentOfOneCore = 0;  // over the measured period, from the ticks
    double cpuPercentExact = 0;      // the same from the threads' run times
    long long pssKiB = 0;            // sum over the tree at the end of the period
    long long rssKiB = 0;            // sum of VmRSS over the tree (counts shared pages twice)
    long long privateKiB = 0;        // sum of the pages each process alone maps
    long long uniqueKiB = -1;        // the tree's pages, each counted once (UniquePagesKiB)
    double seconds = 0;
};

// Watches the tree of `root` for `period`: processor time at the start and at the end
// (processes that appear in between count from zero), memory at the end.
TreeCost MeasureTree(pid_t root, std::chrono::milliseconds period);

}  // namespace zorva::bench
