/*
 * Turns readings from /proc into the processor and memory cost of a process tree. The small
 * readers return -1 when a process has gone or a field is missing, and MeasureTree leaves such
 * values out of its sums, because processes come and go while it watches. It lists the tree afresh
 * at each stage, sleeps between two readings of the processor counters and takes memory after the
 * sleep. The only state kept between calls is the cached tick rate, so two trees can be measured
 * on two threads at once.
 */
#include "bench/netbench/ProcStats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>

namespace zorva::bench {

namespace {

// Reads to the end of the stream, since files in /proc report no useful size. One that cannot be
// opened gives an empty string, in which the parsers below find nothing.
std::string ReadProc(pid_t pid, const char* name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fields of /proc/PID/stat after the command name (which may hold blanks and
// parentheses): field 3 (state) first.
std::vector<std::string> StatFields(pid_t pid) {
    const std::string stat = ReadProc(pid, "stat");
    // The last parenthesis is the one that closes the name: in "12 (a) b) S 1" a search from the
    // front would stop inside it.
    const auto close = stat.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) {
        return fields;
    }
    std::istringstream in(stat.substr(close + 1));
    std::string f;
    while (in >> f) {
        fields.push_back(f);
    }
    return fields;
}

long long KiBField(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The key must start the line and be followed by the colon, so "Pss" matches neither
        // "Pss_Anon:" nor "SwapPss:". strtoll skips the padding and stops at the unit.
        if (line.rfind(key + ":", 0) == 0) {
            return std::strtoll(line.c_str() + key.size() + 1, nullptr, 10);
        }
    }
    return -1;
}

}  // namespace

long TicksPerSecond() {
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    return ticks;
}

long long CpuTicks(pid_t pid) {
    const std::vector<std::string> f = StatFields(pid);
    // utime and stime are fields 14 and 15 of the line; field 3 is index 0 here.
    if (f.size() < 13) {
        return -1;
    }
    // Field n is at index n - 3, so 14 and 15 are at 11 and 12, and 13 entries are the fewest that
    // hold both.
    return std::atoll(f[11].c_str()) + std::atoll(f[12].c_str());
}

long long CpuNanoseconds(pid_t pid) {
    std::error_code ec;
    long long sum = 0;
    bool any = false;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // With the error code, a directory that is already gone gives an empty range instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(entry.path() / "schedstat");
        long long runNs = 0;
        if (in >> runNs) {
            sum += runNs;
            any = true;
        }
    }
    // Tells a process whose threads have not run yet (0) from one with no readable thread (-1).
    return any ? sum : -1;
}

std::map<pid_t, ThreadRun> ThreadRuns(pid_t pid) {
    std::map<pid_t, ThreadRun> runs;
    std::error_code ec;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(entry.path() / "schedstat");
        ThreadRun run;
        long long waitNs = 0;
        // The wait time is read only to reach the third number. A thread that ended after the
        // listing fails here and gets no entry.
        if (in >> run.runNs >> waitNs >> run.slices) {
            runs[static_cast<pid_t>(std::atol(entry.path().filename().c_str()))] = run;
        }
    }
    return runs;
}

long long VmRssKiB(pid_t pid) {
    return KiBField(ReadProc(pid, "status"), "VmRSS");
}

long long PssKiB(pid_t pid) {
    return KiBField(ReadProc(pid, "smaps_rollup"), "Pss");
}

long long PrivateKiB(pid_t pid) {
    const std::string rollup = ReadProc(pid, "smaps_rollup");
    const long long clean = KiBField(rollup, "Private_Clean");
    const long long dirty = KiBField(rollup, "Private_Dirty");
    return clean < 0 || dirty < 0 ? -1 : clean + dirty;
}

