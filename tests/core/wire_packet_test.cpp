/*
 * Checks the 64-byte packet layout, the node state with its peer table, and the address and UTF-8
 * helpers they use. The packet tests build a packet with FillPacket, turn it into bytes and back,
 * and look at fixed offsets: two addresses at 0 and 4, two 26-byte text fields at 8 and 34, and
 * the payload length at 60. The node tests cover what happens to names on the way in, and the
 * address tests pin down how odd text is parsed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "app/Utf8.h"
#include "net/AddressText.h"
#include "net/packet/PeerNode.h"
#include "net/packet/WirePacket.h"

namespace zorva {
namespace {

TEST(WirePacket, MasterQueryVectorMatchesTheLayout) {
    // The address is the number 0xC0A8010A and travels low byte first, so the wire starts 0A 01 A8
    // C0; the mask follows in the same order.
    const WirePacket p = FillPacket(DottedToAddr("192.168.1.10"), DottedToAddr("255.255.255.0"),
                                    "none", "master?", 0);
    const WireBytes wire = PacketToWire(p);
    std::vector<unsigned char> expected = {0x0A, 0x01, 0xA8, 0xC0, 0x00, 0xFF, 0xFF, 0xFF};
    for (char c : std::string("none")) expected.push_back(static_cast<unsigned char>(c));
    // "none" and 22 zeros fill the 26 bytes of the first text field; "master?" and 19 zeros fill
    // the second. With 8 bytes of addresses and 4 of length that makes 64.
    expected.resize(expected.size() + 22, 0);
    for (char c : std::string("master?")) expected.push_back(static_cast<unsigned char>(c));
    expected.resize(expected.size() + 19, 0);
    expected.resize(expected.size() + 4, 0);
    ASSERT_EQ(expected.size(), 64u);
    EXPECT_EQ(std::vector<unsigned char>(wire.begin(), wire.end()), expected);
}

TEST(WirePacket, PayloadLengthTravelsLittleEndian) {
    const WireBytes wire = PacketToWire(FillPacket(1, 2, "none", "textmes", 0x01020304));
    EXPECT_EQ(wire[60], 0x04);
    EXPECT_EQ(wire[63], 0x01);
    const WirePacket back = PacketFromWire(wire.data());
    EXPECT_EQ(back.nPayloadLength, 0x01020304);
    EXPECT_EQ(back.dwSenderAddr, 1u);
    EXPECT_EQ(back.dwSenderMask, 2u);
    EXPECT_EQ(FieldText(back.szCommand), "textmes");
}

TEST(WirePacket, LongTextsAreCutTo25Bytes) {
    const std::string longText(40, 'x');
    const WireBytes wire = PacketToWire(FillPacket(0, 0, longText, longText, -1));
    // Offsets 33 and 59 are the last bytes of the two text fields (8 + 25 and 34 + 25). They stay
    // zero, which leaves 25 bytes for text.
    EXPECT_EQ(wire[33], 0);
    EXPECT_EQ(wire[59], 0);
    const WirePacket p = PacketFromWire(wire.data());
    EXPECT_EQ(FieldText(p.szCircle), std::string(25, 'x'));
    EXPECT_EQ(FieldText(p.szCommand), std::string(25, 'x'));
    EXPECT_EQ(p.nPayloadLength, -1);
}

TEST(WirePacket, CutNeverSplitsACharacter) {
    // 12 two-byte characters and one three-byte one: 27 bytes, the last one does not fit.
    std::string text;
    for (int i = 0; i < 12; ++i) text += "\xC3\xA9";  // é
    text += "\xE3\x81\x82";                           // あ
    // After 24 bytes one of the 25 is still free, but the last character needs three, so it is
    // dropped whole.
    const WirePacket p = FillPacket(0, 0, text, "x", 0);
    EXPECT_EQ(FieldText(p.szCircle).size(), 24u);
    EXPECT_EQ(FieldText(p.szCircle), text.substr(0, 24));
}

TEST(WirePacket, ArbitraryBytesAlwaysGiveTerminatedFields) {
    // A fixed seed makes a failing round repeat on the next run.
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        unsigned char bytes[64];
        // The values run from 1 to 255, so no text field brings a terminator of its own and the
        // reader has to supply it.
        for (auto& b : bytes) b = static_cast<unsigned char>(rng() % 255 + 1);  // no NUL
        const WirePacket p = PacketFromWire(bytes);
        EXPECT_EQ(p.szCircle[25], 0);
        EXPECT_EQ(p.szCommand[25], 0);
        EXPECT_EQ(FieldText(p.szCircle).size(), 25u);
        EXPECT_EQ(FieldText(p.szCommand).size(), 25u);
        EXPECT_EQ(std::memcmp(p.szCircle, bytes + 8, 25), 0);
        // Round trip keeps the first 25 bytes of each field and clears the terminator byte.
        const WireBytes again = PacketToWire(p);
        EXPECT_EQ(again[33], 0);
        EXPECT_EQ(again[59], 0);
        // Addresses and length are plain numbers, so any bit pattern must survive the round trip.
        EXPECT_EQ(std::memcmp(again.data(), bytes, 8), 0);
        EXPECT_EQ(std::memcmp(again.data() + 60, bytes + 60, 4), 0);
    }
}

TEST(WirePacket, TextStopsAtEmbeddedNul) {
    // The explicit length 5 keeps the NUL and "ne" inside the view. Copying must stop at the NUL,
    // so index 3 holds 0 and not "n".
    const WirePacket p = FillPacket(0, 0, std::string_view("no\0ne", 5), "x", 0);
    EXPECT_EQ(FieldText(p.szCircle), "no");
    EXPECT_EQ(p.szCircle[3], 0);
}

TEST(PeerTable, WalksBySignedKey) {
    PeerNode node;
    node.SetPeer(DottedToAddr("10.0.0.5"), "a");
    node.SetPeer(DottedToAddr("192.168.1.7"), "b");
    const PeerTable table = node.PeersCopy();
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(PeerAddr(table.begin()->first), DottedToAddr("192.168.1.7"));
}

TEST(PeerNode, ResetSetsTheCircleAndRaisesTheRunFlags) {
    PeerNode node;
    node.bMaster = 1;
    node.dwLocalAddr = 5;
    node.SetUserName("taro");
    node.SetState("innet");
    g_bMasterWatchRun = false;
    // The run flags are globals, not members, so a reset of one node raises them for whoever reads
    // them. The circle goes back to "none", while the other texts become empty.
    ResetNode(node);
    EXPECT_EQ(node.bMaster, 0);
    EXPECT_EQ(node.dwLocalAddr, 0u);
    EXPECT_EQ(node.Circle(), "none");
    EXPECT_EQ(node.UserName(), "");
    EXPECT_EQ(node.State(), "");
    EXPECT_TRUE(g_bMasterWatchRun);
    EXPECT_TRUE(g_bPeerWatchRun);
}

TEST(PeerNode, UserNameIsCutTo63BytesAtACharacterBoundary) {
    PeerNode node;
    node.SetUserName(std::string(70, 'a'));
    EXPECT_EQ(node.UserName().size(), 63u);
    std::string japanese;
    for (int i = 0; i < 22; ++i) japanese += "\xE5\xA4\xAA";  // 太, 66 bytes
    node.SetUserName(japanese);
    EXPECT_EQ(node.UserName(), japanese.substr(0, 63));
    // The "x" leaves 62 bytes; 20 characters take 60 and a 21st would need 63, so the name ends at
    // 61 bytes.
    node.SetUserName("x" + japanese);  // 67 bytes: 1 + 20 whole characters fit
    EXPECT_EQ(node.UserName().size(), 61u);
}

struct DottedCase {
    const char* dotted;
    std::uint32_t value;
};

class AddressTextTest : public ::testing::TestWithParam<DottedCase> {};

TEST_P(AddressTextTest, RoundTrips) {
    const DottedCase c = GetParam();
    EXPECT_EQ(DottedToAddr(c.dotted), c.value);
    const auto dotted = DecimalToDotted(std::to_string(c.value));
    ASSERT_TRUE(dotted.has_value());
    EXPECT_EQ(*dotted, c.dotted);
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressTextTest,
                         ::testing::Values(DottedCase{"192.168.1.10", 3232235786u},
                                           DottedCase{"10.0.0.1", 167772161u},
                                           DottedCase{"255.255.255.255", 4294967295u},
                                           DottedCase{"127.0.0.1", 2130706433u},
                                           DottedCase{"128.0.0.0", 2147483648u}),
                         [](const auto& param) { return "case" + std::to_string(param.index); });

TEST(AddressText, ZeroGivesNoResult) {
    // "0", empty text and text without digits are all refused alike, whereas AddrToDotted formats
    // 0 as an ordinary address.
    EXPECT_FALSE(DecimalToDotted("0").has_value());
    EXPECT_FALSE(DecimalToDotted("").has_value());
    EXPECT_FALSE(DecimalToDotted("abc").has_value());
    EXPECT_EQ(AddrToDotted(0), "0.0.0.0");
}

TEST(AddressText, DecimalParsingFollowsTheUnsignedRules) {
    EXPECT_EQ(DecimalToAddr("  42xyz"), 42u);
    EXPECT_EQ(DecimalToAddr("4294967296"), 0u);  // wraps modulo 2^32
    EXPECT_EQ(DecimalToAddr("4294967297"), 1u);
    EXPECT_EQ(DecimalToAddr("-1"), 4294967295u);
    EXPECT_EQ(DottedToAddr("10.1"), 10u << 24 | 1u << 16);  // missing parts count as 0
}

TEST(Utf8, PrefixLengthKeepsWholeCharacters) {
    EXPECT_EQ(Utf8PrefixLength("abc", 2), 2u);
    // Limit 3 would cover "a" and two bytes of a three-byte character, so only "a" counts.
    EXPECT_EQ(Utf8PrefixLength("a\xE3\x81\x82", 3), 1u);
    EXPECT_EQ(Utf8PrefixLength("a\xE3\x81\x82", 4), 4u);
    EXPECT_EQ(Utf8PrefixLength("\xFF\xFE\xFD", 2), 2u);  // stray bytes count one each
    // The cut ends at the first character that does not fit; the "z" behind it is not pulled
    // forward.
    EXPECT_EQ(CutUtf8("\xF0\x9F\x98\x80z", 3), "");
}

}  // namespace
}  // namespace zorva

namespace zorva {
namespace {

// Each CR or LF becomes one blank, so "\r\n" gives two and the length stays the same. Setting a
// peer, renaming it and setting the user name all have to do this.
TEST(PeerNode, NamesNeverCarryLineEnds) {
    PeerNode node;
    node.SetPeer(1, "ta\nro\r");
    node.SetUserName("a\r\nb");
    EXPECT_EQ(node.PeersCopy().at(1), "ta ro ");
    EXPECT_EQ(node.UserName(), "a  b");
    ASSERT_TRUE(node.RenamePeer(1, "x\ny"));
    EXPECT_EQ(node.PeersCopy().at(1), "x y");
}

}  // namespace
}  // namespace zorva
