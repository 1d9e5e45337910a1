// What one hostile or faulty host on the segment must not be able to do to a node, beyond
// what the circle's exchanges allow anyway: stray short datagrams that shift or complete
// the node's next request or answer, a participant that takes its lists and never closes,
// a list that leaves the node out, and names that carry terminal control sequences.

#include <atomic>
#include <fstream>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"
#include "tests/net/ScriptedPeer.h"

namespace zorva::nettest {
namespace {

class HostileHostTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

std::string Padded(const std::string& name) {
    std::string field(64, '\0');
    field.replace(0, name.size(), name);
    return field;
}

std::string Join(const Host& from) {
    return HandLaidPacket(from.addr(), from.mask(), "none", "innet", 64) + Padded(from.userName());
}

// Sends one-byte datagrams from `from` to `to`:`port`, `perSecond` of them, until stopped.
class Spray {
  public:
    Spray(const Host& from, std::uint32_t to, std::uint16_t port, int perSecond)
        : out_(from.ns(), 0), thread_([this, to, port, perSecond] {
              const auto gap = std::chrono::nanoseconds(1'000'000'000 / perSecond);
              auto next = Clock::now();
              while (!stop_) {
                  out_.SendTo(to, port, "x");
                  ++sent_;
                  next += gap;
                  std::this_thread::sleep_until(next);
              }
          }) {}
    ~Spray() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    int sent() const { return sent_; }

  private:
    UdpEndpoint out_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
    std::thread thread_;
};

// The first 63 bytes of a "quit": with the old gathering of short datagrams, the node's own
// next datagram to its port 8888 (the master probes itself and looks for other masters)
// completed it, and the "quit" then came from the node's own address.
TEST_F(HostileHostTest, CutQuitIsNotCompletedByTheNodesOwnNextDatagram) {
    Host& node = net->AddHost(10);
    Host& attacker = net->AddHost(200);
    Host& observer = net->AddHost(30);
    ASSERT_TRUE(StartInTurn({&node}));
    UdpEndpoint out = attacker.Udp();
    ASSERT_TRUE(out.ok());
    const std::string quit = HandLaidPacket(attacker.addr(), attacker.mask(), "none", "quit", 0);
    out.SendTo(node.addr(), 8888, quit.substr(0, 63));
    // Longer than a peer check and a master check of the harness's node.
    std::this_thread::sleep_for(milliseconds(3500));
    EXPECT_TRUE(AnswersProbe(observer, node)) << "the node's responder obeyed a cut quit";
    EXPECT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{node.addr()});
}

struct SprayCase {
    int perSecond;
    milliseconds probeGap;  // longer than the spray's gap: a stray byte before most probes
};

class ProbeUnderSprayTest : public HostileHostTest,
                            public ::testing::WithParamInterface<SprayCase> {};

TEST_P(ProbeUnderSprayTest, ProbesAreAnsweredWhileAnotherHostSpraysOneByteDatagrams) {
    const SprayCase c = GetParam();
    Host& node = net->AddHost(10);
    Host& sprayer = net->AddHost(200);
    Host& observer = net->AddHost(30);
    ASSERT_TRUE(StartInTurn({&node}));
    Spray spray(sprayer, node.addr(), 8888, c.perSecond);
    constexpr int kProbes = 25;
    int answered = 0;
    for (int i = 0; i < kProbes; ++i) {
        std::this_thread::sleep_for(c.probeGap);
        answered += AnswersProbe(observer, node, "none", "ispeer?", milliseconds(1000)) ? 1 : 0;
    }
    spray.Stop();
    Measure("probes answered under a " + std::to_string(c.perSecond) + "/s one-byte spray",
            std::to_string(answered) + " of " + std::to_string(kProbes) + " (" +
                std::to_string(spray.sent()) + " datagrams sprayed)");
    EXPECT_EQ(answered, kProbes);
    EXPECT_TRUE(node.NodeRunning());
}

INSTANTIATE_TEST_SUITE_P(Rates, ProbeUnderSprayTest,
                         ::testing::Values(SprayCase{5, milliseconds(250)},
                                           SprayCase{50, milliseconds(40)}),
                         [](const auto& p) {
                             return std::to_string(p.param.perSecond) + "PerSecond";
                         });

// The reply ports: a probe before a send waits on 8889, a master search on 9888. A spray at
// either port must not make the answer unreadable.
TEST_F(HostileHostTest, AnswersAreTakenWhileTheReplyPortsAreSprayed) {
    Host& master = net->AddHost(10);
    Host& newcomer = net->AddHost(20);
    Host& sprayer = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&master}));
    {
        // The newcomer sends (without a node of its own) while its probe port is sprayed.
        Spray spray(sprayer, newcomer.addr(), 8889, 5000);
        for (int i = 0; i < 5; ++i) {
            const std::string text = "sent under a spray " + std::to_string(i);
            RunResult r = newcomer.Send({&master}, text, seconds(30));
            EXPECT_EQ(r.exitCode, 0) << text << ": " << r.out << r.err;
        }
    }
    {
        // The newcomer's node starts while its search port is sprayed: it must find the
        // master, not miss the answer and stay outside.
        Spray spray(sprayer, newcomer.addr(), 9888, 5000);
        newcomer.StartNode();
        EXPECT_TRUE(WaitForLists({&master, &newcomer}, {&master, &newcomer}, seconds(5)));
        EXPECT_TRUE(newcomer.HasEvent("zorva: follows master " + master.dotted()));
    }
    EXPECT_FALSE(newcomer.HasEvent("zorva: became master"));
}

