// The circle forming and healing itself: a lone node becomes master, later nodes join it,
// every list is the master's table in table order, a silent master is replaced and a
// silent participant is dropped. Runs real nodes on the test segment with short watchdog
// periods (master check 3 s, peer check 2 s).

#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/ProfileFile.h"
#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"
#include "tests/net/ScriptedPeer.h"

namespace zorva::nettest {
namespace {

class CircleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(CircleTest, OneNodeAloneBecomesMasterAndListsItself) {
    Host& node = net->AddHost(10);
    Host& observer = net->AddHost(200);
    auto start = Clock::now();
    node.StartNode();
    ASSERT_TRUE(WaitForLists({&node}, {&node}));
    Measure("lone node lists itself after (s)", std::to_string(SecondsSince(start)));

    EXPECT_EQ(node.PeerListBytes(), std::to_string(node.addr()) + "\r\nhost10\r\n");
    EXPECT_TRUE(node.WaitEvent("zorva: became master"));
    EXPECT_TRUE(node.WaitEvent("zorva: participants changed: 1"));
    EXPECT_EQ(node.LastRole(), "master");
    EXPECT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{node.addr()});
    EXPECT_TRUE(AnswersProbe(observer, node, "none", "ispeer?"));
    EXPECT_TRUE(AnswersProbe(observer, node, "none", "ismaster?"));
    EXPECT_TRUE(std::filesystem::exists(node.dir() / "message.txt"));
    EXPECT_EQ(node.LogBytes(), "");
}

TEST_F(CircleTest, EveryStartEmptiesTheListAndKeepsTheLog) {
    Host& node = net->AddHost(10);
    const std::string oldLog = "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nkept<BR>\r\n";
    std::ofstream(node.dir() / "message.txt", std::ios::binary) << oldLog;
    std::ofstream(node.dir() / "iplist.txt", std::ios::binary) << "167772161\r\nstale\r\n";
    node.StartNode();
    ASSERT_TRUE(WaitForLists({&node}, {&node}));
    EXPECT_EQ(node.LogBytes(), oldLog);
}

TEST_F(CircleTest, SecondNodeJoinsAndBothListBothInTableOrder) {
    // The first node has the higher address, so table order differs from start order.
    Host& first = net->AddHost(20, "hana");
    Host& second = net->AddHost(10, "taro");
    Host& observer = net->AddHost(200);
    first.StartNode();
    ASSERT_TRUE(WaitForLists({&first}, {&first}));

    auto start = Clock::now();
    second.StartNode();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return first.PeerListBytes() == TestNet::ExpectedList({&first, &second});
        },
        seconds(20)))
        << first.PeerListBytes();
    Measure("second node appears in the first node's list after (s)",
            std::to_string(SecondsSince(start)));
    ASSERT_TRUE(WaitForLists({&first, &second}, {&first, &second}));

    EXPECT_EQ(second.PeerListBytes(), std::to_string(second.addr()) + "\r\ntaro\r\n" +
                                          std::to_string(first.addr()) + "\r\nhana\r\n");
    EXPECT_EQ(second.LastRole(), "follower " + first.dotted());
    EXPECT_FALSE(second.HasEvent("zorva: became master"));
    EXPECT_TRUE(first.WaitEvent("zorva: participants changed: 2"));
    EXPECT_TRUE(second.WaitEvent("zorva: participants changed: 2"));
    EXPECT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{first.addr()});
    // Every instance answers "ismaster?", master or not.
    EXPECT_TRUE(AnswersProbe(observer, second, "none", "ismaster?"));

    // A third joins the same way; all three lists stay identical.
    Host& third = net->AddHost(15, "jiro");
    third.StartNode();
    EXPECT_TRUE(WaitForLists({&first, &second, &third}, {&first, &second, &third}));
    EXPECT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{first.addr()});
}

class SecondInstanceTest : public CircleTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SecondInstanceTest, SecondNodeOnTheSameHostEndsAtOnceSilently) {
    const bool sameFolder = GetParam();
    Host& node = net->AddHost(10);
    ASSERT_TRUE(StartInTurn({&node}));
    const std::string listBefore = node.PeerListBytes();

    std::filesystem::path dir = node.dir();
    if (!sameFolder) {
        dir = net->folder() / "second-instance";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "Zorva.ini", std::ios::binary) << "[Zorva]\r\nusername=other\r\n";
    }
    RunResult second = node.Run({"--headless"}, {}, seconds(10), dir);
    EXPECT_FALSE(second.timedOut) << "a second node on one host kept running";
    // Well below the two seconds a bring-up takes.
    EXPECT_LT(second.seconds, 1.5) << "a second node should end at once";
    EXPECT_EQ(second.err, "");
    EXPECT_EQ(second.out, "");

    // The running node and its files are untouched (the second one did not even empty
    // the list when it shares the folder).
    EXPECT_TRUE(node.NodeRunning());
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(node.PeerListBytes(), listBefore);
}

INSTANTIATE_TEST_SUITE_P(Folders, SecondInstanceTest, ::testing::Bool(), [](const auto& p) {
    return std::string(p.param ? "SameFolder" : "OtherFolder");
});

