// The master's participant list pushes: a burst of requests folded into few rounds, the
// newest table always last, each recipient's lists in the order the table grew, a first
// request after a quiet time that goes at once, and a participant that takes its list and
// never closes, which must hold up nobody else. The recipients are loopback addresses
// 127.0.0.x of the test's own namespace, all served by one recording session port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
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

// Accepts on port 8888 and notes, per destination address, every list text received and
// when it came. Connections to a stalled address are read but never closed until Release.
class ListRecorder {
  public:
    explicit ListRecorder(std::set<std::uint32_t> stalled = {})
        : stalled_(std::move(stalled)), listener_(OpenTcpListener(kRequestPort, nullptr)) {
        thread_ = std::thread([this] { Run(); });
    }
    ~ListRecorder() {
        stop_.Raise();
        thread_.join();
    }
    bool ok() const { return listener_.valid(); }

    struct Received {
        std::string text;
        std::chrono::steady_clock::time_point at;
    };
    std::map<std::uint32_t, std::vector<Received>> History() {
        std::lock_guard lock(mutex_);
        return lists_;
    }
    std::map<std::uint32_t, std::vector<std::string>> Lists() {
        std::map<std::uint32_t, std::vector<std::string>> texts;
        for (const auto& [addr, received] : History()) {
            for (const auto& r : received) {
                texts[addr].push_back(r.text);
            }
        }
        return texts;
    }
    // When `addr` received `text`, if it did.
    std::optional<std::chrono::steady_clock::time_point> ReceivedAt(std::uint32_t addr,
                                                                    const std::string& text) {
        const auto history = History();
        const auto found = history.find(addr);
        if (found == history.end()) {
            return std::nullopt;
        }
        for (const auto& r : found->second) {
            if (r.text == text) {
                return r.at;
            }
        }
        return std::nullopt;
    }
    // Closes the stalled connections held so far, and every later one at once.
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        held_.clear();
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
            const std::uint32_t to = ntohl(local.sin_addr.s_addr);
            std::string bytes = ReadMessage(c);
            if (bytes.size() < kWirePacketSize) {
                continue;
            }
            const WirePacket packet =
                PacketFromWire(reinterpret_cast<const unsigned char*>(bytes.data()));
            std::string text = bytes.substr(kWirePacketSize);
            text = text.substr(0, text.find('\0'));
            std::lock_guard lock(mutex_);
            if (FieldText(packet.szCommand) == cmd::kNewList) {
                lists_[to].push_back({text, std::chrono::steady_clock::now()});
            }
            if (stalled_.count(to) != 0 && !released_) {
                held_.push_back(std::move(c));  // taken, and never closed
            }
        }  // closing the connection tells the pusher that the list was taken
    }
    // The packet and the body it announces (the pusher sends no more, and a stalled
    // recipient must not wait for the sender's end).
    std::string ReadMessage(const Socket& c) {
        std::string bytes(kWirePacketSize, '\0');
        bytes.resize(ReceiveAll(c, bytes.data(), bytes.size(), DeadlineIn(5s), &stop_));
        if (bytes.size() < kWirePacketSize) {
            return bytes;
        }
        const WirePacket packet =
            PacketFromWire(reinterpret_cast<const unsigned char*>(bytes.data()));
        if (packet.nPayloadLength <= 0 || packet.nPayloadLength > (1 << 20)) {
            return bytes;
        }
        std::string body(static_cast<std::size_t>(packet.nPayloadLength), '\0');
        body.resize(ReceiveAll(c, body.data(), body.size(), DeadlineIn(5s), &stop_));
        return bytes + body;
    }

    std::set<std::uint32_t> stalled_;
    Socket listener_;
    StopSignal stop_;
    std::mutex mutex_;
    std::map<std::uint32_t, std::vector<Received>> lists_;
    std::vector<Socket> held_;
    bool released_ = false;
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

    bool WaitUntilReceived(std::uint32_t addr, const std::string& text,
                           std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!recorder_->ReceivedAt(addr, text)) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    testing::TempFolder folder_;
    PeerNode node_;
    NodeContext ctx_;
    std::unique_ptr<ListRecorder> recorder_;
};