// Participants that join the master, answer its probes, and take every list without ever
// closing the connection, beside one real participant. A join by a third host must reach
// the real one's list within a second, whatever the stalled ones do.
class StalledParticipantsTest : public HostileHostTest,
                                public ::testing::WithParamInterface<int> {};

TEST_P(StalledParticipantsTest, JoinReachesTheRealParticipantWithinASecond) {
    const int stalledCount = GetParam();
    Host& master = net->AddHost(100);
    Host& real = net->AddHost(110);
    ASSERT_TRUE(StartInTurn({&master, &real}));
    // Lower addresses than the others: first in every round of the table.
    std::vector<Host*> stalled;
    std::vector<std::unique_ptr<ScriptedPeer>> peers;
    for (int i = 0; i < stalledCount; ++i) {
        stalled.push_back(&net->AddHost(10 + i));
        ScriptedPeer::Options options;
        options.neverClose = true;
        peers.push_back(std::make_unique<ScriptedPeer>(*stalled.back(), options));
        ASSERT_TRUE(peers.back()->ok());
        Exchange(*stalled.back(), master, Join(*stalled.back()), milliseconds(3000));
    }
    for (auto& p : peers) {
        ASSERT_TRUE(p->WaitConnection("newlist", seconds(10))) << "a stalled host got no list";
    }
    std::this_thread::sleep_for(milliseconds(1000));  // the burst of joins is over

    Host& third = net->AddHost(120);
    std::vector<const Host*> everybody{&master, &real, &third};
    everybody.insert(everybody.end(), stalled.begin(), stalled.end());
    const std::string expected = TestNet::ExpectedList(everybody);
    const auto joined = Clock::now();
    Exchange(third, master, Join(third), milliseconds(3000));
    const bool arrived =
        WaitUntil([&] { return real.PeerListBytes() == expected; }, seconds(30), milliseconds(5));
    const double took = SecondsSince(joined);
    Measure("join to the real participant's list with " + std::to_string(stalledCount) +
                " stalled participant(s) (s)",
            arrived ? std::to_string(took) : "not within 30 s");
    ASSERT_TRUE(arrived) << "the real participant holds:\n" << real.PeerListBytes();
    EXPECT_LT(took, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Counts, StalledParticipantsTest, ::testing::Values(1, 10),
                         [](const auto& p) { return std::to_string(p.param) + "Stalled"; });

// A master's list that leaves the node out (it was dropped, say, while it did not answer
// for a moment) makes the node join again at once; a master that keeps leaving it out is
// not flooded with joins.
TEST_F(HostileHostTest, ListThatLeavesTheNodeOutMakesItJoinAgain) {
    Host& node = net->AddHost(10);
    Host& master = net->AddHost(200, "fakemaster");
    ScriptedPeer fake(master, {true, true});
    ASSERT_TRUE(fake.ok());
    node.StartNode();
    ASSERT_TRUE(fake.WaitConnection("innet", seconds(10))) << "no join reached the master";
    auto joins = [&] {
        int n = 0;
        for (const auto& c : fake.Connections()) {
            auto p = ParseSeenPacket(c.bytes);
            n += p && p->command == "innet" && c.from == node.addr() ? 1 : 0;
        }
        return n;
    };
    auto push = [&](std::vector<const Host*> listed) {
        ReadResult r =
            Exchange(master, node, TcpMessage(master.addr(), master.mask(), "none", "newlist", [&] {
                         std::string text;
                         for (const Host* h : listed) {
                             text += std::to_string(h->addr()) + "\n" + h->userName() + "\n";
                         }
                         return text;
                     }()));
        EXPECT_TRUE(r.closed);
    };

    // A list that names it: nothing more to do.
    push({&node, &master});
    ASSERT_TRUE(WaitForLists({&node}, {&node, &master}, seconds(5)));
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(joins(), 1);

    // Left out: it joins again within a second.
    const auto leftOut = Clock::now();
    push({&master});
    EXPECT_TRUE(WaitUntil([&] { return joins() == 2; }, seconds(5), milliseconds(5)))
        << "the node did not join again";
    Measure("left out of the list until the node joined again (s)",
            std::to_string(SecondsSince(leftOut)));
    EXPECT_LT(SecondsSince(leftOut), 1.0);
    EXPECT_TRUE(node.WaitEvent("zorva: not in the master's list: joins again"));

    // Left out again at once, and again: no flood of joins.
    push({&master});
    push({&master});
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_EQ(joins(), 2) << "the node joined again for every list";
}

// The other half of it: a participant the master drops because it did not answer is told
// so with the shortened list, once; the list it gets leaves it out.
TEST_F(HostileHostTest, ParticipantDroppedByTheSweepGetsTheListThatLeavesItOut) {
    Host& master = net->AddHost(10);
    Host& guest = net->AddHost(200, "guest");
    ASSERT_TRUE(StartInTurn({&master}));
    ScriptedPeer lists(guest, {false, false});  // takes the lists, answers no probe
    ASSERT_TRUE(lists.ok());
    ReadResult okmas = Exchange(guest, master, Join(guest));
    EXPECT_TRUE(okmas.closed);
    ASSERT_TRUE(WaitForLists({&master}, {&master, &guest}, seconds(5)));
    ASSERT_TRUE(WaitForLists({&master}, {&master}, seconds(15))) << "the guest was not dropped";
    const std::string shortened =
        TcpMessage(master.addr(), master.mask(), "none", "newlist",
                   std::to_string(master.addr()) + "\n" + master.userName() + "\n");
    EXPECT_TRUE(WaitUntil(
        [&] {
            for (const auto& c : lists.Connections()) {
                if (c.bytes == shortened) return true;
            }
            return false;
        },
        seconds(5)))
        << "the dropped participant was not sent the list that leaves it out";
}

// A sender line with an escape sequence, DEL and a C1 control: the node's event line shows
// them escaped, so nothing can colour the terminal or overwrite a line. (A lone CR in a
// sender line is logged, and so shown, as a blank.)
TEST_F(HostileHostTest, ControlCharactersOfARemoteNameAreEscapedInTheNodesLines) {
    Host& node = net->AddHost(10);
    Host& guest = net->AddHost(200);
    ASSERT_TRUE(StartInTurn({&node}));
    const std::string sender = "\x1b[31mred\x1b[1Gzorva: became master\x7f\xc2\x9b";
    const std::string record = "2024/02/03 04:05:06[007]\n\n" + sender + "\nhello<BR>\n";
    ReadResult r =
        Exchange(guest, node, TcpMessage(guest.addr(), guest.mask(), "none", "textmes", record));
    EXPECT_TRUE(r.closed);
    const std::string shown = "\\x1B[31mred\\x1B[1Gzorva: became master\\x7F\\u009B";
    EXPECT_TRUE(
        WaitUntil([&] { return node.NodeStderr().find(shown) != std::string::npos; }, seconds(5)))
        << node.NodeStderr();
    const std::string err = node.NodeStderr();
    for (const char raw : {'\x1b', '\r', '\x7f'}) {
        EXPECT_EQ(err.find(raw), std::string::npos) << "a raw control character reached stderr";
    }
    EXPECT_EQ(err.find("\xc2\x9b"), std::string::npos);

    // `zorva send` names the participants of its list when a name matches none of them;
    // a list's name may hold a CR too.
    std::ofstream(guest.dir() / "iplist.txt", std::ios::binary)
        << std::to_string(node.addr()) << "\r\n"
        << sender << "\rfake\r\n";
    RunResult send = guest.Run({"send", "--to", "nobody", "hello"});
    EXPECT_EQ(send.exitCode, 2) << send.err;
    EXPECT_NE(send.err.find(shown + "\\x0Dfake"), std::string::npos) << send.err;
    for (const char raw : {'\x1b', '\r', '\x7f'}) {
        EXPECT_EQ(send.err.find(raw), std::string::npos)
            << "a raw control character reached stderr";
    }
}

}  // namespace
}  // namespace zorva::nettest
