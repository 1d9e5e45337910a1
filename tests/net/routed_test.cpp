// One circle across two segments joined by a router: nodes on the second segment name a
// follower of the first in "peers" and join the first segment's master through it; the
// master's list, sweeps and master checks cross the router; with nothing listed the
// second segment keeps a circle of its own.

#include <fstream>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

// Zorva.ini with the user name and a "peers" key.
void WritePeersKey(const Host& host, const std::string& peers) {
    std::ofstream(host.dir() / "Zorva.ini", std::ios::binary)
        << "[Zorva]\r\nusername=" << host.userName() << "\r\npeers=" << peers << "\r\n";
}

// Every host's last role event names `master`: "master" on it, "follower <master>" on the
// others.
::testing::AssertionResult AllFollow(const std::vector<Host*>& hosts, const Host& master) {
    for (const Host* h : hosts) {
        const std::string want = h == &master ? "master" : "follower " + master.dotted();
        if (h->LastRole() != want) {
            return ::testing::AssertionFailure()
                   << h->label() << " is '" << h->LastRole() << "', not '" << want << "'";
        }
    }
    return ::testing::AssertionSuccess();
}

// The one host all others follow, when there is exactly one.
Host* OneMaster(const std::vector<Host*>& hosts) {
    Host* master = nullptr;
    for (Host* h : hosts) {
        if (h->LastRole() == "master") {
            if (master != nullptr) return nullptr;
            master = h;
        }
    }
    return master != nullptr && AllFollow(hosts, *master) ? master : nullptr;
}

// A unicast "master?" from `from` to `to`; the answer `to` sends back to port 9888, if any.
std::optional<SeenPacket> AskForMasterByUnicast(const Host& from, const Host& to) {
    UdpEndpoint answers = from.Udp(9888);
    UdpEndpoint ask = from.Udp();
    EXPECT_TRUE(answers.ok() && ask.ok());
    ask.SendTo(to.addr(), 8888, HandLaidPacket(from.addr(), from.mask(), "none", "master?", 0));
    const auto end = Clock::now() + milliseconds(1500);
    while (Clock::now() < end) {
        const auto d =
            answers.Receive(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
        if (!d) break;
        if (d->from == to.addr()) {
            EXPECT_EQ(d->bytes.size(), 64u);
            return ParseSeenPacket(d->bytes);
        }
    }
    return std::nullopt;
}

class RoutedCircleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
        net->AddRoutedSegment();
        a1 = &net->AddHost(1, "alpha");
        a2 = &net->AddHost(2, "bravo");
        b1 = &net->AddHost(1, "charlie", 1);
        b2 = &net->AddHost(2, "delta", 1);
        all = {a1, a2, b1, b2};
        // Observers without a node, one on each segment.
        watchA = &net->AddHost(9, "watch");
        watchB = &net->AddHost(9, "watch", 1);
    }

    // The first segment's circle, then the second segment's nodes with only a2 listed
    // (one in the settings file, one for the run); returns the seconds until all four
    // lists were whole.
    double StartAcrossTheRouter() {
        EXPECT_TRUE(StartInTurn({a1, a2}));
        WritePeersKey(*b1, a2->dotted());
        const auto start = Clock::now();
        b1->StartNode();
        b2->StartNode({{"ZORVA_PEERS", " , " + a2->dotted() + " "}});
        EXPECT_TRUE(WaitForLists(all, Const(all), seconds(10)));
        return SecondsSince(start);
    }

    std::unique_ptr<TestNet> net;
    Host* a1 = nullptr;
    Host* a2 = nullptr;
    Host* b1 = nullptr;
    Host* b2 = nullptr;
    Host* watchA = nullptr;
    Host* watchB = nullptr;
    std::vector<Host*> all;
};

TEST_F(RoutedCircleTest, SecondSegmentJoinsThroughAListedFollower) {
    Measure("all four lists whole after the second segment started (s)",
            std::to_string(StartAcrossTheRouter()));
    EXPECT_TRUE(AllFollow(all, *a1));
    // Only the first segment has a master; nobody answers a broadcast on the second.
    EXPECT_EQ(MastersAnswering(*watchA), std::vector<std::uint32_t>{a1->addr()});
    EXPECT_TRUE(MastersAnswering(*watchB).empty());

    // Messages cross the router both ways.
    RunResult out = b2->Send({a1}, "from the second segment");
    EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_NE(a1->LogBytes().find("from the second segment"), std::string::npos);
    out = a2->Send({b1}, "to the second segment");
    EXPECT_EQ(out.exitCode, 0) << out.out << out.err;
    EXPECT_NE(b1->LogBytes().find("to the second segment"), std::string::npos);

    // The master's sweep crosses the router: a node stopped on either side leaves every
    // list, the listed follower too.
    ASSERT_EQ(b2->StopNode(), 0);
    EXPECT_TRUE(WaitForLists({a1, a2, b1}, {a1, a2, b1}, seconds(15)));
    ASSERT_EQ(a2->StopNode(), 0);
    EXPECT_TRUE(WaitForLists({a1, b1}, {a1, b1}, seconds(15)));
    EXPECT_TRUE(AllFollow({a1, b1}, *a1));
}

