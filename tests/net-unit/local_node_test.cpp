// One node in process, on its own namespace's interface: bring-up, sends to itself and to
// nobody, refusals that the sender must see, "quit", the search, and an orderly end.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/MessageBox.h"
#include "app/ProfileFile.h"
#include "app/Settings.h"
#include "core/TestFolder.h"
#include "net-unit/OwnNamespace.h"
#include "net/AddressText.h"
#include "net/ClientOps.h"
#include "net/LocalNode.h"
#include "net/MasterSearch.h"
#include "net/Probe.h"
#include "net/Socket.h"
#include "net/UdpResponder.h"
#include "net/packet/WirePacket.h"
#include "store/MessageLog.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;
using netunit::kAbsentAddress;
using netunit::kOwnAddress;

// A complete record in the form a sender hands over: time line, empty line, name, then a body that
// is already escaped. The name is the same as the username the fixture writes.
const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n";

// Polls every 10 ms for work done on other threads. The condition is tested before the clock, so
// it gets one last try after the final sleep. The limit is looked at between tries and doesn't cut
// short a condition that is itself slow.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Lets a test speak to the request port directly, with no node as the sender. The fields beside
// the command are fixed fillers.
WireBytes Packet(std::string_view command) {
    return PacketToWire(FillPacket(0, 0, "none", command, 0));
}

// Each test gets its own folder and a node that is built but not yet brought up, so a test can
// choose between BringUp and the lighter LoadIdentity. Handlers may be called from the node's
// threads while the test reads, so events_ and boxes_ are touched under mutex_.
class LocalNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip returns from SetUp, so the test body doesn't run and node_ stays null. TearDown
        // still runs and has to cope with that.
        ZORVA_NEED_OWN_NAMESPACE();
        InitSettingsPath(folder_.path());
        ASSERT_FALSE(WriteSettingString("username", "taro"));
        // The handler receives text first, but the pair is stored caption first, so expected
        // values read like "err", "time out".
        SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
            std::lock_guard lock(mutex_);
            boxes_.emplace_back(std::string(caption), std::string(text));
        });
        NodeOptions options;
        options.dir = folder_.path();
        // One-second periods let a test that starts the watchdogs see their checks happen while it
        // runs.
        options.masterCheckSeconds = 1;
        options.peerCheckSeconds = 1;
        node_ = std::make_unique<LocalNode>(options);
        node_->SetEventHandler([this](const std::string& line) {
            std::lock_guard lock(mutex_);
            events_.push_back(line);
        });
    }
    void TearDown() override {
        // The node must go first, because its handlers capture this. mutex_, events_ and boxes_
        // are declared after node_, so without this reset they would be destroyed before it.
        node_.reset();
        SetMessageBoxHandler({});
        InitSettingsPath();
    }

    bool HasEvent(const std::string& line) {
        std::lock_guard lock(mutex_);
        return std::find(events_.begin(), events_.end(), line) != events_.end();
    }
    // Returns a copy, so the caller compares it without holding the lock.
    std::vector<std::pair<std::string, std::string>> Boxes() {
        std::lock_guard lock(mutex_);
        return boxes_;
    }
    std::uint32_t Own() const { return DottedToAddr(kOwnAddress); }

    testing::TempFolder folder_;
    std::unique_ptr<LocalNode> node_;
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::pair<std::string, std::string>> boxes_;
};

// With no other node in the namespace the search finds nobody, and the node takes the master role
// with its own address as master address.
TEST_F(LocalNodeTest, AloneItBecomesMasterAndListsItself) {
    node_->BringUp();
    PeerNode& n = node_->node();
    EXPECT_EQ(n.dwLocalAddr, Own());
    EXPECT_EQ(n.dwLocalMask, DottedToAddr("255.255.255.0"));
    EXPECT_EQ(n.bMaster, 1);
    EXPECT_EQ(n.dwMasterAddr, Own());
    EXPECT_EQ(n.State(), "innet");
    EXPECT_EQ(n.PeersCopy(), (PeerTable{{PeerKey(Own()), "taro"}}));
    const std::string expected = std::to_string(Own()) + "\r\ntaro\r\n";
    // The list file and the event may appear after BringUp has returned, so both are polled for.
    EXPECT_TRUE(WaitUntil([&] { return folder_.Read("iplist.txt") == expected; }))
        << folder_.Read("iplist.txt");
    EXPECT_TRUE(WaitUntil([&] { return HasEvent("participants changed: 1"); }));
    EXPECT_TRUE(HasEvent("became master"));
    EXPECT_TRUE(Boxes().empty());

    // The new name is set in memory, and the ini file is read after Shutdown, which is when it
    // must have been written.
    node_->node().SetUserName("hana");
    node_->Shutdown();
    EXPECT_EQ(ReadProfileValue(folder_ / "Zorva.ini", "Zorva", "username"),
              std::optional<std::string>("hana"));
}

