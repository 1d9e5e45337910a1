// The master's participant list pushes under a burst of requests: few rounds, the newest
// table always last, each recipient's lists in the order the table grew, and a first
// request after a quiet time that goes at once. The recipients are loopback addresses
// 127.0.0.x of the test's own namespace, all served by one recording session port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TestFolder.h"
#include "net-unit/OwnNamespace.h"
#include "net/AddressText.h"
#include "net/ClientOps.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "store/PeerListFile.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

std::uint32_t Loopback(int n) {
    return DottedToAddr("127.0.0." + std::to_string(n));
}

// Accepts on port 8888 and notes, per destination address, every list text received.
class ListRecorder {
  public:
    ListRecorder() : listener_(OpenTcpListener(kRequestPort, nullptr)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ListRecorder() {
        stop_.Raise();
        thread_.join();
    }
    bool ok() const { return listener_.valid(); }

    std::map<std::uint32_t, std::vector<std::string>> Lists() {
        std::lock_guard lock(mutex_);
        return lists_;
    }

  private:
    void Run() {
        for (;;) {
            if (WaitReadable(listener_.fd(), DeadlineIn(1h), &stop_) != WaitResult::Ready) {
                return;
            }
            Socket c = AcceptConnection(listener_, nullptr);
            if (!c) {
                continue;
            }
            sockaddr_in local{};
            socklen_t length = sizeof local;
            ::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&local), &length);
            std::string bytes(1 << 16, '\0');
            bytes.resize(ReceiveAll(c, bytes.data(), bytes.size(), DeadlineIn(5s), &stop_));
            if (bytes.size() < kWirePacketSize) {
                continue;
            }
            const WirePacket packet =
                PacketFromWire(reinterpret_cast<const unsigned char*>(bytes.data()));
            std::string text = bytes.substr(kWirePacketSize);
            text = text.substr(0, text.find('\0'));
            std::lock_guard lock(mutex_);
            if (FieldText(packet.szCommand) == cmd::kNewList) {
                lists_[ntohl(local.sin_addr.s_addr)].push_back(text);
            }
        }  // closing the connection tells the pusher that the list was taken
    }

    Socket listener_;
    StopSignal stop_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::vector<std::string>> lists_;
    std::thread thread_;
};

class PushPacingTest : public ::testing::Test {
  protected:
    PushPacingTest() : ctx_(node_, folder_.path()) {}
    void SetUp() override {
        ZORVA_NEED_OWN_NAMESPACE();
        ResetNode(node_);
        node_.dwLocalAddr = DottedToAddr(netunit::kOwnAddress);
        node_.dwLocalMask = DottedToAddr("255.255.255.0");
        recorder_ = std::make_unique<ListRecorder>();
        ASSERT_TRUE(recorder_->ok());
    }

    testing::TempFolder folder_;
    PeerNode node_;
    NodeContext ctx_;
    std::unique_ptr<ListRecorder> recorder_;
};

TEST_F(PushPacingTest, BurstIsFoldedIntoFewRoundsEndingWithTheNewestTable) {
    ctx_.timings.pushPause = 300ms;
    constexpr int kJoins = 20;
    std::vector<std::thread> handlers;
    for (int i = 0; i < kJoins; ++i) {
        // As a session handler does after each join on the master.
        node_.SetPeer(Loopback(2 + i), "p" + std::to_string(i));
        handlers.emplace_back([this] { PushPeerList(ctx_); });
        std::this_thread::sleep_for(10ms);
    }
    for (std::thread& t : handlers) {
        t.join();
    }
    const std::string newest = BuildPeerListText(node_.PeersCopy());
    const auto lists = recorder_->Lists();
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(kJoins)) << "every participant got a list";
    for (const auto& [addr, received] : lists) {
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), newest) << AddrToDotted(addr) << " did not end with the newest";
        for (std::size_t k = 1; k < received.size(); ++k) {
            EXPECT_LT(ParsePeerList(received[k - 1]).size(), ParsePeerList(received[k]).size())
                << AddrToDotted(addr) << " got its lists out of order";
        }
    }
    // The first participant is in every round. One round per join would be 20; pausing
    // between rounds leaves a handful, fewer still on a slow machine.
    EXPECT_LE(lists.at(Loopback(2)).size(), 5u);
}

TEST_F(PushPacingTest, FirstRequestAfterAQuietTimeGoesAtOnceAndAStopEndsAWaitingOne) {
    ctx_.timings.pushPause = 60s;
    node_.SetPeer(Loopback(2), "p");
    const auto start = std::chrono::steady_clock::now();
    PushPeerList(ctx_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the first push waited";
    EXPECT_EQ(recorder_->Lists().at(Loopback(2)).size(), 1u);

    // The next one waits for the pause; a stop ends the wait without a push.
    node_.SetPeer(Loopback(3), "q");
    std::thread waiting([this] { PushPeerList(ctx_); });
    std::this_thread::sleep_for(100ms);
    ctx_.stop.Raise();
    const auto stopped = std::chrono::steady_clock::now();
    waiting.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
    EXPECT_EQ(recorder_->Lists().size(), 1u);
    EXPECT_EQ(recorder_->Lists().at(Loopback(2)).size(), 1u);
}

}  // namespace
}  // namespace zorva