// One set of frame numbers spans all the processes, so a library page mapped by five of them is
// inserted five times and counted once. A process that cannot be read makes the whole result -1
// rather than a sum that is too low.
long long UniquePagesKiB(const std::vector<pid_t>& processes) {
    const long page = ::sysconf(_SC_PAGESIZE);
    std::unordered_set<std::uint64_t> frames;
    for (const pid_t pid : processes) {
        const std::string base = "/proc/" + std::to_string(pid);
        const int pagemap = ::open((base + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
        if (pagemap < 0) {
            return -1;
        }
        std::ifstream maps(base + "/maps");
        std::string line;
        std::vector<std::uint64_t> entries;
        bool readable = true;
        while (readable && std::getline(maps, line)) {
            std::uint64_t start = 0;
            std::uint64_t end = 0;
            // Four permission letters, such as "r-xp", and the terminating zero; the width in %4s
            // keeps sscanf within it.
            char perms[5] = {};
            if (std::sscanf(line.c_str(), "%" SCNx64 "-%" SCNx64 " %4s", &start, &end, perms) !=
                    3 ||
                perms[0] == '-' || line.find("[vsyscall]") != std::string::npos) {
                continue;  // no access: reserved address space only
            }
            // The pagemap holds one 8-byte entry per virtual page. With 4096-byte pages the range
            // 400000-403000 (hex) gives first = 1024 and count = 3, read from offset 8192.
            const std::uint64_t first = start / static_cast<std::uint64_t>(page);
            const std::uint64_t count = (end - start) / static_cast<std::uint64_t>(page);
            // Large mappings are read in blocks of at most 65536 entries (512 KiB), so the buffer
            // does not grow with the address space.
            entries.resize(std::min<std::uint64_t>(count, 1u << 16));
            for (std::uint64_t done = 0; done < count;) {
                const std::uint64_t step = std::min<std::uint64_t>(count - done, entries.size());
                const auto bytes = static_cast<std::size_t>(step * sizeof(std::uint64_t));
                const ssize_t n =
                    ::pread(pagemap, entries.data(), bytes,
                            static_cast<off_t>((first + done) * sizeof(std::uint64_t)));
                if (n != static_cast<ssize_t>(bytes)) {
                    break;  // the mapping changed meanwhile
                }
                for (std::uint64_t i = 0; i < step; ++i) {
                    const std::uint64_t e = entries[i];
                    // The low 55 bits are the frame number and bit 63 says that the page is in
                    // memory; pages that are not are left out of the count.
                    const std::uint64_t frame = e & ((1ull << 55) - 1);
                    if ((e >> 63) != 0) {
                        if (frame == 0) {
                            readable = false;  // frame numbers hidden: not root
                            break;
                        }
                        frames.insert(frame);
                    }
                }
                done += step;
            }
        }
        ::close(pagemap);
        if (!readable) {
            return -1;
        }
    }
    return static_cast<long long>(frames.size()) * page / 1024;
}

// One pass over /proc files every process under its parent, then the tree is collected level by
// level. The root is in the result even when no such process exists.
std::vector<pid_t> ProcessTree(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const auto pid = static_cast<pid_t>(std::atol(name.c_str()));
        const std::vector<std::string> f = StatFields(pid);
        if (f.size() > 1) {
            children.emplace(static_cast<pid_t>(std::atol(f[1].c_str())), pid);
        }
    }
    std::vector<pid_t> tree{root};
    // Children are appended while the loop runs, so it goes by index: push_back may move the
    // elements and invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i) {
        const auto [begin, end] = children.equal_range(tree[i]);
        for (auto it = begin; it != end; ++it) {
            tree.push_back(it->second);
        }
    }
    return tree;
}

TreeCost MeasureTree(pid_t root, std::chrono::milliseconds period) {
    std::map<pid_t, long long> startTicks;
    std::map<pid_t, long long> startNs;
    for (const pid_t p : ProcessTree(root)) {
        startTicks[p] = CpuTicks(p);
        startNs[p] = CpuNanoseconds(p);
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(period);
    TreeCost cost;
    // The time that really passed, since a sleep can last longer than asked; the percentages are
    // divided by this.
    cost.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    long long ticks = 0;
    long long ns = 0;
    for (const pid_t p : ProcessTree(root)) {
        const long long now = CpuTicks(p);
        const long long nowNs = CpuNanoseconds(p);
        // A process that ended after the listing counts neither in time, memory nor number.
        if (now < 0 || nowNs < 0) {
            continue;
        }
        const auto it = startTicks.find(p);
        // A start value of -1 must not be subtracted, or it would add a tick: 150 - (-1) is 151.
        ticks += now - (it != startTicks.end() && it->second >= 0 ? it->second : 0);
        const auto itNs = startNs.find(p);
        ns += nowNs - (itNs != startNs.end() && itNs->second >= 0 ? itNs->second : 0);
        const long long pss = PssKiB(p);
        const long long rss = VmRssKiB(p);
        cost.pssKiB += pss > 0 ? pss : 0;
        cost.rssKiB += rss > 0 ? rss : 0;
        const long long own = PrivateKiB(p);
        cost.privateKiB += own > 0 ? own : 0;
        ++cost.processes;
    }
    cost.uniqueKiB = UniquePagesKiB(ProcessTree(root));
    // Six ticks at 100 per second over 60 s are 0.06 s of work, or 0.1 %.
    cost.cpuPercentOfOneCore =
        100.0 * static_cast<double>(ticks) / static_cast<double>(TicksPerSecond()) / cost.seconds;
    cost.cpuPercentExact = 100.0 * static_cast<double>(ns) / 1e9 / cost.seconds;
    return cost;
}

}  // namespace zorva::bench
