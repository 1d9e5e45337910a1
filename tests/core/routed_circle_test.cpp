// A circle across routers: the "peers" list, which answers point to the master, which
// announcements a node passes over, and whom the node asks by unicast.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "TestFolder.h"
#include "app/Settings.h"
#include "net/AddressText.h"
#include "net/NodeContext.h"
#include "net/RoutedCircle.h"
#include "net/packet/WirePacket.h"

namespace zorva {
namespace {

std::uint32_t A(const char* dotted) {
    return DottedToAddr(dotted);
}

std::vector<std::uint32_t> Sorted(std::vector<std::uint32_t> v) {
    std::sort(v.begin(), v.end());
    return v;
}

TEST(RoutedCircle, PeersTextListsHostAddressesSeparatedByCommasOrBlanks) {
    struct Case {
        const char* text;
        std::vector<std::uint32_t> addrs;
        std::vector<std::string> rejected;
    };
    const Case cases[] = {
        {"", {}, {}},
        {" ,, \t", {}, {}},
        {"10.1.2.3", {A("10.1.2.3")}, {}},
        {"10.1.2.3,192.168.5.7", {A("10.1.2.3"), A("192.168.5.7")}, {}},
        {" 10.1.2.3 ,\t192.168.5.7\r\n10.9.9.9 ",
         {A("10.1.2.3"), A("192.168.5.7"), A("10.9.9.9")},
         {}},
        {"10.1.2.3 10.1.2.3,10.1.2.3", {A("10.1.2.3")}, {}},  // repeats once
        {"10.1.2.3;10.1.2.4", {}, {"10.1.2.3;10.1.2.4"}},     // not a separator
        {"pc-7.example 10.1.2.3", {A("10.1.2.3")}, {"pc-7.example"}},
        {"10.1.2 300.1.1.1 10.1.2.3.4", {}, {"10.1.2", "300.1.1.1", "10.1.2.3.4"}},
        // Not the address of another host.
        {"0.0.0.0 127.0.0.1 255.255.255.255 224.0.0.1",
         {},
         {"0.0.0.0", "127.0.0.1", "255.255.255.255", "224.0.0.1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> rejected;
        EXPECT_EQ(ParsePeerAddresses(c.text, &rejected), c.addrs) << c.text;
        EXPECT_EQ(rejected, c.rejected) << c.text;
    }
}

TEST(RoutedCircle, PeersComeFromTheEnvironmentForOneRunElseTheSettingsFile) {
    testing::TempFolder folder;
    InitSettingsPath(folder.path());
    ::unsetenv("ZORVA_PEERS");
    EXPECT_EQ(PeersSetting(), "");
    folder.Write("Zorva.ini", "[Zorva]\r\npeers=10.1.2.3, 10.1.2.4\r\n");
    EXPECT_EQ(PeersSetting(), "10.1.2.3, 10.1.2.4");
    ::setenv("ZORVA_PEERS", "10.7.7.7", 1);
    EXPECT_EQ(PeersSetting(), "10.7.7.7");
    ::setenv("ZORVA_PEERS", "", 1);
    EXPECT_EQ(PeersSetting(), "10.1.2.3, 10.1.2.4");
    ::unsetenv("ZORVA_PEERS");
    InitSettingsPath();
}

TEST(RoutedCircle, UnicastDestinations) {
    const std::uint32_t self = A("10.5.1.20");
    const std::uint32_t mask = A("255.255.255.0");
    EXPECT_TRUE(IsUnicastDestination(self, self, mask));
    EXPECT_TRUE(IsUnicastDestination(A("10.5.1.21"), self, mask));  // another local address
    EXPECT_FALSE(IsUnicastDestination(A("10.5.1.255"), self, mask));
    EXPECT_FALSE(IsUnicastDestination(A("255.255.255.255"), self, mask));
    EXPECT_FALSE(IsUnicastDestination(A("224.0.0.1"), self, mask));
    EXPECT_FALSE(IsUnicastDestination(0, self, mask));  // not told
}

TEST(RoutedCircle, AnAnswerNamesTheMasterInItsSenderFieldOnlyWhenThatIsAnotherHost) {
    const std::uint32_t source = A("10.5.1.20");
    struct Case {
        std::uint32_t senderField;
        std::uint32_t master;
    };
    const Case cases[] = {
        {source, source},                // a master answers for itself
        {A("10.6.0.1"), A("10.6.0.1")},  // a follower points to its master
        {0, source},                     // no address given
        {A("127.0.0.1"), source},        // nonsense is not followed
        {A("255.255.255.255"), source},
    };
    for (const Case& c : cases) {
        const WirePacket answer =
            FillPacket(c.senderField, A("255.255.255.0"), "none", cmd::kIamMaster, 0);
        EXPECT_EQ(MasterNamedByAnswer(source, answer), c.master) << AddrToDotted(c.senderField);
    }
}

// A node on 10.5.1.0/24 in the given state.
struct NodeState {
    bool master;
    const char* masterAddr;
};

class RoutedNode : public ::testing::Test {
  protected:
    RoutedNode() : ctx(node, folder.path()) {
        ResetNode(node);
        node.dwLocalAddr = A("10.5.1.20");
        node.dwLocalMask = A("255.255.255.0");
    }
    void Set(const NodeState& s) {
        node.bMaster = s.master ? 1 : 0;
        node.dwMasterAddr = A(s.masterAddr);
    }
    testing::TempFolder folder;
    PeerNode node;
    NodeContext ctx;
};

TEST_F(RoutedNode, PointsUnicastAskersToItsMasterOnlyWhereARouterIsInvolved) {
    const std::uint32_t toMe = A("10.5.1.20");
    const std::uint32_t broadcast = A("10.5.1.255");
    struct Case {
        NodeState state;
        const char* asker;
        std::uint32_t destination;
        std::optional<const char*> pointsTo;
    };
    const Case cases[] = {
        // A follower of its own segment's master.
        {{false, "10.5.1.1"}, "10.9.0.7", toMe, "10.5.1.1"},    // asked from afar
        {{false, "10.5.1.1"}, "10.5.1.8", toMe, std::nullopt},  // a plain segment
        {{false, "10.5.1.1"}, "10.9.0.7", broadcast, std::nullopt},
        {{false, "10.5.1.1"}, "10.9.0.7", 0, std::nullopt},  // not known to be unicast
        // A follower of a master across the router.
        {{false, "10.9.0.1"}, "10.5.1.8", toMe, "10.9.0.1"},
        {{false, "10.9.0.1"}, "10.5.1.8", broadcast, std::nullopt},  // a literal search
        {{false, "10.9.0.1"}, "10.9.0.1", toMe, std::nullopt},       // its master asks
        // Nothing to point to.
        {{false, "0.0.0.0"}, "10.9.0.7", toMe, std::nullopt},
        {{false, "10.5.1.20"}, "10.9.0.7", toMe, std::nullopt},
        // A master answers for itself elsewhere, never with a pointer.
        {{true, "10.5.1.20"}, "10.9.0.7", toMe, std::nullopt},
    };
    for (const Case& c : cases) {
        Set(c.state);
        const auto got = MasterToPointTo(ctx, A(c.asker), c.destination);
        const std::string what = std::string(c.state.masterAddr) + " asked by " + c.asker;
        ASSERT_EQ(got.has_value(), c.pointsTo.has_value()) << what;
        if (got) {
            EXPECT_EQ(AddrToDotted(*got), *c.pointsTo) << what;
        }
    }
    // The older election's instances never point.
    ctx.legacyElection = true;
    Set({false, "10.5.1.1"});
    EXPECT_FALSE(MasterToPointTo(ctx, A("10.9.0.7"), toMe));
}

TEST_F(RoutedNode, PassesOverAnnouncementsFromAfarOnlyWhileFollowingItsOwnSegment) {
    struct Case {
        NodeState state;
        const char* announcer;
        bool passesOver;
    };
    const Case cases[] = {
        {{false, "10.5.1.1"}, "10.9.0.7", true},   // its segment's master settles it
        {{false, "10.5.1.1"}, "10.5.1.7", false},  // on its own segment, as always
        {{false, "10.9.0.1"}, "10.9.0.7", false},  // it follows across the router already
        {{false, "0.0.0.0"}, "10.9.0.7", false},   // no master yet
        {{true, "10.5.1.20"}, "10.9.0.7", false},  // a master takes part in the merge
    };
    for (const Case& c : cases) {
        Set(c.state);
        EXPECT_EQ(PassesOverAnnouncement(ctx, A(c.announcer)), c.passesOver)
            << c.state.masterAddr << " hears " << c.announcer;
    }
}

TEST_F(RoutedNode, ContactsAreTheListedHostsAndTheCircleBeyondItsOwnSegment) {
    // A plain segment with nothing listed: nobody is asked by unicast.
    node.SetPeer(A("10.5.1.20"), "self");
    node.SetPeer(A("10.5.1.3"), "near");
    folder.Write("iplist.txt", std::to_string(A("10.5.1.4")) + "\r\nnear2\r\n");
    Set({false, "10.5.1.3"});
    EXPECT_TRUE(RoutedContacts(ctx).empty());

    ctx.routed.SetListed({A("10.8.0.1"), A("10.5.1.20"), A("10.5.1.9")});
    node.SetPeer(A("10.9.0.2"), "far");  // the master's own table
    folder.Write("iplist.txt", std::to_string(A("10.5.1.4")) + "\r\nnear2\r\n" +
                                   std::to_string(A("10.9.0.3")) + "\r\nfar2\r\n");
    Set({false, "10.9.0.1"});  // its master, across the router
    ctx.routed.NotePointedMaster(A("10.7.0.1"));
    EXPECT_EQ(Sorted(RoutedContacts(ctx)), Sorted({A("10.8.0.1"), A("10.5.1.9"), A("10.9.0.2"),
                                                   A("10.9.0.3"), A("10.9.0.1"), A("10.7.0.1")}));
}

TEST(RoutedCircle, KeepsTheNewestFewMastersPointedTo) {
    RoutedCircle routed;
    for (const char* m : {"10.1.0.1", "10.1.0.2", "10.1.0.3", "10.1.0.4", "10.1.0.5"}) {
        routed.NotePointedMaster(A(m));
    }
    routed.NotePointedMaster(A("10.1.0.3"));  // again: newest now
    routed.NotePointedMaster(0);              // never kept
    EXPECT_EQ(routed.PointedMasters(), (std::vector<std::uint32_t>{A("10.1.0.3"), A("10.1.0.5"),
                                                                   A("10.1.0.4"), A("10.1.0.2")}));
}

}  // namespace
}  // namespace zorva
