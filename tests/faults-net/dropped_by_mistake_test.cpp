// A participant whose answers to the master's probe are lost for a moment is dropped from
// the circle. The master tells it with the shortened list, and the participant joins
// again at once: it is back in everybody's list within a second, not after minutes.

#include <thread>

#include "tests/faults-net/FaultHarness.h"
#include "tests/net/CircleSteps.h"

namespace zorva::faulttest {
namespace {

using nettest::Measure;
using nettest::SecondsSince;
using nettest::WaitUntil;

class DroppedByMistakeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        if (auto why = PartitionUnavailable()) GTEST_SKIP() << *why;
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(DroppedByMistakeTest, ParticipantWhoseProbeWentUnansweredIsBackWithinASecond) {
    Host& master = net->AddHost(10);
    Host& participant = net->AddHost(20);
    Host& other = net->AddHost(30);
    ASSERT_TRUE(nettest::StartInTurn({&master, &participant, &other}));
    const std::string everybody = TestNet::ExpectedList({&master, &participant, &other});

    // The master's "ispeer?" no longer reaches the participant: its next sweep drops it.
    UdpPortBlock block(participant, 8888);
    ASSERT_TRUE(block.ok()) << block.error();
    const std::string withoutIt = TestNet::ExpectedList({&master, &other});
    ASSERT_TRUE(WaitUntil(
        [&] {
            return master.PeerListBytes() == withoutIt ||
                   participant.HasEvent("zorva: not in the master's list: joins again");
        },
        seconds(15), milliseconds(2)))
        << "the master never dropped the participant";
    const auto dropped = Clock::now();
    ASSERT_TRUE(block.Lift()) << block.error();
    const bool back =
        WaitUntil([&] { return other.PeerListBytes() == everybody; }, seconds(10), milliseconds(5));
    Measure("dropped participant back in everybody's list after (s)",
            back ? std::to_string(SecondsSince(dropped)) : "more than 10 s");
    ASSERT_TRUE(back) << "the other participant holds:\n" << other.PeerListBytes();
    EXPECT_LT(SecondsSince(dropped), 1.0);
    EXPECT_TRUE(nettest::WaitForLists({&master, &participant, &other},
                                      {&master, &participant, &other}, seconds(5)));
}

}  // namespace
}  // namespace zorva::faulttest