struct StopCase {
    int signal;
    const char* name;
};

class StopTest : public CircleTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, NodeEndsInOrderAndKeepsTheUserNameItUsed) {
    Host& node = net->AddHost(10);
    // No user name in the settings: the computer name is used, and written back at the end.
    std::ofstream(node.dir() / "Zorva.ini", std::ios::binary) << "[Zorva]\r\nview=5\r\n";
    char hostName[256] = {};
    ASSERT_EQ(::gethostname(hostName, sizeof hostName - 1), 0);
    node.StartNode();
    ASSERT_TRUE(WaitUntil(
        [&] {
            return node.PeerListBytes() ==
                   std::to_string(node.addr()) + "\r\n" + std::string(hostName) + "\r\n";
        },
        seconds(20)))
        << node.PeerListBytes();

    auto start = Clock::now();
    int status = node.StopNode(GetParam().signal, seconds(10));
    Measure(std::string("node ends after ") + GetParam().name + " (s)",
            std::to_string(SecondsSince(start)));
    ASSERT_NE(status, -1) << "the node did not end within 10 s";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
    EXPECT_EQ(ReadProfileValue(node.dir() / "Zorva.ini", "Zorva", "username"),
              std::optional<std::string>(hostName));
    EXPECT_EQ(ReadProfileValue(node.dir() / "Zorva.ini", "Zorva", "view"),
              std::optional<std::string>("5"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StopTest,
                         ::testing::Values(StopCase{SIGTERM, "SIGTERM"},
                                           StopCase{SIGINT, "SIGINT"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(CircleTest, MasterSwitchedOffFollowerTakesOver) {
    Host& master = net->AddHost(10);
    Host& b = net->AddHost(20);
    Host& c = net->AddHost(30);
    Host& observer = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&master, &b, &c}));
    ASSERT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{master.addr()});
    std::size_t bBecame = b.CountEvents("zorva: became master");
    std::size_t cBecame = c.CountEvents("zorva: became master");

    auto start = Clock::now();
    master.StopNode(SIGKILL);
    // One master check period (3 s), a 3 s probe and a 1 s search, and the joins.
    ASSERT_TRUE(WaitForLists({&b, &c}, {&b, &c}, seconds(30)));
    Measure("new master's list complete after the master was switched off (s)",
            std::to_string(SecondsSince(start)));

    std::vector<std::uint32_t> masters = MastersAnswering(observer);
    ASSERT_EQ(masters.size(), 1u);
    Host& newMaster = masters[0] == b.addr() ? b : c;
    Host& follower = &newMaster == &b ? c : b;
    EXPECT_TRUE(masters[0] == b.addr() || masters[0] == c.addr()) << Dotted(masters[0]);
    EXPECT_EQ(newMaster.LastRole(), "master");
    EXPECT_EQ(follower.LastRole(), "follower " + newMaster.dotted());
    EXPECT_EQ(b.CountEvents("zorva: became master") + c.CountEvents("zorva: became master"),
              bBecame + cBecame + 1)
        << "exactly one takeover expected";

    // It stays that way over further checks: no second takeover, no moment without master.
    std::this_thread::sleep_for(seconds(4));
    EXPECT_EQ(MastersAnswering(observer), masters) << "the circle's master changed again";
    EXPECT_EQ(b.CountEvents("zorva: became master") + c.CountEvents("zorva: became master"),
              bBecame + cBecame + 1)
        << "a second takeover";
    EXPECT_TRUE(WaitForLists({&b, &c}, {&b, &c}, seconds(1)));

    // The old master comes back as a follower of the new one.
    master.StartNode();
    EXPECT_TRUE(WaitForLists({&master, &b, &c}, {&master, &b, &c}));
    EXPECT_EQ(MastersAnswering(observer), masters);
    EXPECT_EQ(master.LastRole(), "follower " + Dotted(masters[0]));
}

TEST_F(CircleTest, StoppedParticipantDisappearsFromEveryList) {
    Host& master = net->AddHost(10);
    Host& b = net->AddHost(20);
    Host& c = net->AddHost(30);
    ASSERT_TRUE(StartInTurn({&master, &b, &c}));

    auto start = Clock::now();
    ASSERT_NE(c.StopNode(SIGTERM), -1);
    // One peer check period (2 s) plus a sweep with one silent participant (2 s).
    ASSERT_TRUE(WaitForLists({&master, &b}, {&master, &b}, seconds(20)));
    Measure("stopped participant gone from every list after (s)",
            std::to_string(SecondsSince(start)));
    EXPECT_TRUE(master.WaitEvent("zorva: participants changed: 2"));
    EXPECT_EQ(master.LastRole(), "master");
    EXPECT_EQ(b.LastRole(), "follower " + master.dotted());

    // The participant comes back and is listed again.
    c.StartNode();
    EXPECT_TRUE(WaitForLists({&master, &b, &c}, {&master, &b, &c}));
}

TEST_F(CircleTest, ParticipantRestartedUnderANewNameIsRenamedEverywhere) {
    Host& master = net->AddHost(10);
    Host& b = net->AddHost(20, "before");
    ASSERT_TRUE(StartInTurn({&master, &b}));
    ASSERT_NE(b.StopNode(SIGTERM), -1);
    std::ofstream(b.dir() / "Zorva.ini", std::ios::binary) << "[Zorva]\r\nusername=after\r\n";
    b.StartNode();
    const std::string renamed = std::to_string(master.addr()) + "\r\nhost10\r\n" +
                                std::to_string(b.addr()) + "\r\nafter\r\n";
    EXPECT_TRUE(
        WaitUntil([&] { return master.PeerListBytes() == renamed && b.PeerListBytes() == renamed; },
                  seconds(20)))
        << master.PeerListBytes();
}

// User names longer than the 63 bytes a join carries are cut, never at the middle of a
// character, and shorter ones travel whole.
TEST_F(CircleTest, LongUserNamesAreCutAtACharacterBoundary) {
    const std::string exact(63, 'e');
    Host& a = net->AddHost(10, exact);
    Host& b = net->AddHost(20, std::string(64, 'l'));
    Host& c = net->AddHost(30, std::string(61, 'm') + "あ");  // 64 bytes, the last 3 one character
    a.StartNode();
    ASSERT_TRUE(WaitForLists({&a}, {&a}));
    b.StartNode();
    c.StartNode();
    const std::string expected = std::to_string(a.addr()) + "\r\n" + exact + "\r\n" +
                                 std::to_string(b.addr()) + "\r\n" + std::string(63, 'l') + "\r\n" +
                                 std::to_string(c.addr()) + "\r\n" + std::string(61, 'm') + "\r\n";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return a.PeerListBytes() == expected && b.PeerListBytes() == expected &&
                   c.PeerListBytes() == expected;
        },
        seconds(20)))
        << a.PeerListBytes();
}

