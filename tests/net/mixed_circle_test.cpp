// A circle of two nodes of ours and an older peer that speaks code page 932 (LiteralPeer):
// each reads every name and every message in its own encoding, in its files and on the
// wire, whichever of them is master; the two nodes of ours still speak UTF-8 to each other.

#include <algorithm>
#include <string>

#include "tests/net/CircleSteps.h"
#include "tests/net/LiteralPeer.h"
#include "tests/net/NetHarness.h"
#include "tests/net/WireTap.h"

namespace zorva::nettest {
namespace {

// The names and texts in UTF-8 and, laid down by hand, in code page 932.
const std::string kHanako = "\xE8\x8A\xB1\xE5\xAD\x90";  // 花子, the older peer
const std::string kHanakoSjis = "\x89\xD4\x8E\x71";
const std::string kTaro = "\xE5\xA4\xAA\xE9\x83\x8E";  // 太郎, ours
const std::string kTaroSjis = "\x91\xBE\x98\x59";
const std::string kJiro = "\xE6\xAC\xA1\xE9\x83\x8E";  // 次郎, ours
const std::string kJiroSjis = "\x8E\x9F\x98\x59";
const std::string kHello = "\xE3\x81\x93\xE3\x82\x93\xE3\x81\xAB\xE3\x81\xA1\xE3\x81\xAF";
const std::string kHelloSjis = "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD";  // こんにちは
const std::string kHi = "\xE3\x82\x84\xE3\x81\x82";                         // やあ
const std::string kHiSjis = "\x82\xE2\x82\xA0";
const std::string kThanks = "\xE3\x81\x82\xE3\x82\x8A\xE3\x81\x8C\xE3\x81\xA8\xE3\x81\x86";
const std::string kThanksSjis = "\x82\xA0\x82\xE8\x82\xAA\x82\xC6\x82\xA4";  // ありがとう
const std::string kWell = "\xE5\x85\x83\xE6\xB0\x97";                        // 元気

// A record as it lies on disk, from its sender's line on.
std::string Tail(const std::string& sender, const std::string& body) {
    return "\r\n\r\n" + sender + "\r\n" + body + "<BR>\r\n";
}

bool Contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// A participant list in table order, each line ended by `end`.
std::string ListOf(const std::vector<std::pair<const Host*, std::string>>& entries,
                   const std::string& end = "\r\n") {
    auto sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return static_cast<std::int32_t>(a.first->addr()) <
               static_cast<std::int32_t>(b.first->addr());
    });
    std::string text;
    for (const auto& [host, name] : sorted) {
        text += std::to_string(host->addr()) + end + name + end;
    }
    return text;
}

class MixedCircleTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_P(MixedCircleTest, EveryoneReadsEveryNameAndMessageInItsOwnEncoding) {
    const bool olderPeerIsMaster = GetParam();
    Host& l = net->AddHost(10, kHanako);  // the older peer (its Zorva.ini is not read)
    Host& b = net->AddHost(20, kTaro);
    Host& d = net->AddHost(30, kJiro);
    WireTap tapB(b);
    WireTap tapD(d);
    ASSERT_TRUE(tapB.ok() && tapD.ok()) << "no packet socket";
    LiteralPeer older(l, {kHanakoSjis, 3, 2});

    if (olderPeerIsMaster) {
        older.Start();
        ASSERT_TRUE(WaitUntil([&] { return older.IsMaster(); }, seconds(5)));
        b.StartNode();
        d.StartNode();
    } else {
        b.StartNode();
        ASSERT_TRUE(WaitForLists({&b}, {&b}));
        older.Start();
        d.StartNode();
    }
    // All three names read right in every list: in code page 932 at the older peer, in
    // UTF-8 at ours (each node's own name reached the older master as it reads it).
    const std::string sjisList = ListOf({{&l, kHanakoSjis}, {&b, kTaroSjis}, {&d, kJiroSjis}});
    const auto start = Clock::now();
    EXPECT_TRUE(WaitUntil([&] { return l.PeerListBytes() == sjisList; }, seconds(20)))
        << HexDump(l.PeerListBytes());
    EXPECT_TRUE(WaitForLists({&b, &d}, {&l, &b, &d}));
    Measure(std::string(olderPeerIsMaster ? "older master" : "our master") +
                ": every list reads right after (s)",
            std::to_string(SecondsSince(start)));

