// The session server's gate, on a loopback listener of its own (an ephemeral port): idle
// and stalled connections cost no handler, whole exchanges pass them, the idle and body
// limits still apply, and the room for connections and for long bodies is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "net/ConnectionGate.h"
#include "net/HandlerPool.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "store/MessageLog.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

std::string Record(const std::string& body, int n = 0) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2003/05/07 11:49:%02d[042]", n % 60);
    return std::string(stamp) + "\n\ntaro\n" + body + "<BR>\n";
}

std::string Header(std::int32_t length) {
    const WireBytes head =
        PacketToWire(FillPacket(0x7F000001u, 0xFF000000u, "none", "textmes", length));
    return std::string(reinterpret_cast<const char*>(head.data()), head.size());
}

std::string Message(const std::string& record) {
    return Header(static_cast<std::int32_t>(record.size() + 1)) + record + std::string(1, '\0');
}

enum class End { Open, Closed, Reset };

// How the other side has ended the connection so far (a reset is reported once).
End EndOf(const Socket& s) {
    char c;
    const ssize_t n = ::recv(s.fd(), &c, 1, MSG_DONTWAIT);
    if (n == 0) return End::Closed;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return End::Reset;
    return End::Open;
}

bool Ended(const Socket& s) {
    return EndOf(s) != End::Open;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class GateTest : public ::testing::Test {
  protected:
    GateTest() : ctx_(node_, folder_.path()) {
        ResetNode(node_);
        ctx_.timings.idleLimit = 1500ms;
        ctx_.timings.bodyLimit = 1500ms;
        folder_.Write("message.txt", "");
        listener_ = Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        EXPECT_EQ(::bind(listener_.fd(), reinterpret_cast<sockaddr*>(&address_), sizeof address_),
                  0);
        EXPECT_EQ(::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&address_), &length),
                  0);
        EXPECT_EQ(::listen(listener_.fd(), 1024), 0);
    }
    ~GateTest() override { StopGate(); }

    // A pool of two handlers behind the gate, as few as the idle connections could hold.
    void StartGate(GateLimits limits = {}) {
        pool_ = std::make_unique<HandlerPool>(ctx_, 2, 8);
        gate_ = std::thread([this, limits] { RunConnectionGate(ctx_, *pool_, listener_, limits); });
    }
    void StopGate() {
        ctx_.stop.Raise();
        if (gate_.joinable()) gate_.join();
        if (pool_) {
            pool_->RequestStop();
            pool_->Join();
            pool_.reset();
        }
    }

    // A connection from 127.0.0.1, or from another loopback address (another host, as far
    // as the gate can tell).
    Socket Connect(const char* from = "127.0.0.1") const {
        Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in source{};
        source.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &source.sin_addr);
        EXPECT_EQ(::bind(s.fd(), reinterpret_cast<const sockaddr*>(&source), sizeof source), 0);
        EXPECT_EQ(::connect(s.fd(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_),
                  0);
        return s;
    }
    // Sends a whole message and waits for the receiver's verdict, as a sender does.
    PeerEnd Deliver(const std::string& message, std::chrono::milliseconds limit = 5s,
                    const char* from = "127.0.0.1") const {
        Socket s = Connect(from);
        if (!SendAll(s, message, DeadlineIn(limit), nullptr)) return PeerEnd::Reset;
        return FinishAndAwaitClose(s, DeadlineIn(limit), nullptr);
    }
    std::size_t Logged() const { return ReadMessageLog(folder_.path()).size(); }

    testing::TempFolder folder_;
    PeerNode node_;
    NodeContext ctx_;
    Socket listener_;
    sockaddr_in address_{};
    std::unique_ptr<HandlerPool> pool_;
    std::thread gate_;
};

TEST_F(GateTest, WholeExchangesPassIdleAndStalledConnections) {
    StartGate();
    std::vector<Socket> idle;
    for (int i = 0; i < 40; ++i) idle.push_back(Connect());
    std::vector<Socket> stalled;
    for (int i = 0; i < 10; ++i) {
        stalled.push_back(Connect());
        ASSERT_TRUE(SendAll(stalled.back(), Header(1001) + "2003/05/07", DeadlineIn(1s), nullptr));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Deliver(Message(Record("through", i))), PeerEnd::Closed);
    }
    EXPECT_EQ(Logged(), 5u);
    // All of that happened while every idle and stalled connection was still waiting.
    for (const Socket& s : idle) EXPECT_FALSE(Ended(s));
    for (const Socket& s : stalled) EXPECT_FALSE(Ended(s));
}