// Every participant ended with the newest table, and each got its lists in the order the
// table grew.
void ExpectNewestLastAndInOrder(const std::map<std::uint32_t, std::vector<std::string>>& lists,
                                const std::string& newest) {
    for (const auto& [addr, received] : lists) {
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), newest) << AddrToDotted(addr) << " did not end with the newest";
        for (std::size_t k = 1; k < received.size(); ++k) {
            EXPECT_LT(ParsePeerList(received[k - 1]).size(), ParsePeerList(received[k]).size())
                << AddrToDotted(addr) << " got its lists out of order";
        }
    }
}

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
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
    const auto lists = recorder_->Lists();
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(kJoins)) << "every participant got a list";
    ExpectNewestLastAndInOrder(lists, BuildPeerListText(node_.PeersCopy()));
    // The first participant is in every round. One round per join would be 20; pausing
    // between rounds leaves a handful, fewer still on a slow machine.
    EXPECT_LE(lists.at(Loopback(2)).size(), 5u);
}

TEST_F(PushPacingTest, RequestsRacingWithRoundsAreNeverLost) {
    // No pause: rounds follow each other as fast as they go, so requests keep landing
    // while a round is being taken or has just ended.
    ctx_.timings.pushPause = 0ms;
    for (int i = 0; i < 4; ++i) {
        node_.SetPeer(Loopback(2 + i), "p");
    }
    std::vector<std::thread> handlers;
    for (int t = 0; t < 4; ++t) {
        handlers.emplace_back([this, t] {
            for (int k = 0; k < 50; ++k) {
                node_.SetPeer(Loopback(2 + t), "p" + std::to_string(k));
                PushPeerList(ctx_);
            }
        });
    }
    for (std::thread& t : handlers) {
        t.join();
    }
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
    const std::string newest = BuildPeerListText(node_.PeersCopy());
    for (const auto& [addr, received] : recorder_->Lists()) {
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received.back(), newest) << AddrToDotted(addr) << " missed the last change";
    }
}

TEST_F(PushPacingTest, FirstRequestAfterAQuietTimeGoesAtOnceAndAStopEndsAWaitingOne) {
    ctx_.timings.pushPause = 60s;
    node_.SetPeer(Loopback(2), "p");
    const auto start = std::chrono::steady_clock::now();
    PushPeerList(ctx_);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the request waited";
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s) << "the first push waited";
    EXPECT_EQ(recorder_->Lists().at(Loopback(2)).size(), 1u);

    // The next one waits for the pause; a stop ends the wait without a push.
    node_.SetPeer(Loopback(3), "q");
    PushPeerList(ctx_);
    EXPECT_FALSE(ctx_.pusher.WaitIdle(DeadlineIn(100ms))) << "the second round did not wait";
    ctx_.stop.Raise();
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 30s);
    EXPECT_EQ(recorder_->Lists().size(), 1u);
    EXPECT_EQ(recorder_->Lists().at(Loopback(2)).size(), 1u);
}

// Right after the node's own announcement the whole segment joins within a moment: the
// first round waits for the joins to stop coming, so that all of them are in it. Without
// the wait the first join would go alone and the rest a whole push pause later.
TEST_F(PushPacingTest, JoinBurstAfterOwnAnnouncementGoesOutInOneRound) {
    ctx_.timings.pushPause = 60s;  // a second round would come long after the test
    ctx_.timings.joinQuiet = 300ms;
    ctx_.timings.joinGatherLimit = 20s;
    ctx_.pusher.ExpectJoinBurst();
    constexpr int kJoins = 20;
    for (int i = 0; i < kJoins; ++i) {
        node_.SetPeer(Loopback(2 + i), "p" + std::to_string(i));
        PushPeerList(ctx_);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(10s))) << "the burst was not pushed at once";
    const std::string all = BuildPeerListText(node_.PeersCopy());
    const auto lists = recorder_->Lists();
    ASSERT_EQ(lists.size(), static_cast<std::size_t>(kJoins));
    for (const auto& [addr, received] : lists) {
        EXPECT_EQ(received, std::vector<std::string>{all}) << AddrToDotted(addr);
    }
}

// The wait for a burst is bounded: by its limit when the joins never stop, and by the span
// after the announcement, after which a lone join goes at once again.
TEST_F(PushPacingTest, WaitForAJoinBurstEndsWithItsLimit) {
    ctx_.timings.pushPause = 60s;
    ctx_.timings.joinQuiet = 200ms;
    ctx_.timings.joinGatherLimit = 300ms;
    ctx_.pusher.ExpectJoinBurst();
    const auto start = std::chrono::steady_clock::now();
    int joined = 0;
    // Joins every 20 ms for 3 s: never quiet for 200 ms.
    while (std::chrono::steady_clock::now() - start < 3s &&
           !recorder_->History().count(Loopback(2))) {
        node_.SetPeer(Loopback(2 + joined % 50), "p" + std::to_string(joined));
        ++joined;
        PushPeerList(ctx_);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(recorder_->History().count(Loopback(2)) != 0)
        << "the round waited as long as the joins kept coming";

    ctx_.stop.Raise();  // ends the paused second round
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
}

TEST_F(PushPacingTest, JoinAfterTheBurstSpanGoesAtOnce) {
    ctx_.timings.joinBurstSpan = 100ms;
    ctx_.timings.joinQuiet = 60s;
    ctx_.timings.joinGatherLimit = 60s;
    ctx_.pusher.ExpectJoinBurst();
    std::this_thread::sleep_for(300ms);  // nobody joined: the announcement is past
    node_.SetPeer(Loopback(2), "late");
    PushPeerList(ctx_);
    EXPECT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(20s))) << "a lone join waited for a burst";
}

