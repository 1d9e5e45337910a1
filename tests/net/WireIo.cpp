/*
 * Opens UDP and TCP sockets inside a named network namespace and builds, parses and dumps the
 * packets that travel over them. Each socket starts in SocketInNamespace and is owned by an Fd, so
 * failure to open, bind or connect shows as an invalid Fd. Addresses and ports are in host byte
 * order for callers and are swapped only at the socket calls. The reading functions wait with poll
 * and then read without blocking. HandLaidPacket and ParseSeenPacket must agree on one 64-byte
 * layout.
 */
#include "tests/net/WireIo.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

namespace zorva::nettest {

// Closes the descriptor held so far before taking over the other one. Without the self check, a
// self-move would close the descriptor and end up holding -1.
Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

// Gives up ownership without closing: from here on the caller must close the descriptor.
int Fd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// Storing -1 makes a second reset harmless; otherwise it could close a number the kernel has since
// given to another file.
void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The result stays -1, and the Fd invalid, when the namespace cannot be opened or entered or the
// socket cannot be made.
Fd SocketInNamespace(const std::string& ns, int type) {
    int result = -1;
    // setns() changes the network namespace of the calling thread only; a socket keeps the
    // namespace it was created in, so the thread can end right after socket().
    std::thread maker([&] {
        std::string path = "/run/netns/" + ns;
        int nsFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0) return;
        if (::setns(nsFd, CLONE_NEWNET) == 0) {
            result = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
        }
        ::close(nsFd);
    });
    // The join must come before `result` is read, since the thread writes it by reference.
    maker.join();
    return Fd(result);
}

std::string Dotted(std::uint32_t addr) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (addr >> 24) & 0xFFu, (addr >> 16) & 0xFFu,
                  (addr >> 8) & 0xFFu, addr & 0xFFu);
    return text;
}

std::uint32_t ParseDotted(std::string_view text) {
    in_addr a{};
    if (::inet_pton(AF_INET, std::string(text).c_str(), &a) != 1) return 0;
    return ntohl(a.s_addr);
}

namespace {

sockaddr_in SocketAddress(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(addr);
    sa.sin_port = htons(port);
    return sa;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever".
int Remaining(std::chrono::steady_clock::time_point end) {
    auto left =
        std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// True also on a hangup or socket error, which poll reports unasked; the read that follows tells
// these from data.
bool WaitReadable(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = ::poll(&p, 1, timeoutMs);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

}  // namespace

// IP_PKTINFO and SO_TIMESTAMPNS make the kernel attach the destination address and arrival time to
// each datagram, which Receive picks out. A failed bind leaves the endpoint without a socket.
UdpEndpoint::UdpEndpoint(const std::string& ns, std::uint16_t port, bool allowBroadcast)
    : fd_(SocketInNamespace(ns, SOCK_DGRAM)) {
    if (!fd_.valid()) return;
    int on = 1;
    ::setsockopt(fd_.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    // Linux refuses a send to a broadcast address on a socket without this option.
    if (allowBroadcast) ::setsockopt(fd_.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    sockaddr_in sa = SocketAddress(INADDR_ANY, port);
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        fd_.reset();
        return;
    }
    // With port 0 the kernel picks a free port at bind, so the real number has to be read back.
    socklen_t len = sizeof sa;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
}

bool UdpEndpoint::SendTo(std::uint32_t addr, std::uint16_t port, std::string_view bytes) {
    sockaddr_in sa = SocketAddress(addr, port);
    return ::sendto(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL,
                    reinterpret_cast<sockaddr*>(&sa),
                    sizeof sa) == static_cast<ssize_t>(bytes.size());
}

// Gives nothing on timeout or on a socket error. The deadline is fixed once, so retries do not
// extend it.
std::optional<Datagram> UdpEndpoint::Receive(milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!WaitReadable(fd_.get(), Remaining(end))) return std::nullopt;
        char buffer[2048];
        char control[256];
        sockaddr_in from{};
        iovec iov{buffer, sizeof buffer};
        msghdr msg{};
        msg.msg_name = &from;
        msg.msg_namelen = sizeof from;
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
        if (n < 0) {
            // Poll may report a datagram that is gone by the time it is read, so this goes back to
            // waiting for the time left.
            if (errno == EAGAIN || errno == EINTR) continue;
            return std::nullopt;
        }
        Datagram d;
        d.bytes.assign(buffer, static_cast<std::size_t>(n));
        d.from = ntohl(from.sin_addr.s_addr);
        d.fromPort = ntohs(from.sin_port);
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                // This is the destination in the IP header, so a broadcast shows the broadcast
                // address and not the host's own.
                d.to = ntohl(info.ipi_addr.s_addr);
            }
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
                timespec ts{};
                std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
                // Wall-clock nanoseconds since the epoch, not comparable with steady_clock. The
                // cast widens the seconds before the multiplication.
                d.arrivalNs = static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
            }
        }
        return d;
    }
}