TEST_F(GateTest, IdleAndBodyLimitsStillApply) {
    StartGate();
    Socket silent = Connect();
    Socket halfPacket = Connect();
    ASSERT_TRUE(SendAll(halfPacket, Header(100).substr(0, 20), DeadlineIn(1s), nullptr));
    Socket halfBody = Connect();
    const std::string message = Message(Record("never finished"));
    ASSERT_TRUE(SendAll(halfBody, message.substr(0, message.size() - 5), DeadlineIn(1s), nullptr));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return Ended(silent) && Ended(halfPacket); }, 10s));
    End cut = End::Open;
    EXPECT_TRUE(WaitFor([&] { return (cut = EndOf(halfBody)) != End::Open; }, 10s));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
    EXPECT_EQ(Logged(), 0u);
    EXPECT_EQ(cut, End::Reset) << "the sender of the cut body did not hear it was refused";
}

TEST_F(GateTest, AtTheRoomForConnectionsTheRestWaits) {
    GateLimits limits;
    limits.maxConnections = 3;
    StartGate(limits);
    std::vector<Socket> idle;
    for (int i = 0; i < 3; ++i) idle.push_back(Connect());
    std::this_thread::sleep_for(100ms);  // taken by the gate
    PeerEnd verdict = PeerEnd::Timeout;
    std::thread sender([&] { verdict = Deliver(Message(Record("waited")), 10s); });
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(Logged(), 0u) << "served beyond the room for connections";
    sender.join();  // the idle ones are dropped after their limit; then it is served
    EXPECT_EQ(verdict, PeerEnd::Closed);
    EXPECT_EQ(Logged(), 1u);
    for (const Socket& s : idle) EXPECT_TRUE(Ended(s));
}

TEST_F(GateTest, LongBodiesWaitForRoomShortOnesDoNot) {
    GateLimits limits;
    limits.maxBufferedBytes = 20000;
    ctx_.timings.bodyLimit = 5s;
    StartGate(limits);
    const std::string longMessage = Message(Record(std::string(14000, 'l')));
    // The first long body takes its room and stalls for a while.
    Socket holder = Connect();
    ASSERT_TRUE(SendAll(holder, longMessage.substr(0, 2000), DeadlineIn(1s), nullptr));
    std::this_thread::sleep_for(200ms);
    // A second one, sent whole, finds no room until the first is done.
    PeerEnd second = PeerEnd::Timeout;
    std::thread sender([&] { second = Deliver(longMessage, 10s); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Logged(), 0u);
    // A short one passes at once.
    EXPECT_EQ(Deliver(Message(Record("short"))), PeerEnd::Closed);
    EXPECT_EQ(Logged(), 1u);
    // The first one finishes, then the second gets its room.
    ASSERT_TRUE(SendAll(holder, longMessage.substr(2000), DeadlineIn(1s), nullptr));
    EXPECT_EQ(FinishAndAwaitClose(holder, DeadlineIn(5s), nullptr), PeerEnd::Closed);
    sender.join();
    EXPECT_EQ(second, PeerEnd::Closed);
    const auto records = ReadMessageLog(folder_.path());
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].body, "short<BR>");
    EXPECT_EQ(records[2].body, std::string(14000, 'l') + "<BR>");
}

TEST_F(GateTest, OneHostGetsOnlyItsShareOfTheConnections) {
    GateLimits limits;
    limits.maxConnections = 8;
    limits.maxConnectionsPerSource = 3;
    StartGate(limits);
    std::vector<Socket> flood;
    for (int i = 0; i < 3; ++i) flood.push_back(Connect("127.0.0.1"));
    std::this_thread::sleep_for(100ms);  // taken by the gate
    // The flooding host's next one is refused at once, a message from it too.
    Socket beyond = Connect("127.0.0.1");
    End refused = End::Open;
    EXPECT_TRUE(WaitFor([&] { return (refused = EndOf(beyond)) != End::Open; }, 1s));
    EXPECT_EQ(refused, End::Reset);
    EXPECT_EQ(Deliver(Message(Record("beyond its share")), 5s, "127.0.0.1"), PeerEnd::Reset);
    // Other hosts are served meanwhile, and the held ones are still waiting.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Deliver(Message(Record("other host", i)), 5s, "127.0.0.2"), PeerEnd::Closed);
    }
    EXPECT_EQ(Logged(), 3u);
    for (const Socket& s : flood) EXPECT_FALSE(Ended(s));
    // Once its connections are done, the host has its share again.
    flood.clear();
    EXPECT_TRUE(
        WaitFor([&] { return Deliver(Message(Record("back", 9))) == PeerEnd::Closed; }, 5s));
}