TEST(PushPauseTest, GrowsWithTheRoundWithinItsBounds) {
    NetTimings timings;
    timings.pushPause = 500ms;
    timings.pushPausePerList = 8ms;
    timings.pushPauseMax = 1200ms;
    const struct {
        std::size_t lists;
        std::chrono::milliseconds pause;
    } cases[] = {{0, 500ms},   {1, 500ms},    {62, 500ms},   {63, 504ms},
                 {100, 800ms}, {150, 1200ms}, {250, 1200ms}, {100000, 1200ms}};
    for (const auto& c : cases) {
        EXPECT_EQ(PushPauseAfter(timings, c.lists), c.pause) << c.lists << " lists";
    }
    timings.pushPauseMax = 100ms;  // below the least pause: the least pause holds
    EXPECT_EQ(PushPauseAfter(timings, 1000), 500ms);
}

// The pause after a round of 20 lists at 25 ms a list is half a second, whatever the least
// pause: the next round never comes before it (the first round began after the request).
TEST_F(PushPacingTest, PauseAfterALargeRoundIsInProportionToIt) {
    ctx_.timings.pushPause = 50ms;
    ctx_.timings.pushPausePerList = 25ms;
    ctx_.timings.pushPauseMax = 10s;
    for (int i = 0; i < 20; ++i) {
        node_.SetPeer(Loopback(2 + i), "p" + std::to_string(i));
    }
    const auto requested = std::chrono::steady_clock::now();
    PushPeerList(ctx_);
    const std::string first = BuildPeerListText(node_.PeersCopy());
    ASSERT_TRUE(WaitUntilReceived(Loopback(2), first, 10s));
    node_.SetPeer(Loopback(30), "late");
    PushPeerList(ctx_);
    const std::string second = BuildPeerListText(node_.PeersCopy());
    ASSERT_TRUE(WaitUntilReceived(Loopback(2), second, 10s));
    const auto gap = *recorder_->ReceivedAt(Loopback(2), second) - requested;
    EXPECT_GE(gap, 500ms) << "the second round came " << std::chrono::duration<double>(gap).count()
                          << " s after the first";
}

// A participant that takes its list and never closes (it answers the master's probes, so
// it stays in the table) must not hold up the list of anybody else.
TEST_F(PushPacingTest, ParticipantThatNeverClosesHoldsUpOnlyItsOwnLists) {
    const std::uint32_t stalled = Loopback(2);  // first in table order
    const std::uint32_t real = Loopback(3);
    recorder_.reset();
    recorder_ = std::make_unique<ListRecorder>(std::set<std::uint32_t>{stalled});
    ASSERT_TRUE(recorder_->ok());

    node_.SetPeer(stalled, "stalled");
    node_.SetPeer(real, "real");
    PushPeerList(ctx_);
    const std::string first = BuildPeerListText(node_.PeersCopy());
    ASSERT_TRUE(WaitUntilReceived(real, first, 5s)) << "the real participant got no list ";

    // A third host joins while the stalled one still holds its first list.
    node_.SetPeer(Loopback(4), "third");
    const auto joined = std::chrono::steady_clock::now();
    PushPeerList(ctx_);
    const std::string newest = BuildPeerListText(node_.PeersCopy());
    ASSERT_TRUE(WaitUntilReceived(real, newest, 30s)) << "the join never reached the real one";
    const auto took = *recorder_->ReceivedAt(real, newest) - joined;
    EXPECT_LT(took, 1s) << "the join reached the real participant after "
                        << std::chrono::duration<double>(took).count() << " s";
    EXPECT_TRUE(WaitUntilReceived(Loopback(4), newest, 1s));

    // Once the stalled one closes, it gets the newest list too, after its first one.
    recorder_->Release();
    ASSERT_TRUE(ctx_.pusher.WaitIdle(DeadlineIn(30s)));
    ExpectNewestLastAndInOrder(recorder_->Lists(), newest);
    EXPECT_EQ(recorder_->Lists().at(stalled).front(), first);
}
}  // namespace
}  // namespace zorva
