// The session server's exchanges, run over a socket pair: the handler gets one end, the test
// plays the client on the other.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "TestFolder.h"
#include "net/AddressText.h"
#include "net/NodeContext.h"
#include "net/SessionHandler.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// A record is four lines, each ended by LF: time stamp, recipients (empty in a message to others),
// sender's name and body. The tests below break this shape in one place at a time.
const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n";
const std::uint32_t kLocal = DottedToAddr("192.168.1.10");
const std::uint32_t kMaster = DottedToAddr("192.168.1.20");
const std::uint32_t kOther = DottedToAddr("192.168.1.30");

// Builds only the 64-byte packet. The length is whatever the caller claims and is not tied to what
// follows, which lets tests announce bodies that are short, missing or refused. The sender field
// holds kOther even when Exchange presents the client as kMaster.
std::string Packet(std::string_view command, std::int32_t length,
                   std::string_view circle = "none") {
    const WireBytes wire =
        PacketToWire(FillPacket(kOther, DottedToAddr("255.255.255.0"), circle, command, length));
    return std::string(reinterpret_cast<const char*>(wire.data()), wire.size());
}

// A message whose body is `text` and its NUL, announced with its true length.
std::string Message(std::string_view command, std::string_view text) {
    std::string body(text);
    body.push_back('\0');
    return Packet(command, static_cast<std::int32_t>(body.size())) + body;
}

// Names travel in a fixed field of 64 bytes, filled up with NULs.
std::string NameField(std::string_view name) {
    std::string field(name);
    field.resize(64, '\0');
    return field;
}

// A node that is not a master, with its data files in a temporary folder and its outward calls
// replaced by counters. The handler runs on the test's own thread, so the counters and events_ can
// be read after Exchange without a lock. ctx_ is built from node_ and folder_, so both must stay
// declared before it.
class SessionHandlerTest : public ::testing::Test {
  protected:
    SessionHandlerTest() : ctx_(node_, folder_.path()) {
        ResetNode(node_);
        node_.dwLocalAddr = kLocal;
        node_.dwLocalMask = DottedToAddr("255.255.255.0");
        node_.dwMasterAddr = kMaster;
        node_.SetUserName("hana");
        // Short limits keep the tests with silent or stalled clients fast. Tests that must tell a
        // refusal or a stop from a timeout raise the limit concerned to a minute.
        ctx_.timings.idleLimit = std::chrono::milliseconds(200);
        ctx_.timings.bodyLimit = std::chrono::milliseconds(300);
        ctx_.pushPeerList = [this](NodeContext&) { ++pushes_; };
        // No exchange leaves the test: a rejoin and a name asked for are only counted.
        ctx_.rejoinMaster = [this](NodeContext&) { ++rejoins_; };
        // No name is ever learned by asking, so names in the table come from what the client sent
        // or what the test entered.
        ctx_.askUserName = [](NodeContext&, std::uint32_t) { return std::optional<std::string>(); };
        ctx_.SetEventHandler([this](const std::string& line) { events_.push_back(line); });
        folder_.Write("message.txt", "");
        folder_.Write("iplist.txt", "");
    }