// The answers the circle gives to a unicast "master?", byte for byte: a follower points an
// asker on another segment (or any asker, while its own master is on another segment) to
// its master with the master's address in the sender field; on a plain segment only the
// master answers, as always.
TEST_F(RoutedCircleTest, FollowersPointOnlyUnicastAskersAcrossTheRouterToTheMaster) {
    StartAcrossTheRouter();
    const struct {
        Host* asker;
        Host* asked;
        bool answers;
    } cases[] = {
        {watchB, a2, true},   // another segment asks a follower of the first
        {watchA, b1, true},   // the first segment asks a follower on the second
        {watchB, b1, true},   // its own segment asks, but its master is across the router
        {watchA, a2, false},  // a plain segment: a follower does not answer
        {watchA, a1, true},   // the master itself answers anybody
        {watchB, a1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.asker->label() + " asks " + c.asked->label());
        const std::optional<SeenPacket> answer = AskForMasterByUnicast(*c.asker, *c.asked);
        ASSERT_EQ(answer.has_value(), c.answers);
        if (!answer) continue;
        EXPECT_EQ(answer->command, "iammaster");
        EXPECT_EQ(Dotted(answer->addr), a1->dotted()) << "the sender field names the master";
        EXPECT_EQ(answer->mask, c.asked->mask());
        EXPECT_EQ(answer->circle, "none");
        EXPECT_EQ(answer->payloadLength, 0);
    }
}

// Failures across the router: about 20 s each, so they run with the long trials.
class LongRoutedCircleTest : public RoutedCircleTest {};

TEST_F(LongRoutedCircleTest, MasterGoneTheRestKeepsOneCircleAcrossTheRouter) {
    StartAcrossTheRouter();
    const auto start = Clock::now();
    ASSERT_EQ(a1->StopNode(), 0);
    const std::vector<Host*> rest{a2, b1, b2};
    EXPECT_TRUE(WaitForLists(rest, Const(rest), seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return OneMaster(rest) != nullptr; }, seconds(10)));
    Measure("one circle of three again after the master stopped (s)",
            std::to_string(SecondsSince(start)));
    // Stable: still one master and whole lists a few master check periods later.
    std::this_thread::sleep_for(seconds(8));
    EXPECT_NE(OneMaster(rest), nullptr);
    EXPECT_TRUE(WaitForLists(rest, Const(rest), seconds(1)));
}

TEST_F(LongRoutedCircleTest, RouterCutAndMendedTheTwoCirclesBecomeOne) {
    StartAcrossTheRouter();
    net->CutRouter();
    // Each side carries on alone: its own master, its own list.
    EXPECT_TRUE(WaitForLists({a1, a2}, {a1, a2}, seconds(30)));
    EXPECT_TRUE(WaitForLists({b1, b2}, {b1, b2}, seconds(30)));
    net->MendRouter();
    const auto start = Clock::now();
    EXPECT_TRUE(WaitForLists(all, Const(all), seconds(40)));
    EXPECT_TRUE(WaitUntil([&] { return OneMaster(all) != nullptr; }, seconds(10)));
    Measure("one circle of four after the router came back (s)",
            std::to_string(SecondsSince(start)));
}

TEST_F(RoutedCircleTest, NothingListedTheSecondSegmentKeepsACircleOfItsOwn) {
    ASSERT_TRUE(StartInTurn({a1, a2}));
    b1->StartNode();
    b2->StartNode();
    EXPECT_TRUE(WaitForLists({b1, b2}, {b1, b2}, seconds(15)));
    Host* bMaster = OneMaster({b1, b2});
    EXPECT_NE(bMaster, nullptr);
    // A few master check periods later both circles are still apart and unchanged.
    std::this_thread::sleep_for(seconds(7));
    EXPECT_TRUE(WaitForLists({a1, a2}, {a1, a2}, seconds(1)));
    EXPECT_TRUE(WaitForLists({b1, b2}, {b1, b2}, seconds(1)));
    EXPECT_TRUE(AllFollow({a1, a2}, *a1));
    EXPECT_EQ(OneMaster({b1, b2}), bMaster);
}

}  // namespace
}  // namespace zorva::nettest
