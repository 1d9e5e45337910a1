// What a node must not take from others: a participant list from anyone but its master,
// anything in a foreign circle, a "quit" from another host, and message bodies that are
// malformed, cut short, absurdly long or never finish. Each refusal is shown next to the
// accepted form of the same exchange, so the test proves the node was listening.

#include <sys/socket.h>

#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

class GuardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

const std::string kRecord = "2024/02/03 04:05:06[007]\n\nguest\nhello<BR>\n";
const std::string kRecordOnDisk = "2024/02/03 04:05:06[007]\r\n\r\nguest\r\nhello<BR>\r\n";

TEST_F(GuardTest, NewlistFromAHostOtherThanTheMasterChangesNothing) {
    Host& master = net->AddHost(10);
    Host& follower = net->AddHost(20);
    Host& intruder = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&master, &follower}));
    const std::string list = master.PeerListBytes();
    const std::string forged = std::to_string(intruder.addr()) + "\nintruder\n";

    // The packet may even claim to come from the master: only the connection's source counts.
    for (std::uint32_t claimed : {intruder.addr(), master.addr()}) {
        for (Host* target : {&follower, &master}) {
            SCOPED_TRACE("to " + target->label() + ", packet claims " + Dotted(claimed));
            ReadResult r = Exchange(intruder, *target,
                                    TcpMessage(claimed, net->Mask(), "none", "newlist", forged));
            EXPECT_TRUE(r.closed) << "the node kept the connection open";
            EXPECT_EQ(r.bytes, "");
            std::this_thread::sleep_for(milliseconds(300));
            EXPECT_EQ(target->PeerListBytes(), list);
        }
    }
}

// "retusername" renames a participant the master knows, and nobody else.
TEST_F(GuardTest, RenameIsTakenOnlyFromAParticipant) {
    Host& master = net->AddHost(10);
    Host& member = net->AddHost(20);
    Host& stranger = net->AddHost(30);
    ASSERT_TRUE(StartInTurn({&master, &member}));
    auto rename = [&](const Host& from, const std::string& name) {
        std::string field(64, '\0');
        field.replace(0, name.size(), name);
        return HandLaidPacket(from.addr(), from.mask(), "none", "retusername", 64) + field;
    };
    const std::string list = master.PeerListBytes();
    EXPECT_TRUE(Exchange(stranger, master, rename(stranger, "nobody")).closed);
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(master.PeerListBytes(), list) << "a stranger was entered or renamed";

    // The member sends from a socket of its own host (beside its running node).
    EXPECT_TRUE(Exchange(member, master, rename(member, "renamed")).closed);
    const std::string renamed = std::to_string(master.addr()) + "\r\nhost10\r\n" +
                                std::to_string(member.addr()) + "\r\nrenamed\r\n";
    EXPECT_TRUE(WaitUntil(
        [&] { return master.PeerListBytes() == renamed && member.PeerListBytes() == renamed; },
        seconds(5)))
        << master.PeerListBytes();
}

struct UdpCircleCase {
    const char* name;
    const char* circle;
    const char* command;
    bool answered;
};

class ForeignCircleUdpTest : public GuardTest,
                             public ::testing::WithParamInterface<UdpCircleCase> {};

