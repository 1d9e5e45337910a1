// zorva_netbench: the benchmarks of running nodes in network namespaces (root only).
// bench/run.sh runs them and prints the table; each can also run by itself:
//
//   zorva_netbench delivery [--count N] [--gap-ms MS]
//   zorva_netbench board    [--count N] [--window]
//   zorva_netbench circle   [--nodes N] [--gap-ms MS] [--limit-s S]
//   zorva_netbench idle     [--seconds S] [--window]
//   zorva_netbench tree     --pid PID [--seconds S] [--label TEXT]
//   zorva_netbench spray    [--rate N] [--probes N]
//   zorva_netbench stalled  [--count N] [--limit-s S]
//   zorva_netbench flood    [--connections N] [--seconds S]
//
// $ZORVA_BENCH_PROGRAM names another zorva program to run on the hosts.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <string>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"

namespace {

int Usage() {
    std::fputs(
        "usage: zorva_netbench delivery [--count N] [--gap-ms MS]\n"
        "       zorva_netbench board [--count N] [--window]\n"
        "       zorva_netbench circle [--nodes N] [--gap-ms MS] [--limit-s S]\n"
        "       zorva_netbench idle [--seconds S] [--window]\n"
        "       zorva_netbench tree --pid PID [--seconds S] [--label TEXT]\n"
        "       zorva_netbench spray [--rate N] [--probes N]\n"
        "       zorva_netbench stalled [--count N] [--limit-s S]\n"
        "       zorva_netbench flood [--connections N] [--seconds S]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zorva::bench;
    if (argc < 2) {
        return Usage();
    }
    // A node's end or a failed write to a closed pipe must not end the benchmark.
    ::signal(SIGPIPE, SIG_IGN);
    const std::string what = argv[1];
    std::map<std::string, std::string> options;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window") {
            options[a] = "1";
        } else if (a.rfind("--", 0) == 0 && i + 1 < argc) {
            options[a] = argv[++i];
        } else {
            return Usage();
        }
    }
    const auto number = [&](const char* key, long fallback) {
        const auto it = options.find(key);
        return it == options.end() ? fallback : std::strtol(it->second.c_str(), nullptr, 10);
    };
    const bool window = options.count("--window") != 0;
    try {
        if (const std::string why = NamespacesUnavailable(); !why.empty() && what != "tree") {
            Note("zorva_netbench: " + why);
            return 1;
        }
        if (what == "delivery") {
            return RunDelivery(static_cast<int>(number("--count", 1000)),
                               std::chrono::milliseconds(number("--gap-ms", 0)));
        }
        if (what == "board") {
            return RunBoardRefresh(static_cast<int>(number("--count", 200)), window);
        }
        if (what == "circle") {
            return RunCircle(static_cast<int>(number("--nodes", 10)),
                             std::chrono::milliseconds(number("--gap-ms", 50)),
                             std::chrono::seconds(number("--limit-s", 60)));
        }
        if (what == "idle") {
            return RunIdle(std::chrono::seconds(number("--seconds", 60)), window);
        }
        if (what == "spray") {
            return RunSpray(static_cast<int>(number("--rate", 5)),
                            static_cast<int>(number("--probes", 25)));
        }
        if (what == "stalled") {
            return RunStalled(static_cast<int>(number("--count", 1)),
                              std::chrono::seconds(number("--limit-s", 180)));
        }
        if (what == "flood") {
            return RunFlood(static_cast<int>(number("--connections", 5000)),
                            std::chrono::seconds(number("--seconds", 30)));
        }
        if (what == "tree") {
            const long pid = number("--pid", -1);
            if (pid <= 0) {
                return Usage();
            }
            const auto label = options.count("--label") ? options["--label"] : "Process tree";
            return RunTree(static_cast<pid_t>(pid), std::chrono::seconds(number("--seconds", 60)),
                           label);
        }
    } catch (const std::exception& e) {
        Note(std::string("zorva_netbench: ") + e.what());
        return 1;
    }
    return Usage();
}
