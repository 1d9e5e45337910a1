#pragma once

// A private LAN segment for one test: a Linux bridge in a hub network namespace and one
// network namespace per test host, joined to the bridge by a veth pair, each host with its
// own address in one /24 and its own working folder. Hosts run `zorva --headless` and
// `zorva send`, and the tests speak raw UDP and TCP from inside any host.
//
// Nothing is created in the test process's own network namespace: the bridge and one end
// of every veth pair live in the hub namespace, the other end in the host's namespace, so
// deleting the namespaces takes every interface with them. Names carry the test process's
// pid and a sequence number, so runs side by side never collide. Everything is removed by
// the destructor (also after a failed assertion) and by the signal fallback of
// CleanupRegistry.h.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/net/WireIo.h"

namespace zorva::nettest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Env = std::vector<std::pair<std::string, std::string>>;

// Why namespace tests cannot run on this machine, or nothing when they can.
std::optional<std::string> NetnsUnavailable();

#define ZORVA_NEED_NETNS()                                                   \
    do {                                                                     \
        if (auto whyNot_ = ::zorva::nettest::NetnsUnavailable()) {           \
            GTEST_SKIP() << "network namespace tests skipped: " << *whyNot_; \
        }                                                                    \
    } while (0)

// The program under test (from the build) and whether it is there.
const std::filesystem::path& ProgramPath();

// Polls `condition` every `every` until it holds or `limit` has passed.
bool WaitUntil(const std::function<bool()>& condition, milliseconds limit,
               milliseconds every = milliseconds(25));

double SecondsSince(Clock::time_point start);

// "exit code N", "signal Aborted", ... of a wait status.
std::string DescribeStatus(int status);

// Whole file, or empty when missing.
std::string ReadFileBytes(const std::filesystem::path& file);

// Prints one measured figure as test output ("[ measure ] what: value") and records it
// as a property of the test in the XML report.
void Measure(const std::string& what, const std::string& value);

struct RunResult {
    int exitCode = -1;  // -1 when the process did not end by itself or was signalled
    bool timedOut = false;
    std::string out;
    std::string err;
    double seconds = 0;
};

class TestNet;

class Host {
  public:
    Host(TestNet& net, std::string label, std::string ns, std::uint32_t addr,
         std::filesystem::path dir, std::string userName, std::string hubEnd = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const std::string& label() const { return label_; }
    const std::string& ns() const { return ns_; }
    std::uint32_t addr() const { return addr_; }
    std::string dotted() const { return Dotted(addr_); }
    std::uint32_t mask() const;
    const std::filesystem::path& dir() const { return dir_; }
    const std::string& userName() const { return userName_; }
    // Its end of the veth pair in the hub namespace (the bridge port).
    const std::string& hubEnd() const { return hubEnd_; }

    // `zorva --headless` in this host's namespace and folder. The harness's short watchdog
    // periods are set unless `extra` gives its own.
    void StartNode(const Env& extra = {});
    // Sends `sig` and waits for the end; returns the wait status, or -1 when the node had
    // to be killed because it did not end within `limit`.
    int StopNode(int sig = SIGTERM, milliseconds limit = seconds(20));
    void SignalNode(int sig);
    int WaitNode(milliseconds limit);  // as StopNode, without sending anything
    bool NodeRunning();
    // Wait status of the node's last end (-1 when it was killed by the harness).
    int LastNodeStatus() const { return lastStatus_; }
    // The node's last end was not asked for by the harness (found ended by NodeRunning).
    bool EndedByItself() const { return endedByItself_; }
    pid_t nodePid() const { return nodePid_; }
    bool NodeEverStarted() const { return nodeStarts_ > 0; }

    // The node's standard error, and its event lines ("zorva: ...") in order.
    std::string NodeStderr() const;
    std::vector<std::string> Events() const;
    bool HasEvent(std::string_view line) const;
    // Waits for the event line: a node writes its files first and its event right after.
    bool WaitEvent(std::string_view line, milliseconds limit = seconds(3)) const;
    std::size_t CountEvents(std::string_view line) const;
    // "master", "follower A.B.C.D" or "" from the last role event of the node.
    std::string LastRole() const;

    // Runs the program with `args` here (this namespace; this host's folder unless `cwd`
    // names another) and waits for its end.
    RunResult Run(const std::vector<std::string>& args, const Env& extra = {},
                  milliseconds limit = seconds(60), const std::filesystem::path& cwd = {});
    // As Run, with `input` on the program's standard input (else it reads /dev/null).
    RunResult RunWithInput(const std::vector<std::string>& args, const std::string& input,
                           milliseconds limit = seconds(60));
    // `zorva send --to A [--to B ...] text`.
    RunResult Send(const std::vector<const Host*>& to, const std::string& text,
                   milliseconds limit = seconds(60));

    std::string ReadFile(std::string_view name) const { return ReadFileBytes(dir_ / name); }
    std::string PeerListBytes() const { return ReadFile("iplist.txt"); }
    std::string LogBytes() const { return ReadFile("message.txt"); }

    UdpEndpoint Udp(std::uint16_t port = 0, bool allowBroadcast = false) const {
        return UdpEndpoint(ns_, port, allowBroadcast);
    }
    Fd Connect(const Host& to, std::uint16_t port = 8888,
               milliseconds limit = milliseconds(3000)) const {
        return ConnectTcp(ns_, to.addr(), port, limit);
    }

  private:
    RunResult RunWithStandardInput(const std::vector<std::string>& args, const Env& extra,
                                   milliseconds limit, const std::filesystem::path& cwd,
                                   const std::string* input);
    pid_t Spawn(const std::vector<std::string>& args, const Env& extra,
                const std::filesystem::path& out, const std::filesystem::path& err,
                bool appendOutput, const std::filesystem::path& cwd = {},
                const std::filesystem::path& in = {});

    TestNet& net_;
    std::string label_;
    std::string ns_;
    std::uint32_t addr_;
    std::filesystem::path dir_;
    std::string userName_;
    std::string hubEnd_;
    pid_t nodePid_ = -1;
    int lastStatus_ = -1;
    bool endedByItself_ = false;
    int nodeStarts_ = 0;
    int runs_ = 0;
};

class TestNet {
  public:
    TestNet();
    ~TestNet();
    TestNet(const TestNet&) = delete;
    TestNet& operator=(const TestNet&) = delete;