// Stops at the first Receive that gives nothing, so without a socket error it lasts the whole
// window, even after datagrams have come.
std::vector<Datagram> UdpEndpoint::ReceiveAll(milliseconds window) {
    std::vector<Datagram> all;
    auto end = std::chrono::steady_clock::now() + window;
    while (auto d = Receive(milliseconds(Remaining(end)))) all.push_back(std::move(*d));
    return all;
}

// Connects in non-blocking mode so that `limit` bounds the wait, then restores the flags, so the
// caller gets a blocking socket.
Fd ConnectTcp(const std::string& ns, std::uint32_t addr, std::uint16_t port, milliseconds limit) {
    Fd fd = SocketInNamespace(ns, SOCK_STREAM);
    if (!fd.valid()) return fd;
    int flags = ::fcntl(fd.get(), F_GETFL);
    ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK);
    sockaddr_in sa = SocketAddress(addr, port);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        if (errno != EINPROGRESS) return Fd();
        pollfd p{fd.get(), POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return Fd();
        int error = 0;
        socklen_t len = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
        // A refused connection also ends the poll; only SO_ERROR tells it from a successful one.
        if (error != 0) return Fd();
    }
    ::fcntl(fd.get(), F_SETFL, flags);
    return fd;
}

Fd ListenTcp(const std::string& ns, std::uint16_t port) {
    Fd fd = SocketInNamespace(ns, SOCK_STREAM);
    if (!fd.valid()) return fd;
    // Lets a new listener bind while old connections of the same port are still in TIME_WAIT.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa = SocketAddress(INADDR_ANY, port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.get(), 64) != 0) {
        return Fd();
    }
    return fd;
}

// `from` is written only when a connection was accepted; a timeout and a failed accept both give
// an invalid Fd.
Fd AcceptTcp(int listenFd, milliseconds limit, std::uint32_t* from) {
    if (!WaitReadable(listenFd, static_cast<int>(limit.count()))) return Fd();
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&sa), &len, SOCK_CLOEXEC);
    if (fd >= 0 && from != nullptr) *from = ntohl(sa.sin_addr.s_addr);
    return Fd(fd);
}

// A send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
// closed peer into a false result instead of a SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// On timeout `closed` is not set, and the bytes read so far are still returned.
ReadResult ReadUntilClosed(int fd, milliseconds limit) {
    ReadResult result;
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (!WaitReadable(fd, Remaining(end))) return result;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) {  // orderly close, or a reset: the peer is done with the connection
            result.closed = true;
            return result;
        }
        result.bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

