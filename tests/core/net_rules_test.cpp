// The network layer's small decisions: command matching, bounds, names, the quit rule, the
// election among simultaneous announcements, the list message, the broadcast address and
// the pace of joining again after a list that left the node out.
#include <gtest/gtest.h>

#include <chrono>

#include "net/AddressText.h"
#include "net/ClientOps.h"
#include "net/Election.h"
#include "net/MasterSearch.h"
#include "net/NodeContext.h"
#include "net/RejoinPacer.h"
#include "net/SessionRules.h"
#include "net/UdpResponder.h"
#include "net/packet/WirePacket.h"
#include "store/PeerListFile.h"

namespace zorva {
namespace {

std::uint32_t A(const char* dotted) {
    return DottedToAddr(dotted);
}

TEST(SessionRules, CommandsMatchByKeywordPrefixInOrder) {
    struct Case {
        const char* field;
        std::optional<SessionCommand> expected;
    };
    // The keyword has to be a prefix of the field, not the reverse: "textmessage" matches and
    // "inne" does not. Letter case and a leading space count, and a field that starts with no
    // keyword gives nothing.
    const Case cases[] = {
        {"innet", SessionCommand::InNet},
        {"innetwhatever", SessionCommand::InNet},
        {"newlist", SessionCommand::NewList},
        {"textmes", SessionCommand::TextMes},
        {"textmessage", SessionCommand::TextMes},
        {"getusername", SessionCommand::GetUserName},
        {"retusername", SessionCommand::RetUserName},
        {"INNET", std::nullopt},
        {"inne", std::nullopt},
        {"okmas", std::nullopt},
        {"", std::nullopt},
        {" innet", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchSessionCommand(c.field), c.expected) << c.field;
    }
}

TEST(SessionRules, CircleMustBeginWithTheNodesCircle) {
    // The first argument is the received circle, the second the node's own. Every text begins with
    // an empty one, so a node without a circle accepts "anything".
    EXPECT_TRUE(CircleAccepted("none", "none"));
    EXPECT_TRUE(CircleAccepted("nonesuch", "none"));
    EXPECT_FALSE(CircleAccepted("non", "none"));
    EXPECT_FALSE(CircleAccepted("None", "none"));
    EXPECT_TRUE(CircleAccepted("anything", ""));
}

TEST(SessionRules, BodyLengthBounds) {
    EXPECT_TRUE(BodyLengthAcceptable(0));
    EXPECT_TRUE(BodyLengthAcceptable(64));
    // The limit of 16777216 bytes is itself allowed. The length is signed, so negative values have
    // to be refused before one is used as a size.
    EXPECT_TRUE(BodyLengthAcceptable(16 * 1024 * 1024));
    EXPECT_FALSE(BodyLengthAcceptable(16 * 1024 * 1024 + 1));
    EXPECT_FALSE(BodyLengthAcceptable(-1));
    EXPECT_FALSE(BodyLengthAcceptable(INT32_MIN));
}

TEST(SessionRules, BodyTextStopsAtTheFirstNul) {
    // The length 7 is given explicitly because a view built from the literal alone would already
    // end at the NUL, and the test would prove nothing.
    EXPECT_EQ(BodyText(std::string_view("abc\0def", 7)), "abc");
    EXPECT_EQ(BodyText("abc"), "abc");
    EXPECT_EQ(PeerNameFromBody(std::string("taro\0\0\0", 7)), "taro");
    // CR and LF each become one space, so the four bytes stay four and a name cannot break a line.
    EXPECT_EQ(PeerNameFromBody("a\r\nb"), "a  b");
    std::string longName;
    for (int i = 0; i < 30; ++i) longName += "\xE5\xA4\xAA";  // 90 bytes of 3-byte characters
    // 63 bytes hold exactly 21 of the 30 characters, so the expected prefix ends between two
    // characters.
    EXPECT_EQ(PeerNameFromBody(longName), longName.substr(0, 63));
}

TEST(Responder, QuitOnlyFromThisHost) {
    const std::uint32_t local = A("10.0.0.5");
    EXPECT_TRUE(IsOwnHostSource(local, local));
    EXPECT_TRUE(IsOwnHostSource(A("127.0.0.1"), local));
    EXPECT_TRUE(IsOwnHostSource(A("127.1.2.3"), local));
    EXPECT_FALSE(IsOwnHostSource(A("10.0.0.6"), local));
    EXPECT_FALSE(IsOwnHostSource(A("128.0.0.1"), local));
}

TEST(Election, TheFirstAnnouncerInTableOrderIsFollowed) {
    EXPECT_EQ(ChooseAnnouncedMaster({}), std::nullopt);
    EXPECT_EQ(ChooseAnnouncedMaster({A("10.0.0.3")}), A("10.0.0.3"));
    EXPECT_EQ(ChooseAnnouncedMaster({A("10.0.0.3"), A("10.0.0.1"), A("10.0.0.2")}), A("10.0.0.1"));
    // Table order is signed: 128.0.0.0 and above come first.
    EXPECT_EQ(ChooseAnnouncedMaster({A("10.0.0.1"), A("192.168.1.7")}), A("192.168.1.7"));
    // The order in which they were heard does not matter.
    EXPECT_EQ(ChooseAnnouncedMaster({A("192.168.1.9"), A("192.168.1.7")}),
              ChooseAnnouncedMaster({A("192.168.1.7"), A("192.168.1.9")}));
}

TEST(Election, WindowGathersAnnouncementsUntilItCloses) {
    using namespace std::chrono_literals;
    // The window is handed the time with each call, so a made-up instant serves and the test never
    // sleeps.
    const auto t0 = AnnouncementWindow::Clock::time_point(1000s);
    AnnouncementWindow window(300ms);
    EXPECT_FALSE(window.IsOpen());
    EXPECT_EQ(window.TakeIfDue(t0), std::nullopt);

    window.Add(A("10.0.0.3"), t0);  // a host hears itself first
    EXPECT_TRUE(window.IsOpen());
    EXPECT_EQ(window.ClosesAt(), t0 + 300ms);
    window.Add(A("10.0.0.1"), t0 + 5ms);
    EXPECT_EQ(window.TakeIfDue(t0 + 299ms), std::nullopt);
    window.Add(A("10.0.0.2"), t0 + 299ms);
    EXPECT_EQ(window.ClosesAt(), t0 + 300ms) << "later announcements do not extend the window";
    EXPECT_EQ(window.TakeIfDue(t0 + 300ms), A("10.0.0.1"));
    EXPECT_FALSE(window.IsOpen());

    // A lone announcement after the window (a follower replacing a silent master) is
    // followed as it is.
    window.Add(A("10.0.0.9"), t0 + 10s);
    EXPECT_EQ(window.TakeIfDue(t0 + 10s + 300ms), A("10.0.0.9"));
}

TEST(MasterSearch, BroadcastAddressOfTheSegment) {
    EXPECT_EQ(BroadcastAddress(A("192.168.1.10"), A("255.255.255.0")), A("192.168.1.255"));
    EXPECT_EQ(BroadcastAddress(A("10.1.2.3"), A("255.255.0.0")), A("10.1.255.255"));
    EXPECT_EQ(BroadcastAddress(0, 0), A("255.255.255.255"));
}

TEST(ClientOps, ListMessageOfTwoParticipants) {
    PeerNode node;
    // A node is reset before its fields are filled in. The test sets only address and mask, so the
    // circle "none" expected below is not its own doing.
    ResetNode(node);
    node.dwLocalAddr = A("192.168.0.1");
    node.dwLocalMask = A("255.255.255.0");
    NodeContext ctx(node, {});
    const PeerTable peers = {{PeerKey(A("192.168.0.5")), "taro"},
                             {PeerKey(A("192.168.0.9")), "hana"}};
    const std::string text = BuildPeerListText(peers);
    EXPECT_EQ(text, "3232235525\ntaro\n3232235529\nhana\n");
    const std::string message = BuildListMessage(ctx, text);
    // 64 header bytes plus 33 of body: each participant takes 11 + 5 = 16 characters, two make 32,
    // and the closing NUL is counted too. The assertion ends the test on a wrong size, before the
    // header is read from the raw bytes.
    ASSERT_EQ(message.size(), 97u);
    const WirePacket p = PacketFromWire(reinterpret_cast<const unsigned char*>(message.data()));
    EXPECT_EQ(FieldText(p.szCommand), "newlist");
    EXPECT_EQ(FieldText(p.szCircle), "none");
    EXPECT_EQ(p.nPayloadLength, 33);
    EXPECT_EQ(p.dwSenderAddr, A("192.168.0.1"));
    EXPECT_EQ(message.substr(64), text + std::string(1, '\0'));
}

TEST(NodeContext, MasterChangesAreReportedOnce) {
    PeerNode node;
    ResetNode(node);
    node.dwLocalAddr = A("10.0.0.2");
    NodeContext ctx(node, {});
    std::vector<std::string> events;
    ctx.SetEventHandler([&](const std::string& line) { events.push_back(line); });

    AdoptMaster(ctx, A("10.0.0.1"), /*mayBeSelf=*/true);
    // Naming the same master again adds no event, which is why five calls leave three lines in
    // `events`.
    AdoptMaster(ctx, A("10.0.0.1"), true);
    EXPECT_EQ(node.bMaster, 0);
    AdoptMaster(ctx, A("10.0.0.2"), true);
    EXPECT_EQ(node.bMaster, 1);
    EXPECT_EQ(node.dwMasterAddr, A("10.0.0.2"));
    AdoptMaster(ctx, A("10.0.0.2"), true);
    AdoptMaster(ctx, A("10.0.0.3"), true);
    EXPECT_EQ(node.bMaster, 0);
    EXPECT_EQ(events, (std::vector<std::string>{"follows master 10.0.0.1", "became master",
                                                "follows master 10.0.0.3"}));
}

TEST(RejoinPacer, FirstListThatLeavesTheNodeOutJoinsAtOnceThenThePauseGrows) {
    using namespace std::chrono_literals;
    RejoinPacer pacer;
    const auto t0 = RejoinPacer::Clock::now();
    EXPECT_FALSE(pacer.OnList(true, t0)) << "a list that names the node";
    EXPECT_TRUE(pacer.OnList(false, t0));
    // One join per pause, however many lists leave it out; the pause doubles.
    EXPECT_FALSE(pacer.OnList(false, t0 + 100ms));
    // The pause counts from the last join, not from the last list. It is 2 s after the join at t0,
    // 4 s after the one at 2 s and 8 s after the one at 6 s, which allows the next at 14 s.
    EXPECT_FALSE(pacer.OnList(false, t0 + 1900ms));
    EXPECT_TRUE(pacer.OnList(false, t0 + 2s));
    EXPECT_FALSE(pacer.OnList(false, t0 + 5s));
    EXPECT_TRUE(pacer.OnList(false, t0 + 6s));
    EXPECT_FALSE(pacer.OnList(false, t0 + 13s));
    EXPECT_TRUE(pacer.OnList(false, t0 + 14s));
    // It never grows beyond its longest.
    auto t = t0 + 14s;
    for (int i = 0; i < 10; ++i) {
        // Each step is as long as the longest pause, so every call is due. Without the limit the
        // doubling pause would soon outgrow the step and a call would be refused.
        t += RejoinPacer::kLongestPause;
        EXPECT_TRUE(pacer.OnList(false, t)) << i;
    }
    // One second short of the limit is still too early, so the pause has really reached its
    // longest.
    EXPECT_FALSE(pacer.OnList(false, t + RejoinPacer::kLongestPause - 1s));
    // A list that names the node starts over: the next one that leaves it out joins at once.
    EXPECT_FALSE(pacer.OnList(true, t + 1s));
    // The last join was only two seconds ago, well inside the long pause, so this passes only
    // because the list at t + 1s reset the pacer.
    EXPECT_TRUE(pacer.OnList(false, t + 2s));
}

}  // namespace
}  // namespace zorva
