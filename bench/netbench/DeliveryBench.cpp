// Delivery of one message from host A to the node of host B, next to the floor of the
// same path on this machine.
//
// The sender is zorva_core's LocalNode, called in this process on a thread that has
// entered A's namespace (no node runs on A: sending needs only the identity, as for
// `zorva send`). The moment the record is in B's message.txt comes from inotify on B's
// folder: the first modification after which the log is long enough to hold it.
//
// The floor runs against two plain servers on port 18888 of B (threads of this process
// in B's namespace): a UDP datagram of one packet's size answered from the same socket,
// then a TCP connect, a send of the same bytes as the message and a close, until the
// server has read everything up to the end of the stream. Floor and delivery alternate,
// so that both see the same machine.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"
#include "bench/netbench/FolderEvents.h"
#include "net/LocalNode.h"
#include "panes/Composer.h"
#include "store/TextFile.h"
#include "tests/net/WireIo.h"

namespace zorva::bench {

namespace {

constexpr std::uint16_t kFloorPort = 18888;

sockaddr_in To(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

bool EnterNamespace(const std::string& ns) {
    const int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::setns(fd, CLONE_NEWNET) == 0;
    ::close(fd);
    return ok;
}

std::uint64_t FileSize(const std::filesystem::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Moments at which B's log reached a size, from inotify.
class LogGrowth {
  public:
    explicit LogGrowth(const std::filesystem::path& dir) : log_(dir / "message.txt") {
        events_.Watch(dir, IN_MODIFY);
        thread_ = std::thread([this] { Run(); });
    }
    ~LogGrowth() {
        stop_ = true;
        thread_.join();
    }

    // The first moment the log held at least `size` bytes; waits up to `limit` for it.
    std::optional<Clock::time_point> ReachedSize(std::uint64_t size,
                                                 std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> found;
        changed_.wait_for(lock, limit, [&] {
            for (const auto& [at, s] : seen_) {
                if (s >= size) {
                    found = at;
                    return true;
                }
            }
            return false;
        });
        // Older entries are not needed again.
        while (seen_.size() > 1 && seen_.front().second < size) {
            seen_.erase(seen_.begin());
        }
        return found;
    }

  private:
    void Run() {
        while (!stop_) {
            for (const auto& e : events_.Wait(std::chrono::milliseconds(100))) {
                if (e.name != "message.txt") {
                    continue;
                }
                const std::uint64_t size = FileSize(log_);
                {
                    std::lock_guard lock(mutex_);
                    seen_.emplace_back(e.at, size);
                }
                changed_.notify_all();
            }
        }
    }

    std::filesystem::path log_;
    FolderEvents events_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<Clock::time_point, std::uint64_t>> seen_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The plain servers of the floor, in B's namespace.
class FloorServers {
  public:
    explicit FloorServers(const std::string& ns)
        : udp_(nettest::SocketInNamespace(ns, SOCK_DGRAM)),
          tcp_(nettest::ListenTcp(ns, kFloorPort)) {
        const sockaddr_in any = To(INADDR_ANY, kFloorPort);
        if (!udp_.valid() || !tcp_.valid() ||
            ::bind(udp_.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            throw std::runtime_error("cannot open the floor servers");
        }
        udpThread_ = std::thread([this] { ServeUdp(); });
        tcpThread_ = std::thread([this] { ServeTcp(); });
    }
    ~FloorServers() {
        stop_ = true;
        udpThread_.join();
        tcpThread_.join();
    }

    // The moment the server read the end of the stream of connection number `n` (from 1).
    std::optional<Clock::time_point> StreamEnded(std::uint64_t n, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return ended_ >= n; })) {
            return std::nullopt;
        }
        return endedAt_;
    }

  private:
    bool Readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 100) > 0;
    }
    void ServeUdp() {
        while (!stop_) {
            if (!Readable(udp_.get())) {
                continue;
            }
            char buffer[256];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = ::recvfrom(udp_.get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                         reinterpret_cast<sockaddr*>(&from), &length);
            if (n > 0) {
                ::sendto(udp_.get(), buffer, static_cast<std::size_t>(n), 0,
                         reinterpret_cast<const sockaddr*>(&from), length);
            }
        }
    }
    void ServeTcp() {
        while (!stop_) {
            if (!Readable(tcp_.get())) {
                continue;
            }
            const int c = ::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                continue;
            }
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n > 0) {
                    continue;
                }
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                break;
            }
            const Clock::time_point at = Clock::now();
            ::close(c);
            {
                std::lock_guard lock(mutex_);
                ++ended_;
                endedAt_ = at;
            }
            changed_.notify_all();
        }
    }

    nettest::Fd udp_;
    nettest::Fd tcp_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t ended_ = 0;
    Clock::time_point endedAt_{};
    std::thread udpThread_;
    std::thread tcpThread_;
};

