// Datagrams on a loopback socket of its own: each one is judged alone, so a short one is
// dropped and can neither shift nor complete the packet of the next, and a long one gives
// its first 64 bytes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kLoopback = 0x7F000001u;

class DatagramTest : public ::testing::Test {
  protected:
    void SetUp() override {
        receiver_ = OpenUdpSocket();
        ASSERT_TRUE(BindAnyAddress(receiver_, 0));
        sockaddr_in bound{};
        socklen_t length = sizeof bound;
        ASSERT_EQ(::getsockname(receiver_.fd(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
        port_ = ntohs(bound.sin_port);
        sender_ = OpenUdpSocket();
    }
    void Send(const std::string& bytes) {
        ASSERT_TRUE(SendDatagram(sender_, kLoopback, port_, bytes.data(), bytes.size()));
    }
    std::string Packet(std::string_view command) {
        const WireBytes wire = PacketToWire(FillPacket(kLoopback, 0xFF000000u, "none", command, 0));
        return std::string(reinterpret_cast<const char*>(wire.data()), wire.size());
    }
    // The command of the next packet taken within a short limit, or "(none)".
    std::string NextCommand() {
        WireBytes buffer{};
        std::uint32_t from = 0;
        if (AwaitPacket(receiver_, buffer.data(), buffer.size(), &from, DeadlineIn(200ms),
                        nullptr) != WaitResult::Ready) {
            return "(none)";
        }
        EXPECT_EQ(from, kLoopback);
        return std::string(FieldText(PacketFromWire(buffer.data()).szCommand));
    }

    Socket receiver_;
    Socket sender_;
    std::uint16_t port_ = 0;
};

TEST_F(DatagramTest, ShortDatagramsAreDroppedAndShiftNothing) {
    const std::string quit = Packet("quit");
    Send(quit.substr(0, 63));  // a cut packet, then whole ones
    Send(Packet("ispeer?"));
    Send("x");
    Send(Packet("master?"));
    EXPECT_EQ(NextCommand(), "ispeer?");
    EXPECT_EQ(NextCommand(), "master?");
    Send("x");
    EXPECT_EQ(NextCommand(), "(none)") << "a short datagram alone made a packet";
}

TEST_F(DatagramTest, LongDatagramGivesItsFirstPacket) {
    Send(Packet("yesiam") + std::string(100, 'z'));
    Send(Packet("iammaster"));
    EXPECT_EQ(NextCommand(), "yesiam");
    EXPECT_EQ(NextCommand(), "iammaster") << "the rest of the long one was taken as a packet";
}

}  // namespace
}  // namespace zorva
