#pragma once

// A small layer over POSIX sockets: an owning descriptor, UDP and TCP helpers, and waits
// with time limits that also end when the node is told to stop. Addresses are host-order
// numbers; they are turned into network order only here.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zorva {

class StopSignal;

using SteadyClock = std::chrono::steady_clock;
using Deadline = SteadyClock::time_point;

inline Deadline DeadlineIn(std::chrono::milliseconds limit) {
    return SteadyClock::now() + limit;
}

// Owns one descriptor and closes it.
class Socket {
  public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() { Close(); }
    Socket(Socket&& other) noexcept : fd_(other.Release()) {}
    Socket& operator=(Socket&& other) noexcept;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int Release();
    void Close();

  private:
    int fd_ = -1;
};

enum class WaitResult { Ready, Timeout, Error, Closed, Stopped };

// Waits until `fd` is readable (or writable) or reports an error, until `deadline`, or
// until `stop` is raised. Error means the descriptor reported an error condition.
WaitResult WaitReadable(int fd, Deadline deadline, const StopSignal* stop);
WaitResult WaitWritable(int fd, Deadline deadline, const StopSignal* stop);

// --- UDP ---
Socket OpenUdpSocket();
bool SetBroadcast(const Socket& socket);
bool SetReuseAddress(const Socket& socket);
bool BindAnyAddress(const Socket& socket, std::uint16_t port);  // every local address
bool SendDatagram(const Socket& socket, std::uint32_t addr, std::uint16_t port, const void* data,
                  std::size_t size);

// Makes ReceiveDatagram able to tell the address a datagram was sent to.
bool EnableDestinationInfo(const Socket& socket);

// Receives one datagram into `buffer` (at most `size` bytes); the source address in host
// order, and with `destinationAddr` the address it was sent to (0 when unknown: see
// EnableDestinationInfo). Negative on failure.
long ReceiveDatagram(const Socket& socket, void* buffer, std::size_t size,
                     std::uint32_t* sourceAddr, std::uint32_t* destinationAddr = nullptr);

// Takes one waiting datagram as a packet of `size` bytes: true when it held at least
// that many (the first `size` are in `buffer`, the rest of a longer one is dropped), false
// when none was waiting, the receive failed or the datagram was shorter (it is dropped).
// Bytes of different datagrams never make up one packet, so a stray short datagram can
// neither shift nor complete the next one.
bool ReceivePacket(const Socket& socket, unsigned char* buffer, std::size_t size,
                   std::uint32_t* sourceAddr, std::uint32_t* destinationAddr = nullptr);

// Waits until a datagram of at least `size` bytes has been taken (see ReceivePacket), the
// deadline passes, the stop is raised or the socket reports an error condition. Shorter
// datagrams and failed receives are passed over and the wait goes on.
WaitResult AwaitPacket(const Socket& socket, unsigned char* buffer, std::size_t size,
                       std::uint32_t* sourceAddr, Deadline deadline, const StopSignal* stop);

// --- TCP ---
Socket OpenTcpListener(std::uint16_t port, int* error);  // SO_REUSEADDR, usual backlog

// Accepts one connection (non-blocking listener); invalid when none was waiting.
Socket AcceptConnection(const Socket& listener, std::uint32_t* clientAddr);

// Begins a connect on a new non-blocking socket: invalid when it failed at once; `done`
// tells whether it is already complete, else the socket becomes writable when it ends and
// ConnectSucceeded tells how.
Socket StartConnectTcp(std::uint32_t addr, std::uint16_t port, bool* done);
bool ConnectSucceeded(const Socket& socket);

// Connects within the limit; invalid when it failed, timed out or was stopped.
Socket ConnectTcp(std::uint32_t addr, std::uint16_t port, Deadline deadline,
                  const StopSignal* stop);

// Sends every byte before the deadline. False when the peer went away, an error occurred,
// the time ran out or the stop was raised.
bool SendAll(const Socket& socket, std::string_view bytes, Deadline deadline,
             const StopSignal* stop);

// Receives up to `size` bytes, until all have arrived, the peer closes, an error occurs,
// the deadline passes or the stop is raised. Returns the number of bytes received.
std::size_t ReceiveAll(const Socket& socket, char* buffer, std::size_t size, Deadline deadline,
                       const StopSignal* stop);

// One receive of at most `size` bytes within the limit; the number received (0 when none).
std::size_t ReceiveSome(const Socket& socket, char* buffer, std::size_t size, Deadline deadline,
                        const StopSignal* stop);

// Ends the sending direction and waits for the peer to close its side. Closed when it
// closed in order (having read everything it wanted), Reset when the connection was
// reset or failed (for instance, the peer closed without reading what was sent).
// Makes the coming close reset the connection, which tells a waiting sender that its
// message was refused.
void ResetOnClose(const Socket& socket);

enum class PeerEnd { Closed, Reset, Timeout };
PeerEnd FinishAndAwaitClose(const Socket& socket, Deadline deadline, const StopSignal* stop);

}  // namespace zorva