TEST_F(GateTest, OneHostsLongBodiesWaitForItsShareWithoutHoldingUpOthers) {
    GateLimits limits;
    limits.maxBufferedBytes = 60000;
    limits.maxBufferedBytesPerSource = 20000;
    ctx_.timings.bodyLimit = 5s;
    StartGate(limits);
    const std::string longMessage = Message(Record(std::string(14000, 'l')));
    // One host's long body takes its share and stalls.
    Socket holder = Connect("127.0.0.1");
    ASSERT_TRUE(SendAll(holder, longMessage.substr(0, 2000), DeadlineIn(1s), nullptr));
    std::this_thread::sleep_for(200ms);
    // Its second one waits for the share; it arrives first, yet another host's long body
    // behind it in the budget passes.
    PeerEnd second = PeerEnd::Timeout;
    std::thread sender([&] { second = Deliver(longMessage, 10s, "127.0.0.1"); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Deliver(longMessage, 5s, "127.0.0.2"), PeerEnd::Closed);
    EXPECT_EQ(Logged(), 1u);
    // The first one finishes; then the host's second gets its room.
    ASSERT_TRUE(SendAll(holder, longMessage.substr(2000), DeadlineIn(1s), nullptr));
    EXPECT_EQ(FinishAndAwaitClose(holder, DeadlineIn(5s), nullptr), PeerEnd::Closed);
    sender.join();
    EXPECT_EQ(second, PeerEnd::Closed);
    EXPECT_EQ(Logged(), 3u);
}

// The gate leaves a body's last byte for the handler: a node killed while the handler
// waits to log the record resets the sender's connection instead of closing it in order.
TEST_F(GateTest, NodeKilledBeforeLoggingResetsTheSender) {
    const int folderFd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    ASSERT_EQ(::flock(folderFd, LOCK_EX), 0);  // the node's append waits for this
    const pid_t child = ::fork();
    if (child == 0) {
        StartGate();
        ::pause();
        ::_exit(0);
    }
    listener_.Close();  // the child's copy serves
    Socket s = Connect();
    ASSERT_TRUE(SendAll(s, Message(Record("lost")), DeadlineIn(1s), nullptr));
    ::shutdown(s.fd(), SHUT_WR);
    std::this_thread::sleep_for(300ms);  // gathered and handed over; the handler waits
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    char c;
    EXPECT_EQ(::recv(s.fd(), &c, 1, 0), -1) << "the sender saw an orderly close";
    EXPECT_EQ(errno, ECONNRESET);
    EXPECT_EQ(folder_.Read("message.txt"), "");
    ::close(folderFd);
}

// A message that the node cannot log within the log limit after taking the connection
// (here another process keeps the data files) is refused, so the sender, which has
// stopped waiting by then, is right to say it was not delivered; it is not logged later.
TEST_F(GateTest, MessageNotLoggedInTimeIsRefusedNotLoggedLate) {
    ctx_.timings.logLimit = 400ms;
    StartGate();
    const int folderFd = ::open(folder_.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    ASSERT_EQ(::flock(folderFd, LOCK_EX), 0);
    std::thread release([&] {
        std::this_thread::sleep_for(1500ms);
        ::flock(folderFd, LOCK_UN);
    });
    EXPECT_EQ(Deliver(Message(Record("late"))), PeerEnd::Reset);
    release.join();
    ::close(folderFd);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(Logged(), 0u);
    EXPECT_EQ(Deliver(Message(Record("in time"))), PeerEnd::Closed);
    EXPECT_EQ(Logged(), 1u);
}

}  // namespace
}  // namespace zorva