    // From the older peer to ours: logged and shown as UTF-8.
    ASSERT_EQ(older.Send({d.addr()}, kHiSjis), 0);
    EXPECT_TRUE(WaitUntil([&] { return Contains(d.LogBytes(), Tail(kHanako, kHi)); }, seconds(5)))
        << HexDump(d.LogBytes());
    EXPECT_TRUE(WaitUntil([&] { return Contains(d.ReadFile("ViewFile.html"), kHi); }, seconds(5)));
    EXPECT_TRUE(Contains(d.ReadFile("ViewFile.html"), kHanako));

    // From ours to the older peer, by both nodes (`zorva send` beside each node): in code
    // page 932 in its log, its own copy naming them as its list does.
    for (Host* from : {&b, &d}) {
        const RunResult sent = from->Send({&l}, kHello);
        EXPECT_EQ(sent.exitCode, 0) << from->label() << sent.err;
    }
    EXPECT_TRUE(Contains(l.LogBytes(), Tail(kTaroSjis, kHelloSjis))) << HexDump(l.LogBytes());
    EXPECT_TRUE(Contains(l.LogBytes(), Tail(kJiroSjis, kHelloSjis))) << HexDump(l.LogBytes());
    EXPECT_TRUE(Contains(b.LogBytes(), "\r\n " + kHanako + " \r\n" + kTaro + "\r\n" + kHello))
        << "the own copy, in UTF-8";
    ASSERT_EQ(older.Send({b.addr()}, kThanksSjis), 0);
    EXPECT_TRUE(
        WaitUntil([&] { return Contains(b.LogBytes(), Tail(kHanako, kThanks)); }, seconds(5)));
    EXPECT_TRUE(Contains(l.LogBytes(), "\r\n " + kTaroSjis + " \r\n" + kHanakoSjis))
        << "the older peer's own copy";

    // Between the two nodes of ours everything stays UTF-8, on the wire too.
    EXPECT_EQ(b.Send({&d}, kWell).exitCode, 0);
    EXPECT_EQ(d.Send({&b}, kWell).exitCode, 0);
    EXPECT_TRUE(Contains(d.LogBytes(), Tail(kTaro, kWell)));
    EXPECT_TRUE(Contains(b.LogBytes(), Tail(kJiro, kWell)));
    const auto bToD = tapD.Bodies(b.addr(), d.addr(), "textmes");
    const auto dToB = tapB.Bodies(d.addr(), b.addr(), "textmes");
    ASSERT_EQ(bToD.size(), 1u);
    ASSERT_EQ(dToB.size(), 1u);
    EXPECT_TRUE(Contains(bToD[0], "\n" + kTaro + "\n" + kWell + "<BR>\n")) << HexDump(bToD[0]);
    EXPECT_TRUE(Contains(dToB[0], "\n" + kJiro + "\n" + kWell + "<BR>\n")) << HexDump(dToB[0]);
    const std::string onlyTheOlderPeer = l.dotted() + " cp932\r\n";
    EXPECT_EQ(b.ReadFile("peer-encodings.txt"), onlyTheOlderPeer);
    EXPECT_EQ(d.ReadFile("peer-encodings.txt"), onlyTheOlderPeer);
    if (!olderPeerIsMaster) {
        // Our master sends each one the list in its own encoding.
        const auto lists = tapD.Bodies(b.addr(), d.addr(), "newlist");
        ASSERT_FALSE(lists.empty());
        EXPECT_EQ(lists.back(), ListOf({{&l, kHanako}, {&b, kTaro}, {&d, kJiro}}, "\n"));
    }
    EXPECT_EQ(older.TimeOuts(), 0);
}

INSTANTIATE_TEST_SUITE_P(Masters, MixedCircleTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "OlderMaster" : "OurMaster"; });

}  // namespace
}  // namespace zorva::nettest
