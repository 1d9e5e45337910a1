/*
 * Captures the TCP traffic on a test host's eth0 and rebuilds, per connection, what the opening
 * side sent to port 8888. The constructor gets its packet socket from a helper thread that enters
 * the host's namespace, then starts a capture thread that polls the socket and hands frames over
 * for parsing. Parsed payloads gather in a stream list shared with the test's thread, so a mutex
 * guards it and readers work on a copy.
 */
#include "tests/net/WireTap.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zorva::nettest {

namespace {

// Network byte order, high byte first: the bytes 22 B8 (hex) give 8888. The casts to unsigned char
// keep bytes of 0x80 and above from being sign-extended. The caller must have checked that at + 1
// lies inside the view.
std::uint16_t Get16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>((static_cast<unsigned char>(b[at]) << 8) |
                                      static_cast<unsigned char>(b[at + 1]));
}

std::uint32_t Get32(std::string_view b, std::size_t at) {
    return (static_cast<std::uint32_t>(Get16(b, at)) << 16) | Get16(b, at + 2);
}

// A packet socket bound to eth0 of the namespace; made by a thread that enters it.
Fd PacketSocket(const std::string& ns) {
    int result = -1;
    // setns with CLONE_NEWNET moves just the calling thread, so a throwaway thread enters the
    // namespace and the test process stays where it is.
    std::thread maker([&] {
        const std::string path = "/run/netns/" + ns;
        const int nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return;
        if (::setns(nsFd, CLONE_NEWNET) == 0) {
            // ETH_P_ALL is what makes a packet socket see outgoing frames as well as incoming
            // ones.
            const int fd = ::socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
            sockaddr_ll sa{};
            sa.sll_family = AF_PACKET;
            sa.sll_protocol = htons(ETH_P_ALL);
            sa.sll_ifindex = static_cast<int>(::if_nametoindex("eth0"));
            // Index 0 means the namespace has no eth0. Binding with it would listen on all
            // interfaces, so it counts as a failure.
            if (fd >= 0 && sa.sll_ifindex != 0 &&
                ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) {
                result = fd;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
        ::close(nsFd);
    });
    // The join must come before result is read; it also ends the thread's use of the captured
    // locals.
    maker.join();
    return Fd(result);
}

}  // namespace

WireTap::WireTap(const Host& host) : fd_(PacketSocket(host.ns())) {
    if (ok()) thread_ = std::thread([this] { Run(); });
}

// The join must finish before the members go, because the capture thread uses the socket, the
// mutex and the streams. The poll limit lets it notice stop_ within about 50 ms on a quiet link.
WireTap::~WireTap() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void WireTap::Run() {
    std::string frame(1 << 17, '\0');
    while (!stop_) {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const ssize_t n = ::recv(fd_.get(), frame.data(), frame.size(), MSG_DONTWAIT);
        if (n > 0) Take(std::string_view(frame.data(), static_cast<std::size_t>(n)));
    }
}

void WireTap::Take(std::string_view frame) {
    // Ethernet, IPv4, TCP: only segments with a payload, to or from port 8888.
    if (frame.size() < 14 + 20 || Get16(frame, 12) != ETH_P_IP) return;
    const std::string_view ip = frame.substr(14);
    // The header length is counted in 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t ipHeader = (static_cast<unsigned char>(ip[0]) & 0x0F) * 4u;
    if (static_cast<unsigned char>(ip[9]) != IPPROTO_TCP || ip.size() < ipHeader + 20) return;
    // The IP total length cuts off Ethernet padding, which would otherwise pass for payload: a
    // bare 40-byte ACK padded to 46 bytes would seem to carry 6.
    const std::size_t total = std::min<std::size_t>(Get16(ip, 2), ip.size());
    const std::string_view tcp = ip.substr(ipHeader, total - ipHeader);
    const std::size_t tcpHeader = (static_cast<unsigned char>(tcp[12]) >> 4) * 4u;
    if (tcp.size() <= tcpHeader) return;
    const std::uint32_t src = Get32(ip, 12);
    const std::uint32_t dst = Get32(ip, 16);
    const std::uint16_t sport = Get16(tcp, 0);
    const std::uint16_t dport = Get16(tcp, 2);
    if (dport != 8888) return;  // only what the opening side sends
    const std::string_view payload = tcp.substr(tcpHeader);
    std::lock_guard lock(mutex_);
    for (Stream& s : streams_) {
        // The destination port is 8888 for all that gets here, so these three values are enough to
        // tell connections apart.
        if (s.from == src && s.to == dst && s.fromPort == sport) {
            s.bytes += payload;
            return;
        }
    }
    streams_.push_back({src, dst, sport, std::string(payload)});
}

std::vector<WireTap::Stream> WireTap::Streams() {
    std::lock_guard lock(mutex_);
    return streams_;
}

std::vector<std::string> WireTap::Bodies(std::uint32_t from, std::uint32_t to,
                                         std::string_view command) {
    // Takes at most one body per connection, from the message at the start of its stream. If the
    // closing NUL has not been captured yet, find returns npos and the text so far is returned.
    std::vector<std::string> bodies;
    for (const Stream& s : Streams()) {
        const auto p = ParseSeenPacket(s.bytes);
        if (s.from != from || s.to != to || !p || p->command != command) continue;
        const std::string body = s.bytes.substr(64);
        bodies.push_back(body.substr(0, body.find('\0')));
    }
    return bodies;
}

}  // namespace zorva::nettest