    // Sends `bytes` from `client` (closing the sending side afterwards unless `keepOpen`),
    // runs the handler to its end and returns what it answered.
    std::string Exchange(const std::string& bytes, std::uint32_t client = kOther,
                         bool keepOpen = false) {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        // Sending needs its own thread: a body larger than the socket buffer would block here
        // until the handler reads, and the handler starts only afterwards.
        std::thread writer([&] {
            std::size_t done = 0;
            while (done < bytes.size()) {
                // A send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // handler that hung up early into an error return instead of a SIGPIPE that would
                // end the test program.
                const ssize_t n =
                    ::send(fds[0], bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            // Closing only the sending side gives the handler an end of input while its answer can
            // still come back.
            if (!keepOpen) ::shutdown(fds[0], SHUT_WR);
        });
        SessionHandler(ctx_, Socket(fds[1]), client);
        writer.join();
        std::string reply;
        char buffer[512];
        ssize_t n;
        // The handler has returned, so its whole answer is already buffered. Reading without
        // waiting collects it and ends at once when there is none.
        while ((n = ::recv(fds[0], buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
            reply.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        return reply;
    }

    std::string Log() const { return folder_.Read("message.txt"); }

    testing::TempFolder folder_;
    PeerNode node_;
    NodeContext ctx_;
    int pushes_ = 0;
    int rejoins_ = 0;
    std::vector<std::string> events_;
};

// The log on disk uses CR LF where the wire uses LF, and the NUL that ends the body is not
// written.
TEST_F(SessionHandlerTest, WholeRecordsAreAppendedWithCrLf) {
    Exchange(Message("textmes", kRecord));
    EXPECT_EQ(Log(), "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nsee you at 3&amp;4<BR>\r\n");
    EXPECT_EQ(events_, std::vector<std::string>{"message received from taro"});

    const std::string two = kRecord + "2003/05/07 11:49:27[000]\n\njiro\nhi<BR>\n";
    Exchange(Message("textmes", two));
    EXPECT_EQ(Log(),
              "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nsee you at 3&amp;4<BR>\r\n"
              "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nsee you at 3&amp;4<BR>\r\n"
              "2003/05/07 11:49:27[000]\r\n\r\njiro\r\nhi<BR>\r\n");
    // The event names the sender of the first record and counts the rest: two records give "+1".
    EXPECT_EQ(events_.back(), "message received from taro (+1 more records)");
}

// A body is stored whole or not at all. Without time stamps the line count decides: four lines to
// a record pass elsewhere in these tests, five do not. In the cut cases the packet announces ten
// bytes more than arrive, and with the connection left open it is the time limit that ends the
// wait.
TEST_F(SessionHandlerTest, BodiesThatAreNotWholeRecordsChangeNothing) {
    struct Case {
        const char* what;
        std::string bytes;
        bool keepOpen;
    };
    const std::string full = Message("textmes", kRecord);
    const Case cases[] = {
        {"three lines", Message("textmes", "2003/05/07 11:49:26[042]\n\ntaro\n"), false},
        {"no final line feed", Message("textmes", kRecord.substr(0, kRecord.size() - 1)), false},
        {"five lines, no time stamp", Message("textmes", "a\n\nb\nc\nd\n"), false},
        {"time stamp, three lines", Message("textmes", "2003/05/07 11:49:26[042]\n\nb\n"), false},
        {"empty body", Message("textmes", ""), false},
        {"cut short, then closed", full.substr(0, full.size() - 10), false},
        {"cut short, left open", full.substr(0, full.size() - 10), true},
        {"packet only", Packet("textmes", 200), false},
    };
    for (const Case& c : cases) {
        Exchange(c.bytes, kOther, c.keepOpen);
        EXPECT_EQ(Log(), "") << c.what;
    }
    EXPECT_TRUE(events_.empty());
}

TEST_F(SessionHandlerTest, ReceivedRecordsAreLoggedAsReceived) {
    // A literal composer's record with a lone LF of pasted text, and a record that names
    // recipients as only the sender's own copy does: both are logged as received messages.
    Exchange(Message("textmes", "2003/05/07 11:49:26[042]\n\ntaro\nline 1\nline 2<BR>\n"));
    // The recipients line comes out empty in the log: " hana " is dropped, so the record cannot be
    // taken for a message this node sent.
    Exchange(Message("textmes", "2003/05/07 11:49:27[000]\n hana \njiro\nhi<BR>\n"));
    EXPECT_EQ(Log(),
              "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nline 1<BR>line 2<BR>\r\n"
              "2003/05/07 11:49:27[000]\r\n\r\njiro\r\nhi<BR>\r\n");
    EXPECT_EQ(events_, (std::vector<std::string>{"message received from taro",
                                                 "message received from jiro"}));
}

TEST_F(SessionHandlerTest, ManyRecordsInOneBodyCostOneEventLine) {
    std::string text;
    // Each record is 7 bytes, so the body is 140000 bytes with the records back to back and no
    // time stamps to separate them.
    for (int i = 0; i < 20000; ++i) text += "a\n\nb\nc\n";
    Exchange(Message("textmes", text));
    EXPECT_EQ(Log(), ToDiskText(text));
    EXPECT_EQ(events_, std::vector<std::string>{"message received from b (+19999 more records)"});
}

TEST_F(SessionHandlerTest, MessageThatCannotBeLoggedInTimeIsNotLogged) {
    // The lock is held for a second, well past this limit, so the handler has to give up while the
    // files are still taken.
    ctx_.timings.logLimit = std::chrono::milliseconds(300);
    std::atomic<bool> holding{false};
    std::thread holder([&] {  // keeps the data files longer than the sender waits
        DataFileLock held(folder_.path());
        // Raised only once the lock is held. The main thread waits for it, since an exchange
        // started earlier could get the lock first and log the message.
        holding = true;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Exchange(Message("textmes", kRecord));
    holder.join();
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(events_.empty());
    // The same message goes through once the files are free, so the failed attempt left nothing
    // behind that blocks or doubles it.
    Exchange(Message("textmes", kRecord));
    EXPECT_EQ(ReadMessageLog(folder_.path()).size(), 1u);
}

TEST_F(SessionHandlerTest, RefusedLengthsAreNotRead) {
    // The peer stays connected: a handler that tried to read the body would wait for the
    // body limit, which is set far beyond what this test waits.
    ctx_.timings.bodyLimit = std::chrono::seconds(60);
    // Negative lengths, one byte over 16 MiB and the largest 32-bit value. The body bytes that do
    // follow must not be used either: neither a log line nor a participant may result.
    for (const std::int32_t length : {-1, -100000, 16 * 1024 * 1024 + 1, 0x7FFFFFFF}) {
        const auto start = std::chrono::steady_clock::now();
        Exchange(Packet("textmes", length) + kRecord, kOther, /*keepOpen=*/true);
        // Twenty seconds lies far below the body limit of sixty, so a slow machine passes but a
        // handler waiting for the body does not.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << length;
        Exchange(Packet("innet", length) + NameField("taro"), kOther, true);
    }
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(node_.PeerCount(), 0u);
}

TEST_F(SessionHandlerTest, JoinEntersTheClientAddressAndAnswersOkmas) {
    const std::string reply = Exchange(Packet("innet", 64) + NameField("taro"));
    ASSERT_EQ(reply.size(), 64u);
    const WirePacket p = PacketFromWire(reinterpret_cast<const unsigned char*>(reply.data()));
    EXPECT_EQ(FieldText(p.szCommand), "okmas");
    EXPECT_EQ(FieldText(p.szCircle), "none");
    EXPECT_EQ(p.dwSenderAddr, kLocal);
    EXPECT_EQ(p.nPayloadLength, 0);
    // The table is keyed by address, so the second join below replaces "taro" with "jiro" instead
    // of adding an entry.
    EXPECT_EQ(node_.PeersCopy(), (PeerTable{{PeerKey(kOther), "taro"}}));
    EXPECT_EQ(pushes_, 0) << "only a master pushes";

    node_.bMaster = 1;
    Exchange(Packet("innet", 64) + NameField("jiro"));
    EXPECT_EQ(node_.PeersCopy(), (PeerTable{{PeerKey(kOther), "jiro"}}));
    EXPECT_EQ(pushes_, 1);
}

TEST_F(SessionHandlerTest, JoinNamesAreCleanedOrReplaced) {
    // A participant list alternates lines of address and name, so a line feed kept inside a name
    // would shift every line after it. Each one becomes a blank.
    Exchange(Packet("innet", 64) + NameField("evil\n1\nfake"));
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), "evil 1 fake");
    // A name field cut short still joins, under the placeholder name.
    EXPECT_EQ(Exchange(Packet("innet", 64) + "ta").size(), 64u);
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), "user");
    // A longer field is cut to 63 bytes.
    Exchange(Packet("innet", 100) + std::string(100, 'n'));
    // 63 bytes leave room for the closing NUL in a 64-byte field.
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), std::string(63, 'n'));
}

TEST_F(SessionHandlerTest, ListIsTakenOnlyWholeAndOnlyFromTheMaster) {
    const std::string list = "3232235796\ntaro\n3232235806\nhana\n";
    Exchange(Message("newlist", list), kOther);
    EXPECT_EQ(folder_.Read("iplist.txt"), "");

    const std::string full = Message("newlist", list);
    // Sent by the right host but five bytes short of the announced length, so this refusal is due
    // to the length alone.
    Exchange(full.substr(0, full.size() - 5), kMaster);
    EXPECT_EQ(folder_.Read("iplist.txt"), "");
    EXPECT_TRUE(events_.empty());

    Exchange(full, kMaster);
    EXPECT_EQ(folder_.Read("iplist.txt"), "3232235796\r\ntaro\r\n3232235806\r\nhana\r\n");
    EXPECT_EQ(events_, std::vector<std::string>{"participants changed: 2"});
    Exchange(full, kMaster);  // the same list again is no change
    // Still one event: the handler reports a change in the list, not its arrival.
    EXPECT_EQ(events_.size(), 1u);
}

TEST_F(SessionHandlerTest, GetUserNameIsAnswered128Bytes) {
    const std::string reply = Exchange(Packet("getusername", 0));
    // A packet of 64 bytes and the name field of 64; the packet's payload length covers the name
    // field alone.
    ASSERT_EQ(reply.size(), 128u);
    const WirePacket p = PacketFromWire(reinterpret_cast<const unsigned char*>(reply.data()));
    EXPECT_EQ(FieldText(p.szCommand), "retusername");
    EXPECT_EQ(p.nPayloadLength, 64);
    EXPECT_EQ(reply.substr(64), NameField("hana"));
}

TEST_F(SessionHandlerTest, CodePage932PeersAreReadAndAnsweredInTheirOwnEncoding) {
    // The code page 932 forms begin with 0x89 and 0x91, bytes that cannot start a character in
    // UTF-8, so these names cannot pass as UTF-8.
    const std::string hanakoUtf8 = "\xE8\x8A\xB1\xE5\xAD\x90";  // 花子
    const std::string hanakoCp932 = "\x89\xD4\x8E\x71";
    const std::string taroUtf8 = "\xE5\xA4\xAA\xE9\x83\x8E";  // 太郎
    const std::string taroCp932 = "\x91\xBE\x98\x59";
    node_.SetUserName(taroUtf8);

    // A join in code page 932: the table holds UTF-8, and the peer is remembered.
    Exchange(Packet("innet", 64) + NameField(hanakoCp932));
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), hanakoUtf8);
    EXPECT_EQ(folder_.Read("peer-encodings.txt"), "192.168.1.30 cp932\r\n");

    // Its question for the name is answered as it reads; another host's in UTF-8.
    EXPECT_EQ(Exchange(Packet("getusername", 0)).substr(64), NameField(taroCp932));
    // The encoding is remembered for each host: kMaster has sent nothing in code page 932 yet and
    // still gets UTF-8. The list it sends further down changes that.
    EXPECT_EQ(Exchange(Packet("getusername", 0), kMaster).substr(64), NameField(taroUtf8));

    // Its message lands in the log as UTF-8.
    const std::string stamp = "2003/05/07 11:49:26[042]";
    Exchange(Message("textmes", stamp + "\n\n" + hanakoCp932 + "\n" + hanakoCp932 + "<BR>\n"));
    EXPECT_EQ(Log(), stamp + "\r\n\r\n" + hanakoUtf8 + "\r\n" + hanakoUtf8 + "<BR>\r\n");
    EXPECT_EQ(events_, std::vector<std::string>{"message received from " + hanakoUtf8});

    // A list from a master that speaks code page 932 is stored as UTF-8, and this node joins
    // it again so that its name reaches the master as the master reads it.
    const std::string list = "3232235796\n" + hanakoCp932 + "\n3232235786\n" + taroUtf8 + "\n";
    Exchange(Message("newlist", list), kMaster);
    EXPECT_EQ(folder_.Read("iplist.txt"),
              "3232235796\r\n" + hanakoUtf8 + "\r\n3232235786\r\n" + taroUtf8 + "\r\n");
    // Exactly one rejoin: the earlier join and message in code page 932 came from a host that is
    // not the master and caused none.
    EXPECT_EQ(rejoins_, 1);
    EXPECT_EQ(ctx_.encodings.SendEncoding(kMaster), WireEncoding::Cp932);
}