// The two halves of a delivery, each made by hand with plain sockets from A, so that the
// node's own share of each shows beside the floor's half.
class Halves {
  public:
    Halves(std::uint32_t from, std::uint32_t to) : from_(from), to_(to) {}

    // "ispeer?" to B's responder until its "yesiam" is in. The answer port is bound for
    // this probe only, as the node's own probe does: the sends between need it.
    std::optional<std::chrono::nanoseconds> Probe() {
        const Clock::time_point start = Clock::now();
        const sockaddr_in any = To(INADDR_ANY, kProbeReplyPort);
        const nettest::Fd reply(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (::bind(reply.get(), reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
            return std::nullopt;
        }
        const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = To(to_, kRequestPort);
        const WireBytes wire =
            PacketToWire(FillPacket(from_, 0xFFFFFF00u, "none", cmd::kIsPeerQ, 0));
        ::sendto(u, wire.data(), wire.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        ::close(u);
        pollfd p{reply.get(), POLLIN, 0};
        char answer[kWirePacketSize];
        if (::poll(&p, 1, 1000) <= 0 || ::recv(reply.get(), answer, sizeof answer, 0) <= 0) {
            return std::nullopt;
        }
        return Clock::now() - start;
    }

    // Connect, "textmes" with `record`, close; until the log has grown to `target`.
    std::optional<std::chrono::nanoseconds> Send(const std::string& record, LogGrowth& growth,
                                                 std::uint64_t target) {
        const Clock::time_point start = Clock::now();
        const WireBytes head =
            PacketToWire(FillPacket(from_, 0xFFFFFF00u, "none", cmd::kTextMes,
                                    static_cast<std::int32_t>(record.size() + 1)));
        std::string bytes(reinterpret_cast<const char*>(head.data()), head.size());
        bytes += record;
        bytes.push_back('\0');
        const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = To(to_, kRequestPort);
        const bool sent = ::connect(t, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
                          nettest::SendAll(t, bytes);
        ::close(t);
        const auto in = growth.ReachedSize(target, std::chrono::seconds(2));
        if (!sent || !in) {
            return std::nullopt;
        }
        return *in - start;
    }

  private:
    std::uint32_t from_;
    std::uint32_t to_;
};

// The floor's halves: the UDP answer alone, then the TCP exchange alone.
std::optional<std::chrono::nanoseconds> FloorUdp(std::uint32_t to) {
    const Clock::time_point start = Clock::now();
    const int u = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in udpTo = To(to, kFloorPort);
    char packet[kWirePacketSize] = {};
    ::sendto(u, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&udpTo), sizeof udpTo);
    pollfd p{u, POLLIN, 0};
    const bool answered = ::poll(&p, 1, 1000) > 0 && ::recv(u, packet, sizeof packet, 0) > 0;
    ::close(u);
    if (!answered) {
        return std::nullopt;
    }
    return Clock::now() - start;
}

std::optional<std::chrono::nanoseconds> FloorTcp(FloorServers& servers, std::uint32_t to,
                                                 std::string_view bytes, std::uint64_t n) {
    const Clock::time_point start = Clock::now();
    const int t = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in tcpTo = To(to, kFloorPort);
    bool sent = ::connect(t, reinterpret_cast<const sockaddr*>(&tcpTo), sizeof tcpTo) == 0;
    sent = sent && nettest::SendAll(t, bytes);
    ::close(t);
    const auto ended = servers.StreamEnded(n, std::chrono::seconds(2));
    if (!sent || !ended) {
        return std::nullopt;
    }
    return *ended - start;
}

// One floor exchange from the calling thread (in A's namespace), both halves one after
// the other: its length, or nothing.
std::optional<std::chrono::nanoseconds> FloorOnce(FloorServers& servers, std::uint32_t to,
                                                  std::string_view bytes, std::uint64_t n) {
    const auto udp = FloorUdp(to);
    if (!udp) {
        return std::nullopt;
    }
    const auto tcp = FloorTcp(servers, to, bytes, n);
    if (!tcp) {
        return std::nullopt;
    }
    return *udp + *tcp;
}

}  // namespace

bool WaitForFile(const Host& host, const std::string& name, const std::string& bytes,
                 std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (host.ReadFile(name) == bytes) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int RunDelivery(int count, std::chrono::milliseconds gap) {
    Segment segment;
    Host& a = segment.AddHost(1);
    Host& b = segment.AddHost(2);
    b.StartNode();
    if (!WaitForFile(b, "iplist.txt", Segment::ExpectedList({&b}), std::chrono::seconds(15))) {
        Note("delivery: the node on B did not come up");
        return 1;
    }
    FloorServers floor(b.ns());
    LogGrowth growth(b.dir());

    Samples delivered;  // call until the record is in B's log
    Samples returned;   // call until SendTextMessage returned
    Samples floors;
    // The halves, by hand and of the floor, every fourth round.
    Samples probes;
    Samples sends;
    Samples floorUdp;
    Samples floorTcp;
    std::uint64_t floorConnections = 0;
    int failures = 0;
    std::thread sender([&] {
        if (!EnterNamespace(a.ns())) {
            Note("delivery: cannot enter A's namespace");
            failures = count;
            return;
        }
        NodeOptions options;
        options.dir = a.dir();
        LocalNode node(options);
        node.LoadIdentity();
        Halves halves(a.addr(), b.addr());
        const std::filesystem::path log = b.dir() / "message.txt";
        for (int i = 0; i < count; ++i) {
            const std::string record = BuildRecord(CurrentTimeStamp(), a.userName(),
                                                   EscapeBody("delivery " + std::to_string(i)));
            // The floor carries exactly as many bytes as the message does.
            const std::string bytes(kWirePacketSize + record.size() + 1, 'x');
            if (const auto f = FloorOnce(floor, b.addr(), bytes, ++floorConnections)) {
                floors.Add(*f);
            }
            if (i % 4 == 3) {
                if (const auto f = FloorUdp(b.addr())) {
                    floorUdp.Add(*f);
                }
                if (const auto p = halves.Probe()) {
                    probes.Add(*p);
                }
                if (const auto f = FloorTcp(floor, b.addr(), bytes, ++floorConnections)) {
                    floorTcp.Add(*f);
                }
                const std::uint64_t grown = FileSize(log) + ToDiskText(record).size();
                if (const auto s = halves.Send(record, growth, grown)) {
                    sends.Add(*s);
                }
            }
            const std::uint64_t target = FileSize(log) + ToDiskText(record).size();
            const Clock::time_point start = Clock::now();
            const int result = node.SendTextMessage(b.addr(), record);
            const Clock::time_point end = Clock::now();
            const auto in = growth.ReachedSize(target, std::chrono::seconds(2));
            if (result != 0 || !in) {
                ++failures;
                continue;
            }
            delivered.Add(*in - start);
            returned.Add(end - start);
            if (gap.count() > 0) {
                std::this_thread::sleep_for(gap);
            }
        }
    });
    sender.join();

    Note("delivery: " + std::to_string(delivered.size()) + " delivered, " +
         std::to_string(failures) + " failed; floor exchanges " + std::to_string(floors.size()));
    Note("delivery: median " + FormatMs(delivered.Median()) + ", p90 " +
         FormatMs(delivered.Percentile(90)) + ", max " + FormatMs(delivered.Max()) +
         "; call returns: median " + FormatMs(returned.Median()) + ", p90 " +
         FormatMs(returned.Percentile(90)));
    Note("floor: median " + FormatMs(floors.Median()) + ", p90 " + FormatMs(floors.Percentile(90)) +
         ", max " + FormatMs(floors.Max()));
    // Where the time goes: each half by hand against the same half of the floor.
    Note("halves (n=" + std::to_string(probes.size()) + "), medians: probe " +
         FormatMs(probes.Median()) + " against a plain UDP answer " + FormatMs(floorUdp.Median()) +
         "; send until logged " + FormatMs(sends.Median()) + " against a plain TCP exchange " +
         FormatMs(floorTcp.Median()));
    if (delivered.size() == 0 || floors.size() == 0) {
        PrintRow("Delivery A to B (in-process SendTextMessage)", "not measured", "<= 1.5 x floor",
                 "-", "-");
        return 1;
    }
    const std::string n = " (n=" + std::to_string(delivered.size()) + ")";
    // Goals: the median within 1.5 times the floor's median, the p90 within twice its p90.
    for (const auto& [p, times] : {std::pair{50.0, 1.5}, std::pair{90.0, 2.0}}) {
        const double value = delivered.Percentile(p);
        const double floorValue = floors.Percentile(p);
        const std::string which = p == 50 ? "median" : "p90";
        PrintRow("Delivery A to B (SendTextMessage in process), " + which + n,
                 FormatMs(value) + " (" + FormatNumber(value / floorValue, 2) + " x floor)",
                 "<= " + FormatNumber(times, 1) + " x floor = " + FormatMs(times * floorValue),
                 FormatMs(floorValue), Met(value <= times * floorValue));
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace zorva::bench
