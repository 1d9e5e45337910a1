// One node in process, in a network namespace of the test's own: a search that runs while
// the node has just become master must not demote it, and a receiver that takes a message
// but never closes the connection has not been delivered to.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "TestFolder.h"
#include "app/MessageBox.h"
#include "app/Settings.h"
#include "net-unit/OwnNamespace.h"
#include "net/AddressText.h"
#include "net/LocalNode.h"
#include "net/MasterSearch.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n";

class NodeFaultTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_OWN_NAMESPACE();
        InitSettingsPath(folder_.path());
        ASSERT_FALSE(WriteSettingString("username", "taro"));
        SetMessageBoxHandler([](std::string_view, std::string_view) {});
        NodeOptions options;
        options.dir = folder_.path();
        options.masterCheckSeconds = 3600;  // the test runs the checks itself
        options.peerCheckSeconds = 3600;
        node_ = std::make_unique<LocalNode>(options);
        node_->SetEventHandler([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }
    void TearDown() override {
        node_.reset();
        SetMessageBoxHandler({});
        InitSettingsPath();
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::uint32_t Own() const { return DottedToAddr(netunit::kOwnAddress); }

    testing::TempFolder folder_;
    std::unique_ptr<LocalNode> node_;
    std::mutex mutex_;
    std::vector<std::string> events_;
};

// The master check of a follower may still be searching when its own announcement (from
// the check before) has made it master: its own responder then answers the search.
TEST_F(NodeFaultTest, SearchThatHearsItsOwnAnswerLeavesTheNodeMaster) {
    node_->BringUp();
    PeerNode& n = node_->node();
    ASSERT_EQ(n.bMaster, 1);
    const std::size_t before = Events().size();
    EXPECT_FALSE(FindMaster(node_->context()));
    EXPECT_EQ(n.bMaster, 1) << "the node took its own answer for another master";
    EXPECT_EQ(n.dwMasterAddr, Own());
    const auto events = Events();
    EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<long>(before), events.end()),
              std::vector<std::string>{});
}

// Something answers the probe and takes the message over TCP, but never closes: the send
// must not count as delivered once the send limit has passed.
TEST_F(NodeFaultTest, ReceiverThatNeverClosesHasNotTakenTheMessage) {
    node_->LoadIdentity();
    node_->context().timings.sendLimit = 1500ms;
    Socket udp = OpenUdpSocket();
    ASSERT_TRUE(BindAnyAddress(udp, kRequestPort));
    Socket tcp = OpenTcpListener(kRequestPort, nullptr);
    ASSERT_TRUE(tcp.valid());
    std::atomic<bool> done{false};
    std::vector<Socket> taken;
    std::thread server([&] {
        while (!done) {
            if (WaitReadable(udp.fd(), DeadlineIn(20ms), nullptr) == WaitResult::Ready) {
                WireBytes in{};
                std::uint32_t from = 0;
                if (ReceiveDatagram(udp, in.data(), in.size(), &from) == 64) {
                    const WireBytes yes = PacketToWire(FillPacket(0, 0, "none", "yesiam", 0));
                    Socket s = OpenUdpSocket();
                    SendDatagram(s, from, kProbeReplyPort, yes.data(), yes.size());
                }
            }
            std::uint32_t client = 0;
            if (Socket c = AcceptConnection(tcp, &client)) {
                taken.push_back(std::move(c));  // held open and never read to its end
            }
        }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(node_->SendTextMessage(Own(), kRecord), 1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1400ms);
    done = true;
    server.join();
    EXPECT_EQ(taken.size(), 1u);
}

}  // namespace
}  // namespace zorva
