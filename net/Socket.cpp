/*
 * Gives the node's UDP and TCP code an owning IPv4 socket handle and transfers that end by a
 * deadline or a stop signal. The stream loops try the system call first without blocking, wait in
 * poll when it would block, then try again. Each wait gets the same absolute deadline, so data
 * that trickles in does not restart the time. Callers pass and receive addresses and ports in host
 * order; the conversion happens next to the system calls.
 */
#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "net/StopSignal.h"

namespace zorva {

// The old descriptor is closed first, or it would leak. Release empties `other`, so only one
// handle ever closes the number. Without the self check, a self-move would close the descriptor it
// means to keep.
Socket& Socket::operator=(Socket&& other) noexcept {
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int Socket::Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Setting -1 makes a second Close harmless; the system may already have given the old number to
// another file.
void Socket::Close() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

namespace {

// Never negative, because poll would take that as a wait without end. Parts of a millisecond are
// dropped, so 0.4 ms left gives 0, and a very distant deadline is capped at INT_MAX; Wait copes
// with both by looping.
int RemainingMs(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now())
            .count();
    if (left <= 0) {
        return 0;
    }
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

// Stop wins over readiness: it is checked before poll and again after it, so a raised signal ends
// the wait even when data is there.
WaitResult Wait(int fd, short events, Deadline deadline, const StopSignal* stop) {
    for (;;) {
        if (stop != nullptr && stop->IsRaised()) {
            return WaitResult::Stopped;
        }
        pollfd fds[2] = {{fd, events, 0}, {stop != nullptr ? stop->Fd() : -1, POLLIN, 0}};
        const int n = ::poll(fds, stop != nullptr ? 2 : 1, RemainingMs(deadline));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitResult::Error;
        }
        if (stop != nullptr && (fds[1].revents != 0 || stop->IsRaised())) {
            return WaitResult::Stopped;
        }
        // A poll that ran out does not prove that the deadline has passed, since RemainingMs
        // rounds down and caps. The clock decides, and the loop polls again until it agrees.
        if (n == 0) {
            if (SteadyClock::now() >= deadline) {
                return WaitResult::Timeout;
            }
            continue;
        }
        if ((fds[0].revents & POLLERR) != 0) {
            return WaitResult::Error;
        }
        // Tested before POLLHUP because both can be set when a peer sent data and then closed;
        // that data must still be read.
        if ((fds[0].revents & events) != 0) {
            return WaitResult::Ready;
        }
        if ((fds[0].revents & POLLHUP) != 0) {
            return WaitResult::Closed;
        }
        return WaitResult::Error;  // POLLNVAL
    }
}

sockaddr_in MakeAddress(std::uint32_t addr, std::uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(addr);
    return sa;
}

bool SetOption(const Socket& socket, int level, int name) {
    const int one = 1;
    return ::setsockopt(socket.fd(), level, name, &one, sizeof one) == 0;
}

}  // namespace

WaitResult WaitReadable(int fd, Deadline deadline, const StopSignal* stop) {
    return Wait(fd, POLLIN, deadline, stop);
}

WaitResult WaitWritable(int fd, Deadline deadline, const StopSignal* stop) {
    return Wait(fd, POLLOUT, deadline, stop);
}

Socket OpenUdpSocket() {
    return Socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

// Without this option the system refuses a send to a broadcast address.
bool SetBroadcast(const Socket& socket) {
    return SetOption(socket, SOL_SOCKET, SO_BROADCAST);
}

bool SetReuseAddress(const Socket& socket) {
    return SetOption(socket, SOL_SOCKET, SO_REUSEADDR);
}

bool BindAnyAddress(const Socket& socket, std::uint16_t port) {
    const sockaddr_in sa = MakeAddress(INADDR_ANY, port);
    return ::bind(socket.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

// A datagram goes whole or not at all, so there is no loop for a remainder. True means that the
// system took it, not that it arrived.
bool SendDatagram(const Socket& socket, std::uint32_t addr, std::uint16_t port, const void* data,
                  std::size_t size) {
    const sockaddr_in sa = MakeAddress(addr, port);
    for (;;) {
        const ssize_t n = ::sendto(socket.fd(), data, size, MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n == static_cast<ssize_t>(size);
    }
}

// Needed before ReceiveDatagram can report a destination; without it the address stays 0.
bool EnableDestinationInfo(const Socket& socket) {
    return SetOption(socket, IPPROTO_IP, IP_PKTINFO);
}

// Does not wait: -1 when nothing is there or the call failed. A result of 0 is an empty datagram,
// not a close, and a datagram longer than `size` is cut to it.
long ReceiveDatagram(const Socket& socket, void* buffer, std::size_t size,
                     std::uint32_t* sourceAddr, std::uint32_t* destinationAddr) {
    sockaddr_in from{};
    iovec part{buffer, size};
    // Aligned because the CMSG macros read cmsghdr structures in place from this byte buffer.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = destinationAddr != nullptr ? control : nullptr;
    message.msg_controllen = destinationAddr != nullptr ? sizeof control : 0;
    const ssize_t n = ::recvmsg(socket.fd(), &message, MSG_DONTWAIT);
    if (n >= 0 && sourceAddr != nullptr) {
        *sourceAddr = ntohl(from.sin_addr.s_addr);
    }
    if (destinationAddr != nullptr) {
        *destinationAddr = 0;
        for (cmsghdr* c = n >= 0 ? CMSG_FIRSTHDR(&message) : nullptr; c != nullptr;
             c = CMSG_NXTHDR(&message, c)) {
            // ipi_addr is the destination in the packet's header, so a broadcast address shows as
            // such; that is what tells broadcast from unicast. The data is copied out because its
            // alignment is not guaranteed.
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                *destinationAddr = ntohl(info.ipi_addr.s_addr);
            }
        }
    }
    return static_cast<long>(n);
}

// With `size` 100, a datagram of 60 bytes is consumed and refused, and one of 140 passes with its
// first 100. The addresses are written only on success.
bool ReceivePacket(const Socket& socket, unsigned char* buffer, std::size_t size,
                   std::uint32_t* sourceAddr, std::uint32_t* destinationAddr) {
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    const long n = ReceiveDatagram(socket, buffer, size, &from, &to);
    if (n < 0 || static_cast<std::size_t>(n) < size) {
        return false;
    }
    if (sourceAddr != nullptr) {
        *sourceAddr = from;
    }
    if (destinationAddr != nullptr) {
        *destinationAddr = to;
    }
    return true;
}

// A datagram that is too short, or a failed receive, leads back to waiting under the same
// deadline. `buffer` may hold part of a refused datagram, so it counts only after Ready.
WaitResult AwaitPacket(const Socket& socket, unsigned char* buffer, std::size_t size,
                       std::uint32_t* sourceAddr, Deadline deadline, const StopSignal* stop) {
    for (;;) {
        const WaitResult w = WaitReadable(socket.fd(), deadline, stop);
        if (w != WaitResult::Ready) {
            return w;
        }
        if (ReceivePacket(socket, buffer, size, sourceAddr)) {
            return WaitResult::Ready;
        }
    }
}

Socket OpenTcpListener(std::uint16_t port, int* error) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The reuse option must precede bind; it lets a restarted node take the port while old
    // connections are still in TIME_WAIT. The chain stops at the first failure, so errno belongs
    // to that step.
    if (!s || !SetReuseAddress(s) || !BindAnyAddress(s, port) || ::listen(s.fd(), SOMAXCONN) != 0) {
        const int failure = errno;
        if (error != nullptr) {
            *error = failure;
        }
        return Socket();
    }
    return s;
}

Socket AcceptConnection(const Socket& listener, std::uint32_t* clientAddr) {
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // The flags are given again because on Linux an accepted socket does not inherit the
    // listener's non-blocking mode.
    const int fd = ::accept4(listener.fd(), reinterpret_cast<sockaddr*>(&from), &fromLength,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return Socket();
    }
    if (clientAddr != nullptr) {
        *clientAddr = ntohl(from.sin_addr.s_addr);
    }
    return Socket(fd);
}

// Three outcomes: an empty socket means failure, `done` means connected, and a socket without
// `done` is still connecting. In the last case the caller waits until it is writable and then asks
// ConnectSucceeded.
Socket StartConnectTcp(std::uint32_t addr, std::uint16_t port, bool* done) {
    *done = false;
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        return s;
    }
    const sockaddr_in sa = MakeAddress(addr, port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        *done = true;
        return s;
    }
    // After EINTR the connection attempt goes on in the background, so it is awaited like
    // EINPROGRESS and connect is not called again.
    if (errno != EINPROGRESS && errno != EINTR) {
        return Socket();
    }
    return s;
}

// A socket also turns writable when its connect failed; SO_ERROR tells the two apart. Reading it
// clears it, so the result can be had only once.
bool ConnectSucceeded(const Socket& socket) {
    int soError = 0;
    socklen_t length = sizeof soError;
    return ::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &soError, &length) == 0 && soError == 0;
}

Socket ConnectTcp(std::uint32_t addr, std::uint16_t port, Deadline deadline,
                  const StopSignal* stop) {
    bool done = false;
    Socket s = StartConnectTcp(addr, port, &done);
    if (!s || done) {
        return s;
    }
    if (WaitWritable(s.fd(), deadline, stop) != WaitResult::Ready || !ConnectSucceeded(s)) {
        return Socket();
    }
    return s;
}

// False may come after part of the bytes went out, so the stream cannot be used for another
// message. True means that the system holds all the bytes, not that the peer has read them.
bool SendAll(const Socket& socket, std::string_view bytes, Deadline deadline,
             const StopSignal* stop) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would
        // end the process. A partial send just moves `done`: of 10 bytes, 6 taken leave 4 for the
        // next round.
        const ssize_t n = ::send(socket.fd(), bytes.data() + done, bytes.size() - done,
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (WaitWritable(socket.fd(), deadline, stop) != WaitResult::Ready) {
                return false;
            }
            continue;
        }
        return false;
    }
    return true;
}

