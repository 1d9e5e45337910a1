#pragma once

// A private LAN segment for one benchmark: a bridge in a hub network namespace and one
// namespace per host, joined to the bridge by a veth pair, each host with its own address
// in one /24 and its own working folder. Hosts run `zorva --headless`.
//
// Nothing is made in the namespace the benchmark runs in. Names carry the benchmark's pid
// (`zorvanet-<pid>-b<n>-...`, folders `$TMPDIR/zorva-net-<pid>-b<n>-...`), the pattern the
// network tests' cleanup knows: the destructor removes everything, a signal handler does
// it when the run is interrupted, and a run killed outright is cleaned up by the next one.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorva::bench {

using Clock = std::chrono::steady_clock;
using Env = std::vector<std::pair<std::string, std::string>>;

// The program the hosts run: $ZORVA_BENCH_PROGRAM, else the one of this build.
std::filesystem::path ProgramPath();

// Runs `argv` (argv[0] a full path) inside the namespace `ns` (empty: here) with `input`
// on its standard input; its exit code and its output (both streams).
struct ToolResult {
    int exitCode = -1;
    std::string output;
};
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& ns = {},
                   const std::string& input = {});

// Why this machine cannot make namespaces, or empty when it can.
std::string NamespacesUnavailable();

class Segment;

class Host {
  public:
    Host(Segment& segment, int octet, std::string ns, std::filesystem::path dir);
    ~Host();  // kills a node that still runs
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    int octet() const { return octet_; }
    std::uint32_t addr() const { return addr_; }
    std::string dotted() const;
    const std::string& ns() const { return ns_; }
    const std::filesystem::path& dir() const { return dir_; }
    std::string userName() const { return "bench" + std::to_string(octet_); }

    // Starts `zorva` with `args` (default --headless) here; call from the main thread only
    // (the node dies with the thread that started it).
    void StartNode(const Env& extra = {}, const std::vector<std::string>& args = {"--headless"});
    // Starts an X server of its own (Xvfb) in this host, then the window on it. False when
    // Xvfb is missing or does not come up.
    bool StartWindow(const Env& extra = {});
    void SignalNode(int sig);
    // Waits for the node's end up to `limit`, then kills it; true when it ended by itself.
    bool WaitNode(std::chrono::milliseconds limit);
    // The exit code of the last program that WaitNode saw end by itself; -1 otherwise.
    int lastExitStatus() const { return lastExit_; }
    pid_t nodePid() const { return pid_; }
    std::filesystem::path StderrPath() const;

    std::string ReadFile(const std::string& name) const;

    // Counters of TCP connections to and from port 8888 made by this host.
    void InstallConnectionCounters();
    struct Connections {
        std::uint64_t opened = 0;    // SYNs sent to port 8888 (connect attempts, retries too)
        std::uint64_t accepted = 0;  // SYN-ACKs sent from port 8888 (accepted by the system)
    };
    Connections ReadConnectionCounters() const;

  private:
    pid_t Spawn(const std::vector<std::string>& argv, const Env& extra,
                const std::filesystem::path& errPath);

    Segment& segment_;
    int octet_;
    std::uint32_t addr_;
    std::string ns_;
    std::filesystem::path dir_;
    pid_t pid_ = -1;
    pid_t displayPid_ = -1;
    int lastExit_ = -1;
};

class Segment {
  public:
    Segment();
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    Host& AddHost(int octet);
    std::uint32_t Addr(int octet) const { return subnet_ | static_cast<std::uint32_t>(octet); }
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::unique_ptr<Host>>& hosts() const { return hosts_; }

    // Stops every running node with SIGTERM at once and waits for all of them.
    void StopAll(std::chrono::milliseconds limit = std::chrono::seconds(20));

    // The iplist.txt bytes a node holds when it lists exactly `hosts`.
    static std::string ExpectedList(std::vector<const Host*> hosts);

  private:
    void Ip(const std::vector<std::string>& args);

    std::string prefix_;
    std::string hub_;
    std::filesystem::path folder_;
    std::uint32_t subnet_ = 0;
    std::vector<std::string> namespaces_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

}  // namespace zorva::bench
