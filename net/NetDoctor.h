#pragma once

// `zorva doctor`: why nobody appears. Looks at what the node would use (the interface and
// its address, the broadcast address, the circle's ports), asks the segment and each host
// listed in "peers" for the master, and reads the packet filter's rules, one finding at a
// time, each problem with a hint. It never disturbs a running node: it takes no guard, and
// it waits for its turn on the answer ports the node's probes and searches use.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace zorva {

class StopSignal;

struct DoctorFinding {
    enum class Level { Ok, Note, Problem };
    Level level = Level::Ok;
    std::string topic;  // "interface", "UDP 8888", "master", "peer 10.1.2.3", "firewall" ...
    std::string text;
    std::string hint;  // for a problem: what to do about it
};

struct DoctorOptions {
    const StopSignal* stop = nullptr;
    // How long answers to "master?" and "ispeer?" are waited for.
    std::chrono::milliseconds answerWait{1500};
    std::filesystem::path proc = "/proc";
    bool readFirewall = true;
};

// Runs every check in turn (reading Zorva.ini of the settings path and the environment as
// the node does) and hands each finding to `found` as soon as it is known. Takes a few
// seconds: about two answer waits, more with hosts listed.
void RunDoctor(const DoctorOptions& options,
               const std::function<void(const DoctorFinding&)>& found);

// 0 when no finding is a problem, else 1.
int DoctorExitCode(const std::vector<DoctorFinding>& findings);

// The finding as the doctor prints it: "ok      topic: text", a problem's hint on an indented
// line below.
std::string FormatFinding(const DoctorFinding& finding);

// The last line: how many problems were found.
std::string DoctorSummary(const std::vector<DoctorFinding>& findings);

}  // namespace zorva