TEST_F(LocalNodeTest, EncodingSettingIsReadAtStartAndWrittenAtExit) {
    struct Case {
        const char* stored;  // nullptr: no key
        EncodingMode mode;
    } cases[] = {{nullptr, EncodingMode::Auto},
                 {"cp932", EncodingMode::Cp932},
                 {"UTF-8", EncodingMode::Utf8},
                 {"shift-jis", EncodingMode::Auto}};
    // Each round writes a whole new ini file. A missing key and an unknown name such as
    // "shift-jis" both end as Auto.
    for (const Case& c : cases) {
        folder_.Write("Zorva.ini", std::string("[Zorva]\r\nusername=taro\r\n") +
                                       (c.stored ? std::string("encoding=") + c.stored + "\r\n"
                                                 : std::string()));
        // Loads its identity from the folder and is never brought up, so it takes no part in the
        // network.
        LocalNode sender(NodeOptions{folder_.path()});
        sender.LoadIdentity();
        EXPECT_EQ(sender.context().encodings.Mode(), c.mode) << (c.stored ? c.stored : "none");
    }
    // What the node in this folder knows reaches `zorva send`; the node itself starts anew.
    folder_.Write("peer-encodings.txt", "10.99.0.7 cp932\r\n");
    // The same name takes 31 x 3 = 93 bytes in UTF-8 but 31 x 2 = 62 in code page 932, so the
    // check below fails if the name is cut by its UTF-8 length.
    std::string kana31;
    for (int i = 0; i < 31; ++i) kana31 += "\xE3\x81\x82";  // あ, 62 bytes in code page 932
    folder_.Write("Zorva.ini", "[Zorva]\r\nencoding=cp932\r\nusername=" + kana31 + "\r\n");
    {
        LocalNode sender(NodeOptions{folder_.path()});
        sender.LoadIdentity();
        EXPECT_EQ(sender.context().encodings.Known(DottedToAddr("10.99.0.7")), WireEncoding::Cp932);
    }
    // Written again so that BringUp starts from known contents, whatever the earlier senders did
    // to the file.
    folder_.Write("Zorva.ini", "[Zorva]\r\nencoding=cp932\r\nusername=" + kana31 + "\r\n");
    node_->BringUp();
    // LoadIdentity reads this file, while BringUp removes it.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "peer-encodings.txt"));
    EXPECT_EQ(node_->node().UserName(), kana31) << "kept whole: it fits the wire in code page 932";
    node_->Shutdown();
    EXPECT_EQ(ReadProfileValue(folder_ / "Zorva.ini", "Zorva", "encoding"),
              std::optional<std::string>("cp932"));
    EXPECT_EQ(ReadProfileValue(folder_ / "Zorva.ini", "Zorva", "username"),
              std::optional<std::string>(kana31));
}

// The whole file is compared with one record, so a second copy would fail the test. Waiting for
// the event first matters, as the record is received on another thread; the file is then read
// once, which relies on the log being written before the event is raised.
TEST_F(LocalNodeTest, RecordSentToItselfIsLoggedOnce) {
    node_->BringUp();
    EXPECT_EQ(node_->SendTextMessage(Own(), kRecord), 0);
    EXPECT_TRUE(WaitUntil([&] { return HasEvent("message received from taro"); }));
    EXPECT_EQ(folder_.Read("message.txt"), ToDiskText(kRecord));
    EXPECT_TRUE(Boxes().empty());
}

// The failure shows in three places: the return value 1, one message box, and an event that names
// the address in dotted form.
TEST_F(LocalNodeTest, RecipientThatDoesNotAnswerTimesOut) {
    node_->LoadIdentity();  // sending needs no running node
    EXPECT_EQ(node_->SendTextMessage(DottedToAddr(kAbsentAddress), kRecord), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{{"err", "time out"}}));
    EXPECT_TRUE(HasEvent(std::string("send failed to ") + kAbsentAddress));
}

TEST_F(LocalNodeTest, AnsweredProbeWithoutAServerIsNotDelivered) {
    node_->LoadIdentity();
    // Something answers "ispeer?" on this host, but no session server listens.
    Socket udp = OpenUdpSocket();
    // The request port is free here because the fixture's node was not brought up.
    ASSERT_TRUE(BindAnyAddress(udp, kRequestPort));
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        while (!done) {
            // The short deadline makes the loop look at done about every 50 ms, so the join below
            // can't hang on a silent socket.
            if (WaitReadable(udp.fd(), DeadlineIn(50ms), nullptr) != WaitResult::Ready) continue;
            WireBytes in{};
            std::uint32_t from = 0;
            // Whatever the command, a 64-byte datagram gets a yes. The reply goes to the fixed
            // probe reply port at the sender's address, not to the port the request came from.
            if (ReceiveDatagram(udp, in.data(), in.size(), &from) == 64) {
                const WireBytes yes = Packet("yesiam");
                Socket s = OpenUdpSocket();
                SendDatagram(s, from, kProbeReplyPort, yes.data(), yes.size());
            }
        }
    });
    // The probe succeeds, so the send gets as far as connecting to the session server and fails
    // there.
    EXPECT_EQ(node_->SendTextMessage(Own(), kRecord), 1);
    done = true;
    answerer.join();
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"err", std::string(kNotDeliveredText)}}));
}

