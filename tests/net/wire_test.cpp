// The bytes on the wire. A plain socket on another host of the segment receives what a
// node sends (its broadcasts, its answers, its joins, lists and messages) and compares each
// with the 64-byte packet laid out by hand: sender address and mask as little-endian words,
// the circle and the command NUL-filled in 26 bytes each, the payload length. In the
// second part that host plays the master, so the node's join and its messages come to it.

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"
#include "tests/net/ScriptedPeer.h"

namespace zorva::nettest {
namespace {

class WireTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

std::string Padded(const std::string& name, std::size_t size = 64) {
    std::string field(size, '\0');
    field.replace(0, name.size(), name);
    return field;
}

// The hand layout itself, checked against the example every peer agrees on: "master?"
// from 192.168.1.10/24.
TEST(WireLayout, HandLaidPacketMatchesTheKnownExampleAndTheProgramsPacket) {
    std::string expected("\x0A\x01\xA8\xC0\x00\xFF\xFF\xFF", 8);
    expected += std::string("none") + std::string(22, '\0');
    expected += std::string("master?") + std::string(19, '\0');
    expected += std::string(4, '\0');
    ASSERT_EQ(expected.size(), 64u);
    std::uint32_t addr = ParseDotted("192.168.1.10");
    std::uint32_t mask = ParseDotted("255.255.255.0");
    EXPECT_EQ(HexDump(HandLaidPacket(addr, mask, "none", "master?", 0)), HexDump(expected));
    EXPECT_EQ(HexDump(PacketBytes(addr, mask, "none", "master?", 0)), HexDump(expected));
}

TEST_F(WireTest, StartingNodeBroadcastsItsSearchAndItsAnnouncement) {
    Host& node = net->AddHost(10);
    Host& observer = net->AddHost(200);
    UdpEndpoint requests = observer.Udp(8888);
    ASSERT_TRUE(requests.ok());
    node.StartNode();

    std::vector<Datagram> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            if (auto d = requests.Receive(milliseconds(100))) seen.push_back(*d);
            return seen.size() >= 2;
        },
        seconds(10)));
    const std::string search = HandLaidPacket(node.addr(), node.mask(), "none", "master?", 0);
    const std::string announce = HandLaidPacket(node.addr(), node.mask(), "none", "newmaster", 0);
    EXPECT_EQ(HexDump(seen[0].bytes), HexDump(search));
    EXPECT_EQ(seen[0].from, node.addr());
    EXPECT_EQ(Dotted(seen[0].to), Dotted(net->Broadcast())) << "the search is a broadcast";
    EXPECT_EQ(HexDump(seen[1].bytes), HexDump(announce));
    EXPECT_EQ(seen[1].from, node.addr());
    EXPECT_EQ(Dotted(seen[1].to), Dotted(net->Broadcast())) << "the announcement is a broadcast";
    ASSERT_TRUE(WaitForLists({&node}, {&node}));
    // Nothing else went out on the segment's request port meanwhile (the master probes
    // nobody but itself).
    for (const auto& d : requests.ReceiveAll(milliseconds(200))) {
        ADD_FAILURE() << "unexpected datagram:\n" << HexDump(d.bytes);
    }
}

TEST_F(WireTest, AnswersGoToTheFixedAnswerPortsAndHaveTheLayout) {
    Host& node = net->AddHost(10);
    Host& observer = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    UdpEndpoint ask = observer.Udp();  // asks from an ephemeral port
    UdpEndpoint searchAnswers = observer.Udp(9888);
    UdpEndpoint probeAnswers = observer.Udp(8889);
    ASSERT_TRUE(ask.ok() && searchAnswers.ok() && probeAnswers.ok());

    struct Case {
        const char* request;
        UdpEndpoint* answerPort;
        const char* answer;
    };
    for (Case c :
         {Case{"master?", &searchAnswers, "iammaster"}, Case{"ispeer?", &probeAnswers, "yesiam"},
          Case{"ismaster?", &probeAnswers, "yesiam"}}) {
        SCOPED_TRACE(c.request);
        ask.SendTo(node.addr(), 8888,
                   HandLaidPacket(observer.addr(), observer.mask(), "none", c.request, 0));
        auto d = c.answerPort->Receive(milliseconds(2000));
        ASSERT_TRUE(d.has_value()) << "no answer";
        EXPECT_EQ(d->from, node.addr());
        EXPECT_EQ(HexDump(d->bytes),
                  HexDump(HandLaidPacket(node.addr(), node.mask(), "none", c.answer, 0)));
        EXPECT_FALSE(ask.Receive(milliseconds(100)).has_value())
            << "an answer went to the request's source port";
    }
}