// May return fewer than `count` bytes, on timeout, close or error, so callers must check the size.
std::string ReadUpTo(int fd, std::size_t count, milliseconds limit) {
    std::string bytes;
    auto end = std::chrono::steady_clock::now() + limit;
    while (bytes.size() < count) {
        if (!WaitReadable(fd, Remaining(end))) break;
        char buffer[4096];
        // Never asks for more than is missing, so later bytes stay queued: ScriptedPeer reads the
        // 64-byte header first and the payload with a second call.
        std::size_t want = std::min(sizeof buffer, count - bytes.size());
        ssize_t n = ::recv(fd, buffer, want, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

// Goes through FillPacket and PacketToWire, whereas HandLaidPacket places the bytes itself.
std::string PacketBytes(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                        std::string_view command, std::int32_t payloadLength) {
    WireBytes wire = PacketToWire(FillPacket(addr, mask, circle, command, payloadLength));
    return std::string(reinterpret_cast<const char*>(wire.data()), wire.size());
}

namespace {

// Lowest byte first: 0x0A000105 is written as 05 01 00 0A.
void PutLittleEndian(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

// Keeps at most 25 bytes of text, so the 26-byte field always ends in a zero; "none" is followed
// by 22 zeros.
void PutTextField(std::string& out, std::string_view text) {
    std::string field(26, '\0');
    field.replace(0, std::min<std::size_t>(text.size(), 25), text.substr(0, 25));
    out += field;
}

// The caller must make sure that four bytes exist at `at`. The unsigned cast stops bytes from 0x80
// up from being sign-extended into the higher ones.
std::uint32_t GetLittleEndian(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

// A field without a zero byte comes back as all 26 bytes, because substr accepts npos as its
// length.
std::string GetTextField(std::string_view bytes, std::size_t at) {
    std::string_view field = bytes.substr(at, 26);
    return std::string(field.substr(0, field.find('\0')));
}

}  // namespace

// The fields take 4 + 4 + 26 + 26 + 4 = 64 bytes, which puts the circle at 8, the command at 34
// and the length at 60.
std::string HandLaidPacket(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                           std::string_view command, std::int32_t payloadLength) {
    std::string out;
    PutLittleEndian(out, addr);
    PutLittleEndian(out, mask);
    PutTextField(out, circle);
    PutTextField(out, command);
    PutLittleEndian(out, static_cast<std::uint32_t>(payloadLength));
    return out;
}

// The announced length counts the closing zero byte: the body "hello" gives length 6 and a message
// of 70 bytes.
std::string TcpMessage(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                       std::string_view command, std::string_view body) {
    std::string message =
        HandLaidPacket(addr, mask, circle, command, static_cast<std::int32_t>(body.size() + 1));
    message += body;
    message.push_back('\0');
    return message;
}

// Reads only the first 64 bytes and ignores the rest. Values are not checked, so `payloadLength`
// may be negative or huge and needs a range check before use.
std::optional<SeenPacket> ParseSeenPacket(std::string_view bytes) {
    if (bytes.size() < 64) return std::nullopt;
    SeenPacket p;
    p.addr = GetLittleEndian(bytes, 0);
    p.mask = GetLittleEndian(bytes, 4);
    p.circle = GetTextField(bytes, 8);
    p.command = GetTextField(bytes, 34);
    p.payloadLength = static_cast<std::int32_t>(GetLittleEndian(bytes, 60));
    return p;
}

std::string HexDump(std::string_view bytes) {
    std::string out;
    char cell[8];
    for (std::size_t row = 0; row < bytes.size(); row += 16) {
        std::string ascii;
        for (std::size_t i = row; i < row + 16; ++i) {
            if (i < bytes.size()) {
                auto c = static_cast<unsigned char>(bytes[i]);
                std::snprintf(cell, sizeof cell, "%02X ", c);
                ascii.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '.');
            } else {
                // Blank cells keep the text column aligned in a short last row: 20 bytes give a
                // second row of 4 values and 12 blanks.
                std::snprintf(cell, sizeof cell, "   ");
            }
            out += cell;
        }
        out += " " + ascii + "\n";
    }
    return out;
}

}  // namespace zorva::nettest
