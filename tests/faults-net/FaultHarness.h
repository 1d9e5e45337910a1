#pragma once

// What the fault and load tests add to the LAN segment of tests/net: threads that work
// inside a test host's namespace, TCP senders that wait for the receiver's verdict,
// a node's thread count and memory, nftables rules that split the segment, and nodes
// started under valgrind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/NetHarness.h"

namespace zorva::faulttest {

using nettest::Clock;
using nettest::Host;
using nettest::milliseconds;
using nettest::seconds;
using nettest::TestNet;

// Moves the calling thread into the host's network namespace for good: every socket it
// makes afterwards lives there. False when that failed.
bool EnterHostNamespace(const Host& host);

// A connection from the calling thread (already in a host's namespace) to addr:8888;
// -1 when it was refused or did not complete within `limit`.
int ConnectFromHere(std::uint32_t addr, milliseconds limit, std::uint16_t port = 8888);

// How a receiver ended an exchange once the whole message was sent and the sending side
// shut: an orderly close (the message was taken), a reset (refused or lost), or nothing
// within the limit.
enum class Verdict { Closed, Reset, Timeout, NotSent };
Verdict SendAndAwaitVerdict(int fd, const std::string& message, milliseconds limit);
const char* VerdictName(Verdict v);

// Threads and resident memory of a process, from /proc/PID/status.
struct ProcessFigures {
    int threads = 0;
    long rssKiB = 0;
    long peakRssKiB = 0;  // VmHWM
    int descriptors = 0;
};
std::optional<ProcessFigures> ReadProcessFigures(pid_t pid);

// Splits the segment: the bridge in the hub namespace forwards nothing between a host of
// one side and a host of the other (broadcasts included). Heal() takes the rule away.
class Partition {
  public:
    Partition(const TestNet& net, const std::vector<const Host*>& sideA,
              const std::vector<const Host*>& sideB);
    ~Partition();  // heals
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool Heal();

  private:
    std::string hub_;
    bool ok_ = false;
    bool active_ = false;
    std::string error_;
};

// Drops every UDP datagram that arrives for `port` in the host's own namespace (a table of
// its own there), as a lost answer would, until Lift() or the end.
class UdpPortBlock {
  public:
    UdpPortBlock(const Host& host, std::uint16_t port);
    ~UdpPortBlock();  // lifts
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    bool Lift();

  private:
    std::string ns_;
    bool ok_ = false;
    bool active_ = false;
    std::string error_;
};

// nft and `ip netns exec` are there, and a bridge filter can be made in a namespace.
std::optional<std::string> PartitionUnavailable();

// The records of a message log on disk: nothing when its bytes are not whole four-line
// records with CR LF line ends.
using DiskRecord = std::vector<std::string>;  // stamp, recipients, sender, body
std::optional<std::vector<DiskRecord>> DiskRecords(const std::string& disk);

// A node run by hand in a host: `program args` (with `prefix` before it, say valgrind),
// in the host's namespace and folder, with the harness's short watchdog periods.
class ManualNode {
  public:
    ManualNode(const Host& host, const std::vector<std::string>& prefix,
               const std::vector<std::string>& args, const nettest::Env& env,
               const std::filesystem::path& outputBase);
    ~ManualNode();  // kills it if it still runs
    pid_t pid() const { return pid_; }
    // Sends `sig` and waits; the wait status, or -1 when it had to be killed.
    int Stop(int sig, milliseconds limit);
    std::string Stderr() const;

  private:
    pid_t pid_ = -1;
    std::filesystem::path err_;
};

}  // namespace zorva::faulttest