// A participant that can no longer be reached (its cable pulled) must not hold up the list
// that the master pushes when somebody joins: connects have a time limit. The silent one
// sorts first in the table, so the push reaches it before the newcomer.
TEST_F(CircleTest, UnreachableParticipantDoesNotHoldUpTheListPush) {
    Host& cut = net->AddHost(5);
    Host& master = net->AddHost(10);
    Host& b = net->AddHost(20);
    ASSERT_TRUE(StartInTurn({&master, &cut, &b}));
    net->Unplug(cut);
    Host& newcomer = net->AddHost(30);
    auto start = Clock::now();
    newcomer.StartNode();
    bool listed = WaitUntil(
        [&] {
            std::string list = newcomer.PeerListBytes();
            return list.find(std::to_string(newcomer.addr()) + "\r\n") != std::string::npos;
        },
        seconds(40));
    Measure("newcomer's list arrives with an unreachable participant in the table after (s)",
            std::to_string(SecondsSince(start)));
    ASSERT_TRUE(listed) << "the push was held up by the unreachable participant";
    // In the end the sweep drops the unreachable one and every list agrees.
    EXPECT_TRUE(WaitForLists({&master, &b, &newcomer}, {&master, &b, &newcomer}, seconds(30)));
}

// The master check must notice a master that is no longer master, not only one that is
// gone. Every instance answers "ismaster?", so a follower that missed the announcement
// that demoted its master would otherwise follow a non-master for ever. Here the follower
// is off the segment while another host announces itself; the old master follows the
// announcer, and once back the follower must find and join the announcer too.
TEST_F(CircleTest, FollowerNoticesThatItsMasterIsNoLongerMaster) {
    Host& oldMaster = net->AddHost(10);
    Host& follower = net->AddHost(20);
    Host& announcer = net->AddHost(200, "newcomer");
    ASSERT_TRUE(StartInTurn({&oldMaster, &follower}));
    ScriptedPeer newMaster(announcer, {true, true});
    ASSERT_TRUE(newMaster.ok());

    net->Unplug(follower);
    UdpEndpoint out = announcer.Udp(0, true);
    ASSERT_TRUE(out.ok());
    out.SendTo(net->Broadcast(), 8888,
               HandLaidPacket(announcer.addr(), announcer.mask(), "none", "newmaster", 0));
    bool demoted = oldMaster.WaitEvent("zorva: follows master " + announcer.dotted(), seconds(5));
    net->Replug(follower);
    ASSERT_TRUE(demoted) << "the master did not follow the new announcer";
    EXPECT_EQ(follower.LastRole(), "follower " + oldMaster.dotted())
        << "the follower should have missed the announcement";

    auto start = Clock::now();
    ASSERT_TRUE(follower.WaitEvent("zorva: follows master " + announcer.dotted(), seconds(30)))
        << "the follower still follows a master that is no longer master";
    Measure("follower finds the new master after its old one gave up (s)",
            std::to_string(SecondsSince(start)));
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const auto& c : newMaster.Connections()) {
                auto p = ParseSeenPacket(c.bytes);
                if (c.from == follower.addr() && p && p->command == "innet") return true;
            }
            return false;
        },
        seconds(5)))
        << "the follower did not join the new master";
}

}  // namespace
}  // namespace zorva::nettest
