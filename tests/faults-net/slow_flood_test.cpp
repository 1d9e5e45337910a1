// One host holds thousands of slow connections to a node (a "textmes" packet for an 8 KiB
// body, then one byte a second, each made again when the node drops it). The node's
// exchanges with every other host must go on as before: "getusername" answered within a
// second, a message delivered and reported delivered.

#include <sys/socket.h>

#include <algorithm>
#include <thread>

#include "tests/faults-net/FaultHarness.h"
#include "tests/faults-net/SlowFlood.h"
#include "tests/net/CircleSteps.h"

namespace zorva::faulttest {
namespace {

using nettest::Measure;
using nettest::SecondsSince;

class SlowFloodTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

// Seconds until the node's 128-byte answer to "getusername" was in; nothing when it did
// not come whole within `limit`.
std::optional<double> AskUserName(const Host& from, const Host& node, milliseconds limit) {
    const auto start = Clock::now();
    nettest::Fd fd = from.Connect(node, 8888, limit);
    if (!fd.valid()) return std::nullopt;
    nettest::SendAll(fd.get(),
                     nettest::HandLaidPacket(from.addr(), from.mask(), "none", "getusername", 0));
    const auto left = limit - std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (nettest::ReadUpTo(fd.get(), 128, std::max(left, milliseconds(1))).size() != 128) {
        return std::nullopt;
    }
    return SecondsSince(start);
}

TEST_F(SlowFloodTest, LongOtherHostsAreServedWhileOneHostHoldsThousandsOfSlowConnections) {
    Host& node = net->AddHost(10);
    Host& asker = net->AddHost(20, "asker");
    Host& flooder = net->AddHost(200);
    ASSERT_TRUE(nettest::StartInTurn({&node}));

    SlowFlood flood(flooder.ns(), flooder.addr(), flooder.mask(), node.addr(), {});
    ASSERT_TRUE(flood.WaitStarted(seconds(30)));
    std::this_thread::sleep_for(seconds(3));  // the node has taken what it takes

    constexpr int kAsks = 30;
    std::vector<double> times;
    int answered = 0;
    nettest::RunResult sent;
    for (int i = 0; i < kAsks; ++i) {
        if (i == kAsks / 2) {
            sent = asker.Send({&node}, "a message during the flood", seconds(60));
        }
        const auto t = AskUserName(asker, node, seconds(5));
        if (t) {
            ++answered;
            times.push_back(*t);
        }
        EXPECT_TRUE(t && *t < 1.0)
            << "ask " << i << ": " << (t ? std::to_string(*t) + " s" : "no answer in 5 s");
        std::this_thread::sleep_for(milliseconds(500));
    }
    const int made = flood.made();
    const int refused = flood.refused();
    const int dropped = flood.dropped();
    const int held = flood.open();
    flood.Stop();

    std::sort(times.begin(), times.end());
    const auto at = [&](double p) {
        return times.empty() ? -1.0
                             : times[std::min(times.size() - 1,
                                              static_cast<std::size_t>(p * double(times.size())))];
    };
    Measure("getusername answered during the flood",
            std::to_string(answered) + " of " + std::to_string(kAsks) + "; median " +
                std::to_string(at(0.5)) + " s, slowest " + std::to_string(at(1.0)) + " s");
    Measure("flood connections made / refused / dropped by the node / open at the end",
            std::to_string(made) + " / " + std::to_string(refused) + " / " +
                std::to_string(dropped) + " / " + std::to_string(held));
    EXPECT_EQ(answered, kAsks);
    EXPECT_EQ(sent.exitCode, 0) << "the message was reported not delivered: " << sent.out
                                << sent.err;
    EXPECT_NE(node.LogBytes().find("a message during the flood<BR>"), std::string::npos)
        << "the message was not logged";
    EXPECT_TRUE(nettest::AnswersProbe(asker, node));
}

}  // namespace
}  // namespace zorva::faulttest