    // A new host with address <subnet>.<octet>; its user name defaults to "host<octet>".
    // Zorva.ini in its folder gets [Zorva] username=<name>. Segment 1 is the routed
    // segment (see AddRoutedSegment); its hosts are labelled "r<octet>".
    Host& AddHost(int octet, std::string userName = {}, int segment = 0);

    // A second segment, joined to the first by a router: a namespace with one leg on each
    // bridge (address .254 on both) that forwards between them. Every host, made before
    // or after, gets the route to the other segment through it. Broadcasts stay on their
    // own segment, as behind any router.
    void AddRoutedSegment();
    bool HasRoutedSegment() const { return !router_.empty(); }
    const std::string& routerNs() const { return router_; }
    // Cuts the router's leg on the routed segment and mends it again: the two segments
    // lose each other, each keeps its own traffic.
    void CutRouter();
    void MendRouter();

    std::uint32_t Subnet(int segment = 0) const { return segment == 0 ? subnet_ : routedSubnet_; }
    std::uint32_t Mask() const { return 0xFFFFFF00u; }
    std::uint32_t Broadcast(int segment = 0) const { return Subnet(segment) | 0xFFu; }
    std::uint32_t Addr(int octet, int segment = 0) const {
        return Subnet(segment) | static_cast<std::uint32_t>(octet);
    }
    const std::string& hub() const { return hub_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::vector<std::unique_ptr<Host>>& hosts() const { return hosts_; }

    // Takes the host off the segment (its cable pulled: the bridge port goes down) and
    // puts it back. Its node keeps running and notices nothing itself.
    void Unplug(const Host& host);
    void Replug(const Host& host);

    // The iplist.txt bytes a node should hold for these participants: table order
    // (ascending by the address as a signed 32-bit number), decimal address and user
    // name, each line ended by CR LF.
    static std::string ExpectedList(std::vector<const Host*> participants);

    // Writes every host's node output and files to the test log (done on failure).
    void DumpState() const;

  private:
    // Owns what has been made so far; its destructor runs even when TestNet's constructor
    // throws halfway.
    struct Made {
        std::vector<std::string> namespaces;
        std::filesystem::path folder;
        ~Made();
    };

    void Ip(const std::vector<std::string>& args);

    Made made_;
    std::string prefix_;
    std::string hub_;
    std::filesystem::path folder_;
    std::uint32_t subnet_ = 0;
    std::uint32_t routedSubnet_ = 0;
    std::string router_;
    std::vector<std::unique_ptr<Host>> hosts_;
};

// Raw probes a test host makes, as an observer standing on the segment.

// "ispeer?" (or any command) to `to`:8888 with circle `circle`; true when "yesiam" comes
// back to the asker's port 8889 within `limit`.
bool AnswersProbe(const Host& from, const Host& to, std::string_view circle = "none",
                  std::string_view command = "ispeer?", milliseconds limit = milliseconds(2000));

// Broadcasts "master?" from `from` and collects the senders of every "iammaster" that
// comes back to port 9888 within `window`.
std::vector<std::uint32_t> MastersAnswering(const Host& from,
                                            milliseconds window = milliseconds(1500));

// Sends one TCP message and waits for the node to close the connection; returns what the
// node answered and whether it closed within `limit`.
ReadResult Exchange(const Host& from, const Host& to, std::string_view message,
                    milliseconds limit = milliseconds(5000));

}  // namespace zorva::nettest