// Unlike a join, a name sent as "retusername" never adds a participant. A field cut short keeps
// the old name, where a join would fall back to "user", and no push follows. The successful rename
// is pushed although the test does not make this node a master.
TEST_F(SessionHandlerTest, RenameOnlyForKnownParticipants) {
    Exchange(Packet("retusername", 64) + NameField("ghost"));
    EXPECT_EQ(node_.PeerCount(), 0u);
    EXPECT_EQ(pushes_, 0);

    node_.SetPeer(kOther, "taro");
    const std::string cut = Packet("retusername", 64) + "ji";
    Exchange(cut);
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), "taro");
    EXPECT_EQ(pushes_, 0);

    Exchange(Packet("retusername", 64) + NameField("jiro"));
    EXPECT_EQ(node_.PeersCopy().at(PeerKey(kOther)), "jiro");
    EXPECT_EQ(pushes_, 1);
}

// Circle and command are matched by their beginning and by case: "nonesuch" starts with "none" and
// "innetX" with "innet", so both join, while "non", "inne" and "INNET" do not. A refused packet
// gets no answer at all.
TEST_F(SessionHandlerTest, CircleAndCommandChecks) {
    struct Case {
        std::string circle;
        std::string command;
        bool joins;
    };
    const Case cases[] = {
        {"none", "innet", true},   {"nonesuch", "innet", true}, {"non", "innet", false},
        {"other", "innet", false}, {"none", "innetX", true},    {"none", "INNET", false},
        {"none", "inne", false},   {"", "innet", false},
    };
    for (const Case& c : cases) {
        // The table outlives an exchange, so without this an earlier join would be counted in a
        // case that must not join.
        node_.ClearPeers();
        const std::string reply = Exchange(Packet(c.command, 64, c.circle) + NameField("taro"));
        EXPECT_EQ(node_.PeerCount(), c.joins ? 1u : 0u) << c.circle << "/" << c.command;
        EXPECT_EQ(reply.size(), c.joins ? 64u : 0u) << c.circle << "/" << c.command;
    }
}

TEST_F(SessionHandlerTest, SilentOrShortConnectionsChangeNothing) {
    EXPECT_EQ(Exchange("", kOther, /*keepOpen=*/true), "");
    // One byte short of a packet. Closed or left open, the connection gives neither an answer nor
    // a participant.
    EXPECT_EQ(Exchange(Packet("innet", 64).substr(0, 63)), "");
    EXPECT_EQ(Exchange(Packet("innet", 64).substr(0, 63), kOther, /*keepOpen=*/true), "");
    EXPECT_EQ(node_.PeerCount(), 0u);
}

TEST_F(SessionHandlerTest, StopEndsAWaitingHandlerAtOnce) {
    ctx_.timings.idleLimit = std::chrono::seconds(60);
    std::thread stopper([this] {
        // The pause lets the handler reach its wait first, so the stop has to interrupt a wait in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ctx_.stop.Raise();
    });
    Exchange("", kOther, /*keepOpen=*/true);  // would otherwise wait a minute
    stopper.join();
    SUCCEED();
}

}  // namespace
}  // namespace zorva