TEST_F(LocalNodeTest, RecordTheReceiverRefusesIsNotDelivered) {
    node_->BringUp();
    // The text lacks the header lines that kRecord has, so the receiver turns it down and the
    // sender must learn of it through the result 1 and one box.
    EXPECT_EQ(node_->SendTextMessage(Own(), "only one line\n"), 1);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{
                           {"err", std::string(kNotDeliveredText)}}));
    EXPECT_EQ(folder_.Read("message.txt"), "");
}

TEST_F(LocalNodeTest, QuitFromThisHostEndsTheResponder) {
    node_->BringUp();
    NodeContext& ctx = node_->context();
    // Shows that the responder answers before "quit" is sent. Without this, the silence checked at
    // the end could come from a responder that never ran.
    EXPECT_EQ(ProbeNode(ctx, "ispeer?", Own(), 2), kProbeAnswered);
    const WireBytes quit = Packet("quit");
    Socket s = OpenUdpSocket();
    ASSERT_TRUE(SendDatagram(s, DottedToAddr("127.0.0.1"), kRequestPort, quit.data(), quit.size()));
    // The responder ends some time after the datagram arrives, so probes are repeated until one
    // gets no answer.
    EXPECT_TRUE(WaitUntil([&] { return ProbeNode(ctx, "ispeer?", Own(), 1) == kProbeNoAnswer; }));
}

TEST_F(LocalNodeTest, EndsPromptlyAndFreesItsPorts) {
    NodeOptions options;
    options.dir = folder_.path();  // the long default periods
    // Replaces the fixture's node, which held no ports yet. With the long periods, Shutdown has to
    // wake the watchdogs instead of waiting for their next check.
    node_ = std::make_unique<LocalNode>(options);
    node_->BringUp();
    node_->StartWatchdogs();
    // Idle connections and one that never finishes its body keep handlers waiting.
    std::vector<Socket> idle;
    // The sockets stay open in the vector until the test ends, so Shutdown can't count on the
    // clients closing them.
    for (int i = 0; i < 20; ++i) {
        idle.push_back(ConnectTcp(Own(), kRequestPort, DeadlineIn(2s), nullptr));
    }
    const auto start = std::chrono::steady_clock::now();
    node_->Shutdown();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // Every thread has ended and closed its socket: the ports can be bound again.
    Socket udp = OpenUdpSocket();
    // The same port number is used for UDP requests and TCP sessions, so both are tried.
    EXPECT_TRUE(BindAnyAddress(udp, kRequestPort));
    int error = 0;
    EXPECT_TRUE(OpenTcpListener(kRequestPort, &error).valid()) << error;
}

// A new user name is sent to the master on a thread of the node: the window that asks for
// it never waits for a master that has gone, and the names typed meanwhile end as one more
// join with the newest of them.
TEST_F(LocalNodeTest, RejoinLeavesTheCallerFreeAndSendsTheNewestName) {
    node_->BringUp();
    PeerNode& n = node_->node();
    // Nobody is at this address: the join waits there up to its connect limit (3 s).
    n.dwMasterAddr = DottedToAddr(kAbsentAddress);
    const auto start = std::chrono::steady_clock::now();
    // This join starts towards the absent address and is still waiting there when the next two
    // calls come in.
    node_->Rejoin();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s) << "the caller waited for the join";
    n.SetUserName("jiro");
    node_->Rejoin();
    n.SetUserName("hana");
    // The master address is put back before the last call, so the join that follows the stuck one
    // can reach this node.
    n.dwMasterAddr = Own();
    node_->Rejoin();
    node_->WaitRejoined();
    // One entry under this address with the newest name: a join that ended with "jiro" would show
    // here.
    EXPECT_EQ(n.PeersCopy(), (PeerTable{{PeerKey(Own()), "hana"}}));
    EXPECT_EQ(n.State(), "innet");
}

TEST_F(LocalNodeTest, ShutdownEndsARejoinThatWaitsForAGoneMaster) {
    node_->BringUp();
    node_->node().dwMasterAddr = DottedToAddr(kAbsentAddress);
    node_->Rejoin();
    const auto start = std::chrono::steady_clock::now();
    node_->Shutdown();
    // The limit of 2 s is below the join's 3 s connect limit, so passing means that Shutdown broke
    // off the wait and did not sit it out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the join held the end";
    node_->Rejoin();  // after the end: nothing starts
    // Must return at once although no join was started; otherwise the test would hang here.
    node_->WaitRejoined();
}