TEST_F(WireTest, TcpAnswersAndTheMastersListPushHaveTheLayout) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200, "guest");
    ASSERT_TRUE(StartInTurn({&node}));

    // "getusername": exactly 128 bytes, the name zero-padded.
    ReadResult name =
        Exchange(guest, node, HandLaidPacket(guest.addr(), guest.mask(), "none", "getusername", 0));
    EXPECT_TRUE(name.closed);
    EXPECT_EQ(HexDump(name.bytes),
              HexDump(HandLaidPacket(node.addr(), node.mask(), "none", "retusername", 64) +
                      Padded("host10")));

    // A join: "okmas", then the master pushes the new list to every participant, the
    // guest included, on a connection of its own.
    ScriptedPeer peer(guest, {true, false});
    ASSERT_TRUE(peer.ok());
    ReadResult okmas =
        Exchange(guest, node,
                 HandLaidPacket(guest.addr(), guest.mask(), "none", "innet", 64) + Padded("guest"));
    EXPECT_TRUE(okmas.closed);
    EXPECT_EQ(HexDump(okmas.bytes),
              HexDump(HandLaidPacket(node.addr(), node.mask(), "none", "okmas", 0)));

    auto push = peer.WaitConnection("newlist", seconds(5));
    ASSERT_TRUE(push.has_value()) << "the master pushed no list to the new participant";
    EXPECT_EQ(push->from, node.addr());
    const std::string list =
        std::to_string(node.addr()) + "\nhost10\n" + std::to_string(guest.addr()) + "\nguest\n";
    EXPECT_EQ(HexDump(push->bytes),
              HexDump(TcpMessage(node.addr(), node.mask(), "none", "newlist", list)));
    EXPECT_TRUE(WaitForLists({&node}, {&node, &guest}, seconds(5)))
        << "the master's own list should name the guest too";
}

TEST_F(WireTest, MastersSweepProbesEachParticipantAndDropsTheSilentOne) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200, "guest");
    ASSERT_TRUE(StartInTurn({&node}));
    UdpEndpoint requests = guest.Udp(8888);
    ScriptedPeer lists(guest, {false, false});  // takes the lists, answers no probe
    ASSERT_TRUE(requests.ok() && lists.ok());
    ReadResult okmas =
        Exchange(guest, node,
                 HandLaidPacket(guest.addr(), guest.mask(), "none", "innet", 64) + Padded("guest"));
    EXPECT_TRUE(okmas.closed);
    ASSERT_TRUE(WaitForLists({&node}, {&node, &guest}, seconds(5)));

    // Within a peer check period the master asks the guest "ispeer?"; no answer comes.
    auto probe = requests.Receive(seconds(10));
    ASSERT_TRUE(probe.has_value()) << "the master never probed its participant";
    EXPECT_EQ(probe->from, node.addr());
    EXPECT_EQ(probe->to, guest.addr()) << "the probe is unicast";
    EXPECT_EQ(HexDump(probe->bytes),
              HexDump(HandLaidPacket(node.addr(), node.mask(), "none", "ispeer?", 0)));
    EXPECT_TRUE(WaitForLists({&node}, {&node}, seconds(15)))
        << "the silent participant was not dropped";
}