// A count below `size` means a close, a failure, a timeout or a stop, so callers compare it with
// what they asked for.
std::size_t ReceiveAll(const Socket& socket, char* buffer, std::size_t size, Deadline deadline,
                       const StopSignal* stop) {
    std::size_t have = 0;
    while (have < size) {
        const ssize_t n = ::recv(socket.fd(), buffer + have, size - have, MSG_DONTWAIT);
        if (n > 0) {
            have += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) {
            break;  // the peer closed
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            break;
        }
        const WaitResult w = WaitReadable(socket.fd(), deadline, stop);
        // Closed goes on to recv, which then reports the end or the error itself.
        if (w != WaitResult::Ready && w != WaitResult::Closed) {
            break;
        }
    }
    return have;
}

// Takes whatever one read yields, up to `size`. 0 covers close, failure, timeout and stop alike.
std::size_t ReceiveSome(const Socket& socket, char* buffer, std::size_t size, Deadline deadline,
                        const StopSignal* stop) {
    const WaitResult w = WaitReadable(socket.fd(), deadline, stop);
    if (w != WaitResult::Ready && w != WaitResult::Closed) {
        return 0;
    }
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), buffer, size, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
}

// Lingering for zero seconds makes the later close drop unsent data and send a reset. Nothing
// reaches the peer until the descriptor is closed.
void ResetOnClose(const Socket& socket) {
    const linger abortive{1, 0};
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
}

// Ends the sending side, then reads until the peer ends its own. How it ends is the answer: an
// orderly close gives Closed, while a reset, such as ResetOnClose causes, gives Reset. A stop
// counts as Timeout.
PeerEnd FinishAndAwaitClose(const Socket& socket, Deadline deadline, const StopSignal* stop) {
    if (::shutdown(socket.fd(), SHUT_WR) != 0) {
        return PeerEnd::Reset;
    }
    char scratch[256];
    for (;;) {
        const ssize_t n = ::recv(socket.fd(), scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0) {
            return PeerEnd::Closed;
        }
        if (n > 0) {
            continue;  // nothing is expected; whatever comes is dropped
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return PeerEnd::Reset;
        }
        // Error and Closed are not judged here; the next recv tells an orderly end from a reset.
        const WaitResult w = WaitReadable(socket.fd(), deadline, stop);
        if (w == WaitResult::Timeout || w == WaitResult::Stopped) {
            return PeerEnd::Timeout;
        }
    }
}

}  // namespace zorva