TEST_P(ForeignCircleUdpTest, OnlyTheOwnCircleIsAnswered) {
    const UdpCircleCase& c = GetParam();
    Host& node = net->AddHost(10);
    Host& observer = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    if (std::string(c.command) == "master?") {
        UdpEndpoint answers = observer.Udp(9888);
        UdpEndpoint ask = observer.Udp();
        ASSERT_TRUE(answers.ok() && ask.ok());
        ask.SendTo(node.addr(), 8888,
                   HandLaidPacket(observer.addr(), observer.mask(), c.circle, c.command, 0));
        EXPECT_EQ(answers.Receive(milliseconds(1500)).has_value(), c.answered);
    } else {
        EXPECT_EQ(AnswersProbe(observer, node, c.circle, c.command), c.answered);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignCircleUdpTest,
    ::testing::Values(UdpCircleCase{"OwnCirclePeer", "none", "ispeer?", true},
                      UdpCircleCase{"OwnCircleMasterProbe", "none", "ismaster?", true},
                      UdpCircleCase{"OwnCircleSearch", "none", "master?", true},
                      UdpCircleCase{"OtherPeer", "other", "ispeer?", false},
                      UdpCircleCase{"OtherMasterProbe", "other", "ismaster?", false},
                      UdpCircleCase{"OtherSearch", "other", "master?", false},
                      UdpCircleCase{"PrefixOfOwn", "non", "ispeer?", false},
                      UdpCircleCase{"OwnWithMore", "nonex", "ispeer?", false},
                      UdpCircleCase{"Capitals", "NONE", "ispeer?", false},
                      UdpCircleCase{"Empty", "", "ispeer?", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(GuardTest, ForeignCircleOverTcpChangesNothing) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    const std::string list = node.PeerListBytes();

    // A message: appended only in the own circle (a circle name that begins with the own
    // one counts as the own one on TCP).
    struct Case {
        const char* circle;
        bool appended;
    };
    std::string expectedLog;
    for (Case c : {Case{"other", false}, Case{"non", false}, Case{"NONE", false},
                   Case{"none", true}, Case{"nonesuch", true}}) {
        SCOPED_TRACE(std::string("circle '") + c.circle + "'");
        ReadResult r = Exchange(
            guest, node, TcpMessage(guest.addr(), guest.mask(), c.circle, "textmes", kRecord));
        EXPECT_TRUE(r.closed);
        if (c.appended) expectedLog += kRecordOnDisk;
        if (c.appended) {
            EXPECT_TRUE(WaitUntil([&] { return node.LogBytes() == expectedLog; }, seconds(3)));
        } else {
            std::this_thread::sleep_for(milliseconds(300));
        }
        EXPECT_EQ(node.LogBytes(), expectedLog);
    }

    // A join from a foreign circle: no "okmas", not entered in the table.
    std::string name(64, '\0');
    name.replace(0, 5, "alien");
    std::string join = HandLaidPacket(guest.addr(), guest.mask(), "other", "innet", 64) + name;
    ReadResult r = Exchange(guest, node, join);
    EXPECT_TRUE(r.closed);
    EXPECT_EQ(r.bytes, "");
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_EQ(node.PeerListBytes(), list);
}

TEST_F(GuardTest, QuitFromAnotherHostIsIgnored) {
    Host& node = net->AddHost(10);
    Host& other = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    UdpEndpoint out = other.Udp(0, true);
    ASSERT_TRUE(out.ok());
    std::string quit = HandLaidPacket(other.addr(), other.mask(), "none", "quit", 0);
    out.SendTo(node.addr(), 8888, quit);
    out.SendTo(net->Broadcast(), 8888, quit);
    // A packet that claims the node's own address changes nothing either.
    out.SendTo(node.addr(), 8888, HandLaidPacket(node.addr(), node.mask(), "none", "quit", 0));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(AnswersProbe(other, node)) << "the node's responder obeyed a foreign quit";
    EXPECT_EQ(MastersAnswering(other), std::vector<std::uint32_t>{node.addr()});
}

class QuitFromThisHostTest : public GuardTest, public ::testing::WithParamInterface<bool> {};

TEST_P(QuitFromThisHostTest, QuitFromThisHostEndsTheResponder) {
    const bool viaLoopback = GetParam();
    Host& node = net->AddHost(10);
    Host& other = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    ASSERT_TRUE(AnswersProbe(other, node));

    UdpEndpoint local = node.Udp();  // a socket on the node's own host
    ASSERT_TRUE(local.ok());
    std::uint32_t to = viaLoopback ? ParseDotted("127.0.0.1") : node.addr();
    local.SendTo(to, 8888, HandLaidPacket(node.addr(), node.mask(), "none", "quit", 0));
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(AnswersProbe(other, node)) << "the responder still answers after a local quit";
    // The rest of the node still runs and still ends in order.
    EXPECT_TRUE(node.NodeRunning());
    int status = node.StopNode(SIGTERM, seconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
}

INSTANTIATE_TEST_SUITE_P(Sources, QuitFromThisHostTest, ::testing::Bool(), [](const auto& p) {
    return std::string(p.param ? "Loopback" : "OwnAddress");
});

// Message bodies the node must not append, each beside the forms that it must: whole
// records, a record with a lone LF inside its body (a composer that only replaces CR LF
// leaves one of pasted text), which is logged with "<BR>" in its place, and a record that
// names recipients, which is logged as received, with its recipients line empty.
TEST_F(GuardTest, OnlyWholeMessageBodiesAreAppended) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    const std::uint32_t from = guest.addr();
    const std::uint32_t mask = guest.mask();
    auto header = [&](std::int32_t length) {
        return HandLaidPacket(from, mask, "none", "textmes", length);
    };

    struct Case {
        const char* name;
        std::string message;
        bool appended;
        std::string logged;  // as it is logged, when not as it was sent
    };
    const std::string two = kRecord + "2024/02/03 04:05:07[008]\n\nguest\nsecond<BR>\n";
    const std::vector<Case> cases = {
        {"three lines", TcpMessage(from, mask, "none", "textmes", "a\n\nguest\n"), false, ""},
        {"five lines without a time stamp",
         TcpMessage(from, mask, "none", "textmes", "a\n\nguest\nb\nc\n"), false, ""},
        {"no final line feed",
         TcpMessage(from, mask, "none", "textmes", kRecord.substr(0, kRecord.size() - 1)), false,
         ""},
        {"empty body", TcpMessage(from, mask, "none", "textmes", ""), false, ""},
        {"negative length", header(-1) + kRecord + std::string(1, '\0'), false, ""},
        {"length above 16 MiB", header(16 * 1024 * 1024 + 1) + kRecord, false, ""},
        {"body cut short by a close",
         header(static_cast<std::int32_t>(kRecord.size() + 1)) + kRecord.substr(0, 20), false, ""},
        {"one whole record", TcpMessage(from, mask, "none", "textmes", kRecord), true, ""},
        {"two whole records", TcpMessage(from, mask, "none", "textmes", two), true, ""},
        {"a lone LF inside the body",
         TcpMessage(from, mask, "none", "textmes",
                    "2024/02/03 04:05:08[009]\n\nguest\npasted\ntext<BR>\n"),
         true, "2024/02/03 04:05:08[009]\n\nguest\npasted<BR>text<BR>\n"},
        {"a recipients line",
         TcpMessage(from, mask, "none", "textmes",
                    "2024/02/03 04:05:09[010]\n node \nguest\nforged own copy<BR>\n"),
         true, "2024/02/03 04:05:09[010]\n\nguest\nforged own copy<BR>\n"},
    };
    std::string expectedLog;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fd fd = guest.Connect(node);
        ASSERT_TRUE(fd.valid());
        SendAll(fd.get(), c.message);
        ::shutdown(fd.get(), SHUT_WR);  // nothing more comes: a cut body is cut for good
        auto start = Clock::now();
        ReadResult r = ReadUntilClosed(fd.get(), seconds(15));
        EXPECT_TRUE(r.closed);
        EXPECT_LT(SecondsSince(start), 5.0) << "the node held a finished connection";
        if (c.appended) {
            std::string body =
                c.logged.empty() ? c.message.substr(64, c.message.size() - 65) : c.logged;
            std::string disk;
            for (char ch : body) disk += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            expectedLog += disk;
            EXPECT_TRUE(WaitUntil([&] { return node.LogBytes() == expectedLog; }, seconds(3)));
        } else {
            std::this_thread::sleep_for(milliseconds(300));
        }
        EXPECT_EQ(node.LogBytes(), expectedLog);
    }
    EXPECT_TRUE(AnswersProbe(guest, node)) << "the node no longer answers";
}

TEST_F(GuardTest, BodyThatNeverFinishesIsGivenUpAndNotAppended) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    Fd fd = guest.Connect(node);
    ASSERT_TRUE(fd.valid());
    std::string message = HandLaidPacket(guest.addr(), guest.mask(), "none", "textmes",
                                         static_cast<std::int32_t>(kRecord.size() + 1)) +
                          kRecord.substr(0, 30);
    ASSERT_TRUE(SendAll(fd.get(), message));
    auto start = Clock::now();
    // Meanwhile the node serves others.
    ReadResult ok =
        Exchange(guest, node, TcpMessage(guest.addr(), guest.mask(), "none", "textmes", kRecord));
    EXPECT_TRUE(ok.closed);
    EXPECT_TRUE(WaitUntil([&] { return node.LogBytes() == kRecordOnDisk; }, seconds(3)));
    // The first connection stays open and silent; the node gives up after 10 seconds.
    ReadResult r = ReadUntilClosed(fd.get(), seconds(30));
    double held = SecondsSince(start);
    Measure("a body that never finishes is given up after (s)", std::to_string(held));
    EXPECT_TRUE(r.closed) << "the node still holds the connection after 30 s";
    EXPECT_EQ(node.LogBytes(), kRecordOnDisk) << "the cut body was appended";
}

}  // namespace
}  // namespace zorva::nettest