TEST_F(LocalNodeTest, SearchFindsTheRunningMaster) {
    node_->BringUp();
    // A second node state in the same process, filled by hand because it isn't brought up. It
    // shares the running node's address, so the search must accept an answer from its own host.
    PeerNode other;
    ResetNode(other);
    other.dwLocalAddr = Own();
    other.dwLocalMask = DottedToAddr("255.255.255.0");
    NodeContext ctx(other, folder_.path());
    EXPECT_TRUE(FindMaster(ctx));
    EXPECT_EQ(other.bMaster, 0);
    EXPECT_EQ(other.dwMasterAddr, Own());
    EXPECT_EQ(ProbeMaster(ctx, Own(), 2), kProbeAnswered);
    // An instance that is not master does not answer "master?".
    node_->node().bMaster = 0;
    EXPECT_EQ(ProbeMaster(ctx, Own(), 1), kProbeNoAnswer);
}

// A search that hears another node announce itself while it waits does not announce this
// node too (the older rule does).
class SearchAnnouncementTest : public ::testing::TestWithParam<bool> {};

// Runs the responder beside a search, with no full node, so that announcements arriving at the
// request port are counted in ctx. The parameter picks the older or the current rule.
TEST_P(SearchAnnouncementTest, AnotherAnnouncementDuringTheWait) {
    ZORVA_NEED_OWN_NAMESPACE();
    const bool legacy = GetParam();
    testing::TempFolder folder;
    PeerNode node;
    ResetNode(node);
    node.dwLocalAddr = DottedToAddr(kOwnAddress);
    node.dwLocalMask = DottedToAddr("255.255.255.0");
    NodeContext ctx(node, folder.path());
    ctx.legacyElection = legacy;
    std::thread responder([&] { UdpResponder(ctx); });
    std::thread announcer([] {
        // The delay is meant to put the announcement inside the time FindMaster spends waiting.
        std::this_thread::sleep_for(300ms);
        const WireBytes announce = Packet("newmaster");
        Socket s = OpenUdpSocket();
        SendDatagram(s, DottedToAddr("127.0.0.1"), kRequestPort, announce.data(), announce.size());
    });
    EXPECT_FALSE(FindMaster(ctx));
    announcer.join();
    // Room for this node's own announcement, if it made one, to come back.
    std::this_thread::sleep_for(500ms);
    // The announcer's datagram counts as 1. Under the older rule the search also announces this
    // node, and that comes back through the responder as the second.
    EXPECT_EQ(ctx.announcementsHeard, legacy ? 2u : 1u);
    // Must come before the join, since the responder runs until it is told to stop.
    ctx.stop.Raise();
    responder.join();
}

// The names become test suffixes, so a failure reads as Current or Legacy, not as 0 or 1.
INSTANTIATE_TEST_SUITE_P(Rules, SearchAnnouncementTest, ::testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Legacy" : "Current"; });

// Three child processes and this one send to the same node at once while its watchdogs probe as
// well, so replies meant for one sender must not be lost to another.
TEST_F(LocalNodeTest, SendsFromOtherProcessesBesideTheNodeAllArrive) {
    node_->BringUp();
    node_->StartWatchdogs();  // its sweeps probe too, every second
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The program gets no folder argument, so the child enters the test's folder first.
            // The two exit codes tell a failed chdir from a failed exec: 90 prints below as wait
            // status 23040 (90 x 256), and 91 as 23296. _exit keeps the child from running the
            // parent's exit handlers.
            if (::chdir(folder_.path().c_str()) != 0) _exit(90);
            const std::string text = "from process " + std::to_string(i);
            ::execl(ZORVA_PROGRAM, ZORVA_PROGRAM, "send", "--to", kOwnAddress, text.c_str(),
                    static_cast<char*>(nullptr));
            _exit(91);
        }
        children.push_back(pid);
    }
    int delivered = 0;
    // These sends run before the children are waited for, so that they overlap with theirs.
    for (int i = 0; i < 10; ++i) {
        delivered += node_->SendTextMessage(Own(), kRecord) == 0 ? 1 : 0;
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(delivered, 10);
    // Ten records from this process and one from each of three children make 13. The log is polled
    // because a record may be written after its sender has finished.
    EXPECT_TRUE(WaitUntil([&] { return ReadMessageLog(folder_.path()).size() == 13u; }))
        << ReadMessageLog(folder_.path()).size();
    // Covers this process alone; a child's failure shows in its exit status.
    EXPECT_TRUE(Boxes().empty());
}

}  // namespace
}  // namespace zorva