TEST_F(WireTest, NodeJoinsAMasterAndSendsToItInTheLayout) {
    Host& node = net->AddHost(10);
    Host& master = net->AddHost(200, "fakemaster");
    ScriptedPeer fake(master, {true, true});
    ASSERT_TRUE(fake.ok());
    node.StartNode();

    // The join: 128 bytes, the user name zero-padded to 64.
    auto join = fake.WaitConnection("innet", seconds(10));
    ASSERT_TRUE(join.has_value()) << "no join reached the master";
    EXPECT_EQ(join->from, node.addr());
    EXPECT_EQ(
        HexDump(join->bytes),
        HexDump(HandLaidPacket(node.addr(), node.mask(), "none", "innet", 64) + Padded("host10")));
    EXPECT_TRUE(WaitUntil([&] { return node.HasEvent("zorva: follows master " + master.dotted()); },
                          seconds(5)));
    EXPECT_FALSE(node.HasEvent("zorva: became master"));

    // The master's list is taken as it comes, with CR LF on disk.
    const std::string list = std::to_string(node.addr()) + "\nhost10\n" +
                             std::to_string(master.addr()) + "\nfakemaster\n";
    ReadResult r =
        Exchange(master, node, TcpMessage(master.addr(), master.mask(), "none", "newlist", list));
    EXPECT_TRUE(r.closed);
    ASSERT_TRUE(WaitForLists({&node}, {&node, &master}, seconds(5)));

    // A list from the master whose body is cut short changes nothing.
    {
        Fd fd = master.Connect(node);
        ASSERT_TRUE(fd.valid());
        std::string cut = TcpMessage(master.addr(), master.mask(), "none", "newlist",
                                     std::to_string(node.addr()) + "\nhost10\n");
        SendAll(fd.get(), cut.substr(0, cut.size() - 5));
        ::shutdown(fd.get(), SHUT_WR);
        EXPECT_TRUE(ReadUntilClosed(fd.get(), seconds(15)).closed);
        std::this_thread::sleep_for(milliseconds(300));
        EXPECT_EQ(node.PeerListBytes(), TestNet::ExpectedList({&node, &master}));
    }

    // The follower's master check: a unicast to the master, in the layout. ("ismaster?"
    // is answered by every instance, so a check that must notice a master that is no
    // longer master asks "master?", which only a master answers.)
    std::string checkCommand;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& d : fake.Datagrams()) {
                for (const char* command : {"master?", "ismaster?"}) {
                    if (d.from == node.addr() && d.to == master.addr() &&
                        d.bytes == HandLaidPacket(node.addr(), node.mask(), "none", command, 0)) {
                        checkCommand = command;
                        return true;
                    }
                }
            }
            return false;
        },
        seconds(10)))
        << "no master check of the layout reached the master";
    Measure("the follower's master check asks", "\"" + checkCommand + "\"");

    // A message: the probe, then 64 + n + 1 bytes, the record and its NUL.
    RunResult sent = node.Send({&master}, "hello");
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    auto message = fake.WaitConnection("textmes", seconds(10));
    ASSERT_TRUE(message.has_value()) << "no message reached the master";
    EXPECT_EQ(message->from, node.addr());
    bool probed = false;
    for (const auto& d : fake.Datagrams()) {
        probed =
            probed || (d.from == node.addr() &&
                       d.bytes == HandLaidPacket(node.addr(), node.mask(), "none", "ispeer?", 0));
    }
    EXPECT_TRUE(probed) << "the message was sent without an \"ispeer?\" probe";
    ASSERT_GE(message->bytes.size(), 64u + 24 + 1);
    const std::string record = message->bytes.substr(64, message->bytes.size() - 65);
    const std::string stamp = record.substr(0, 24);
    EXPECT_EQ(record, stamp + "\n\nhost10\nhello<BR>\n");
    EXPECT_EQ(HexDump(message->bytes),
              HexDump(TcpMessage(node.addr(), node.mask(), "none", "textmes", record)));
    // The own copy names the recipient by its name in the list.
    EXPECT_EQ(node.LogBytes(), stamp + "\r\n fakemaster \r\nhost10\r\nhello<BR>\r\n");
}

}  // namespace
}  // namespace zorva::nettest
