// A circle of four split into two halves by a bridge filter, then healed. During the
// split each half keeps or elects a master of its own and lists only its own half. After
// the heal the circle must be one again, with one master (the first in table order of the
// two) and every list full, within two master check periods. Under the older election
// (ZORVA_LEGACY_ELECTION=1) nothing merges two masters; that case shows the rule is off.

#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <thread>

#include "tests/faults-net/FaultHarness.h"
#include "tests/net/CircleSteps.h"
#include "tests/net/LiteralPeer.h"

namespace zorva::faulttest {
namespace {

using nettest::Dotted;
using nettest::Measure;
using nettest::SecondsSince;
using nettest::WaitForLists;
using nettest::WaitUntil;

constexpr int kMasterCheck = 10;  // seconds; the peer check is 2

struct SplitCase {
    const char* name;
    int firstOctet;  // the node started first, master before the split
    bool legacy;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class PartitionTest : public ::testing::TestWithParam<SplitCase> {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        if (auto why = PartitionUnavailable()) GTEST_SKIP() << *why;
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

// The masters that answer "master?" from an observer: every master on its side.
std::vector<std::uint32_t> Masters(const Host& observer) {
    return nettest::MastersAnswering(observer, milliseconds(1200));
}

TEST_P(PartitionTest, LongHalvesKeepOrElectAMasterAndTheHealedCircleHasOne) {
    const SplitCase& c = GetParam();
    Host& a1 = net->AddHost(10);
    Host& a2 = net->AddHost(20);
    Host& seeA = net->AddHost(15);  // observers without a node, one on each side
    Host& b1 = net->AddHost(30);
    Host& b2 = net->AddHost(40);
    Host& seeB = net->AddHost(35);
    std::vector<Host*> halfA{&a1, &a2};
    std::vector<Host*> halfB{&b1, &b2};
    std::vector<Host*> all{&a1, &a2, &b1, &b2};
    nettest::Env env{{"ZORVA_MASTER_CHECK_SECONDS", std::to_string(kMasterCheck)}};
    if (c.legacy) env.push_back({"ZORVA_LEGACY_ELECTION", "1"});

    // One after the other, so that the watchdogs' checks do not fall together.
    std::vector<Host*> order = all;
    std::stable_partition(order.begin(), order.end(),
                          [&](Host* h) { return (h->addr() & 0xFFu) == unsigned(c.firstOctet); });
    std::vector<const Host*> started;
    for (Host* h : order) {
        h->StartNode(env);
        started.push_back(h);
        ASSERT_TRUE(WaitForLists({h}, started, seconds(20)));
        std::this_thread::sleep_for(milliseconds(2500));
    }
    ASSERT_TRUE(WaitForLists(all, nettest::Const(all), seconds(20)));
    ASSERT_EQ(Masters(seeA), std::vector<std::uint32_t>{order[0]->addr()});

    Partition split(*net, {&a1, &a2, &seeA}, {&b1, &b2, &seeB});
    ASSERT_TRUE(split.ok()) << split.error();
    auto start = Clock::now();
    // A follower's check (10 s), its 3 s probe and 1 s search; the master's sweep (2 s)
    // with a 2 s probe for each participant that is gone.
    const bool halvesSettled = WaitUntil(
        [&] {
            return WaitForLists(halfA, nettest::Const(halfA), milliseconds(1)) &&
                   WaitForLists(halfB, nettest::Const(halfB), milliseconds(1)) &&
                   Masters(seeA).size() == 1 && Masters(seeB).size() == 1;
        },
        seconds(6 * kMasterCheck), milliseconds(200));
    const std::vector<std::uint32_t> masterA = Masters(seeA);
    const std::vector<std::uint32_t> masterB = Masters(seeB);
    ASSERT_TRUE(halvesSettled)
        << "masters seen on side A: " << masterA.size() << ", on side B: " << masterB.size() << "\n"
        << WaitForLists(halfA, nettest::Const(halfA), milliseconds(1)).message()
        << WaitForLists(halfB, nettest::Const(halfB), milliseconds(1)).message();
    Measure(std::string(c.name) + ": each half with one master and its own list after (s)",
            std::to_string(SecondsSince(start)));
    auto isIn = [](const std::vector<Host*>& half, std::uint32_t addr) {
        return std::any_of(half.begin(), half.end(), [&](Host* h) { return h->addr() == addr; });
    };
    ASSERT_TRUE(isIn(halfA, masterA[0])) << Dotted(masterA[0]);
    ASSERT_TRUE(isIn(halfB, masterB[0])) << Dotted(masterB[0]);

    ASSERT_TRUE(split.Heal()) << split.error();
    start = Clock::now();
    if (c.legacy) {
        // Nothing merges them: two periods later both halves still have their masters.
        std::this_thread::sleep_for(seconds(2 * kMasterCheck + 2));
        std::vector<std::uint32_t> both = masterA;
        both.push_back(masterB[0]);
        std::sort(both.begin(), both.end());
        EXPECT_EQ(Masters(seeA), both);
        return;
    }
    // The survivor is the first of the two masters in table order (both in 10.x here).
    const std::uint32_t survivor = std::min(masterA[0], masterB[0]);
    const bool merged = WaitUntil(
        [&] {
            return WaitForLists(all, nettest::Const(all), milliseconds(1)) &&
                   Masters(seeA) == std::vector<std::uint32_t>{survivor};
        },
        seconds(4 * kMasterCheck), milliseconds(200));
    const double took = SecondsSince(start);
    ASSERT_TRUE(merged) << "masters now: " << Masters(seeA).size() << "\n"
                        << WaitForLists(all, nettest::Const(all), milliseconds(1)).message();
    Measure(std::string(c.name) + ": one master and full lists after the heal (s)",
            std::to_string(took));
    EXPECT_LE(took, 2.0 * kMasterCheck) << "more than two master check periods";
    for (Host* h : all) {
        EXPECT_EQ(h->LastRole(), h->addr() == survivor ? "master" : "follower " + Dotted(survivor))
            << h->label();
    }
    // And it stays one circle over the next checks.
    std::this_thread::sleep_for(seconds(kMasterCheck + 2));
    EXPECT_EQ(Masters(seeB), std::vector<std::uint32_t>{survivor});
    EXPECT_TRUE(WaitForLists(all, nettest::Const(all), seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(Splits, PartitionTest,
                         ::testing::Values(SplitCase{"master in the first half", 10, false},
                                           SplitCase{"master in the second half", 40, false},
                                           SplitCase{"older election", 10, true}),
                         [](const auto& p) {
                             std::string name;
                             for (const char* ch = p.param.name; *ch != '\0'; ++ch) {
                                 if (std::isalnum(static_cast<unsigned char>(*ch))) name += *ch;
                             }
                             return name;
                         });

// The merge in a mixed circle: A alone on one side, master of itself; B, a node of ours,
// master of itself and of C, an older peer, on the other. B comes after A in table order.
// An older peer checks its master with "ismaster?", which every instance answers: were B to
// give way to A in silence, C would follow B for good and no list would name it. After the
// heal every node must be in the list of the master it follows, one master for all.
struct MixedCase {
    const char* name;
    bool olderA;  // A is an older peer (else a node of ours)
};

void PrintTo(const MixedCase& c, std::ostream* out) {
    *out << c.name;
}

class MixedPartitionTest : public ::testing::TestWithParam<MixedCase> {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        if (auto why = PartitionUnavailable()) GTEST_SKIP() << *why;
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

constexpr int kMixedMasterCheck = 8;  // seconds; the peer check is 2

TEST_P(MixedPartitionTest, LongNoFollowerIsLeftOutAfterTheHeal) {
    const MixedCase& c = GetParam();
    Host& a = net->AddHost(10);
    Host& b = net->AddHost(20);
    Host& c30 = net->AddHost(30);
    Host& seeA = net->AddHost(15);
    Host& seeB = net->AddHost(35);
    const nettest::Env env{{"ZORVA_MASTER_CHECK_SECONDS", std::to_string(kMixedMasterCheck)},
                           {"ZORVA_PEER_CHECK_SECONDS", "2"}};
    const nettest::LiteralPeer::Options older{"", kMixedMasterCheck, 2};
    auto olderOptions = [&](const Host& h) {
        auto o = older;
        o.userName = h.userName();
        return o;
    };
    std::unique_ptr<nettest::LiteralPeer> literalA;
    nettest::LiteralPeer literalC(c30, olderOptions(c30));

    Partition split(*net, {&a, &seeA}, {&b, &c30, &seeB});
    ASSERT_TRUE(split.ok()) << split.error();
    if (c.olderA) {
        literalA = std::make_unique<nettest::LiteralPeer>(a, olderOptions(a));
        literalA->Start();
    } else {
        a.StartNode(env);
    }
    ASSERT_TRUE(WaitForLists({&a}, {&a}));
    b.StartNode(env);
    ASSERT_TRUE(WaitForLists({&b}, {&b}));
    literalC.Start();
    ASSERT_TRUE(WaitForLists({&b, &c30}, {&b, &c30}));
    ASSERT_EQ(literalC.Master(), b.addr());
    ASSERT_EQ(Masters(seeA), std::vector<std::uint32_t>{a.addr()});
    ASSERT_EQ(Masters(seeB), std::vector<std::uint32_t>{b.addr()});

    ASSERT_TRUE(split.Heal()) << split.error();
    const auto start = Clock::now();
    std::vector<Host*> all{&a, &b, &c30};
    const bool merged = WaitUntil(
        [&] {
            return WaitForLists(all, nettest::Const(all), milliseconds(1)) &&
                   Masters(seeA).size() == 1;
        },
        seconds(4 * kMixedMasterCheck), milliseconds(200));
    const double took = SecondsSince(start);
    ASSERT_TRUE(merged) << "masters now: " << Masters(seeA).size() << "\n"
                        << WaitForLists(all, nettest::Const(all), milliseconds(1)).message();
    Measure(std::string(c.name) + ": every node in its master's list after the heal (s)",
            std::to_string(took));
    // A master that never announces itself gets one period to do so: at worst the heal
    // comes just after B's look, and B announces at the end of its second look.
    EXPECT_LE(took, 2.0 * kMixedMasterCheck + 3) << "more than two master check periods";
    // One master for all: B when A is an older peer (it never settles masters itself, so
    // B announces and A follows), A when it is ours (it comes first and announces).
    const std::uint32_t survivor = c.olderA ? b.addr() : a.addr();
    EXPECT_EQ(Masters(seeB), std::vector<std::uint32_t>{survivor});
    EXPECT_EQ(literalC.Master(), survivor);
    if (literalA) {
        EXPECT_EQ(literalA->Master(), survivor);
    }
    EXPECT_EQ(b.LastRole(), c.olderA ? "master" : "follower " + Dotted(survivor));
    // And it stays one circle over the next checks.
    std::this_thread::sleep_for(seconds(kMixedMasterCheck + 2));
    EXPECT_EQ(Masters(seeA), std::vector<std::uint32_t>{survivor});
    EXPECT_TRUE(WaitForLists(all, nettest::Const(all), seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(Mixed, MixedPartitionTest,
                         ::testing::Values(MixedCase{"older master A", true},
                                           MixedCase{"our master A", false}),
                         [](const auto& p) {
                             return std::string(p.param.olderA ? "OlderA" : "OurA");
                         });

}  // namespace
}  // namespace zorva::faulttest
