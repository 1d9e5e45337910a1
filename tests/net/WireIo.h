#pragma once

// Sockets opened inside a test host's network namespace, and the raw datagrams and TCP
// exchanges the tests speak with running nodes. Nothing here touches the namespace of the
// test process itself: every socket is created by a short-lived thread that has entered
// the host's namespace, and a socket stays in the namespace it was made in.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/packet/WirePacket.h"

namespace zorva::nettest {

using std::chrono::milliseconds;

class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();
    void reset();

  private:
    int fd_ = -1;
};

// A socket (AF_INET, `type`) created in the named network namespace; invalid on failure.
Fd SocketInNamespace(const std::string& ns, int type);

// "a.b.c.d" of a host-order address, and back.
std::string Dotted(std::uint32_t addr);
std::uint32_t ParseDotted(std::string_view text);

struct Datagram {
    std::string bytes;
    std::uint32_t from = 0;  // source address, host order
    std::uint16_t fromPort = 0;
    std::uint32_t to = 0;        // destination address of the IP header (a broadcast shows here)
    std::int64_t arrivalNs = 0;  // the kernel's receive time stamp (system clock), 0 if none
};

// A UDP socket in a namespace, bound to `port` on every address (0: any port).
class UdpEndpoint {
  public:
    UdpEndpoint(const std::string& ns, std::uint16_t port, bool allowBroadcast = false);
    bool ok() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    std::uint16_t port() const { return port_; }

    bool SendTo(std::uint32_t addr, std::uint16_t port, std::string_view bytes);
    std::optional<Datagram> Receive(milliseconds limit);
    // Every datagram that arrives within `window`.
    std::vector<Datagram> ReceiveAll(milliseconds window);

  private:
    Fd fd_;
    std::uint16_t port_ = 0;
};

// TCP helpers. Every wait has a limit; sends never raise SIGPIPE.
Fd ConnectTcp(const std::string& ns, std::uint32_t addr, std::uint16_t port, milliseconds limit);
Fd ListenTcp(const std::string& ns, std::uint16_t port);
Fd AcceptTcp(int listenFd, milliseconds limit, std::uint32_t* from = nullptr);
bool SendAll(int fd, std::string_view bytes);

struct ReadResult {
    std::string bytes;
    bool closed = false;  // the peer closed (or reset) the connection within the limit
};
// Reads until the peer closes the connection or `limit` has passed.
ReadResult ReadUntilClosed(int fd, milliseconds limit);
// Reads until `count` bytes have arrived, the peer closes, or `limit` has passed.
std::string ReadUpTo(int fd, std::size_t count, milliseconds limit);

// The 64 wire bytes of a packet made by the program's own packet code.
std::string PacketBytes(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                        std::string_view command, std::int32_t payloadLength);

// The same 64 bytes laid out by hand, field by field, as the peers expect them on the wire:
// two little-endian words, two NUL-filled 26-byte text fields, a little-endian length.
// Independent of the program's packet code, so a fault there shows as a difference.
std::string HandLaidPacket(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                           std::string_view command, std::int32_t payloadLength);

// A whole TCP message: the packet, then `body` and its NUL; the length counts the NUL.
std::string TcpMessage(std::uint32_t addr, std::uint32_t mask, std::string_view circle,
                       std::string_view command, std::string_view body);

// The fields of 64 received bytes.
struct SeenPacket {
    std::uint32_t addr = 0;
    std::uint32_t mask = 0;
    std::string circle;
    std::string command;
    std::int32_t payloadLength = 0;
};
std::optional<SeenPacket> ParseSeenPacket(std::string_view bytes);

// Printable form of bytes for failure messages: hex with the ASCII beside it.
std::string HexDump(std::string_view bytes);

}  // namespace zorva::nettest
