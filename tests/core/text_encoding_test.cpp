// Code page 932 and UTF-8 at the wire: conversion both ways, "?" for what code page 932
// cannot hold, cuts at character boundaries, and how received bytes are read.
#include <gtest/gtest.h>

#include <string>

#include "app/TextEncoding.h"

namespace zorva {
namespace {

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// The same two characters take six bytes in UTF-8 and four in code page 932. The last of the four,
// 0x71, is also ASCII "q", so a trail byte can only be told from a letter by reading from the
// start.
const std::string kHanakoUtf8 = "\xE8\x8A\xB1\xE5\xAD\x90";  // 花子
const std::string kHanakoCp932 = "\x89\xD4\x8E\x71";
// Three bytes in UTF-8, two in code page 932: the length cases below rest on this difference.
const std::string kAUtf8 = "\xE3\x81\x82";  // あ
const std::string kACp932 = "\x82\xA0";

TEST(TextEncoding, EncodesForTheWire) {
    // max counts bytes of the encoded result, not of the UTF-8 input. With 63, kana in code page
    // 932 stop at 31 (62 bytes), since half a character is not sent; one ASCII letter in front
    // fills the last byte. An unmappable character becomes one "?" however many bytes it had, but
    // a broken sequence gives one "?" for each byte.
    struct Case {
        const char* what;
        std::string text;
        WireEncoding encoding;
        std::size_t max;
        std::string wire;
    } cases[] = {
        {"kanji", kHanakoUtf8, WireEncoding::Cp932, kNoByteLimit, kHanakoCp932},
        {"ASCII is the same", "taro <3&", WireEncoding::Cp932, kNoByteLimit, "taro <3&"},
        {"half-width kana take one byte", "\xEF\xBD\xB1\xEF\xBD\xB2", WireEncoding::Cp932,
         kNoByteLimit, "\xB1\xB2"},
        {"line ends stay", "a\r\nb\n", WireEncoding::Cp932, kNoByteLimit, "a\r\nb\n"},
        {"no such character", "caf\xC3\xA9", WireEncoding::Cp932, kNoByteLimit, "caf?"},
        {"emoji", "\xF0\x9F\x98\x80!", WireEncoding::Cp932, kNoByteLimit, "?!"},
        {"a stray byte", "\xFF" + kHanakoUtf8, WireEncoding::Cp932, kNoByteLimit,
         "?" + kHanakoCp932},
        {"each byte of a cut-off sequence", kHanakoUtf8 + "\xE3\x81", WireEncoding::Cp932,
         kNoByteLimit, kHanakoCp932 + "??"},
        // The 63 bytes of a name: 31 kana in code page 932, 21 in UTF-8.
        {"32 kana, 63 bytes", Repeat(kAUtf8, 32), WireEncoding::Cp932, 63, Repeat(kACp932, 31)},
        {"one ASCII and 31 kana fill 63", "x" + Repeat(kAUtf8, 31), WireEncoding::Cp932, 63,
         "x" + Repeat(kACp932, 31)},
        {"two ASCII leave room for 30", "xy" + Repeat(kAUtf8, 31), WireEncoding::Cp932, 63,
         "xy" + Repeat(kACp932, 30)},
        {"UTF-8 fits 21 kana", Repeat(kAUtf8, 30), WireEncoding::Utf8, 63, Repeat(kAUtf8, 21)},
        {"25 bytes of a packet text", Repeat(kAUtf8, 13), WireEncoding::Cp932, 25,
         Repeat(kACp932, 12)},
        {"UTF-8 is not converted", kHanakoUtf8, WireEncoding::Utf8, kNoByteLimit, kHanakoUtf8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EncodeForWire(c.text, c.encoding, c.max), c.wire) << c.what;
    }
}

TEST(TextEncoding, ReadsOnlyValidCodePage932) {
    // One bad byte makes the whole input fail with nullopt; nothing is converted in part. Empty
    // input is valid and gives an empty string, which is not the same as nullopt.
    struct Case {
        const char* what;
        std::string cp932;
        std::optional<std::string> utf8;
    } cases[] = {
        {"kanji", kHanakoCp932, kHanakoUtf8},
        {"half-width kana", "\xB1", "\xEF\xBD\xB1"},
        {"backslash and tilde stay ASCII", "\\~", "\\~"},
        {"a lead byte alone", "\x81", std::nullopt},
        {"a lead byte before a blank", "\x81 ", std::nullopt},
        {"an unassigned pair", "\x85\x40", std::nullopt},
        {"bytes no character begins with", "\x80", std::nullopt},
        {"", "\xA0", std::nullopt},
        {"", "\xFD", std::nullopt},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // The bytes are printed too, because some cases have no label.
        EXPECT_EQ(Cp932ToUtf8(c.cp932), c.utf8) << c.what << " " << c.cp932;
    }
}

// Every character that code page 932 holds comes back as itself after a trip through it.
TEST(TextEncoding, EveryCodePage932CharacterRoundTrips) {
    int characters = 0;
    // Leads 0xA1 to 0xDF are half-width kana on their own, so such a pair decodes as two
    // characters, for example B1 41 as a kana and "A". It must still come back as two bytes.
    for (int lead = 0x81; lead <= 0xFC; ++lead) {
        for (int trail = 0x40; trail <= 0xFC; ++trail) {
            const std::string pair{static_cast<char>(lead), static_cast<char>(trail)};
            const std::optional<std::string> utf8 = Cp932ToUtf8(pair);
            // Unassigned pairs are skipped, not failed. The count checked after the loops keeps
            // the test from passing when nothing could be decoded.
            if (!utf8) continue;
            ++characters;
            ASSERT_TRUE(IsValidUtf8(*utf8)) << std::hex << lead << " " << trail;
            const std::string back = Utf8ToCp932(*utf8);
            EXPECT_EQ(back.size(), 2u) << std::hex << lead << " " << trail;
            // Compares the decoded text, not the bytes: code page 932 holds some characters at
            // more than one position, so back may differ from pair and still be right.
            EXPECT_EQ(Cp932ToUtf8(back), utf8) << std::hex << lead << " " << trail;
        }
    }
    EXPECT_GT(characters, 7000) << "the C library's CP932 seems to be missing";
}

TEST(TextEncoding, ValidUtf8IsStrict) {
    struct Case {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {kHanakoUtf8, true},
        {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE8\x8A", false},          // cut off
        {kHanakoCp932, false},        // code page 932
        {"\xC3\xBD", true},           // "ý", also half-width "ﾃｽ" in code page 932
    };
    for (const Case& c : cases) {
        // PrintToString escapes the bytes, since several cases are not valid text.
        EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    }
}

TEST(TextEncoding, ReceivedBytesAreReadAsUtf8FirstUnlessThePeerSpeaksCodePage932) {
    // preferCp932 settles the order of the two attempts, not the result alone. C3 BD is one
    // character in UTF-8 and two kana in code page 932, so the flag decides. The UTF-8 name fails
    // as code page 932, because after E8 8A, B1 and E5 AD the final 90 is a lead byte without a
    // trail, and so it is read as UTF-8 even with the flag set.
    struct Case {
        const char* what;
        std::string bytes;
        bool preferCp932;
        std::string text;
        ReadAs as;
    } cases[] = {
        {"ASCII", "taro", false, "taro", ReadAs::Ascii},
        {"UTF-8", kHanakoUtf8, false, kHanakoUtf8, ReadAs::Utf8},
        {"code page 932", kHanakoCp932, false, kHanakoUtf8, ReadAs::Cp932},
        {"valid in both: UTF-8 wins", "\xC3\xBD", false, "\xC3\xBD", ReadAs::Utf8},
        {"valid in both, from a code page 932 peer", "\xC3\xBD", true, "\xEF\xBE\x83\xEF\xBD\xBD",
         ReadAs::Cp932},
        {"UTF-8 only, from a code page 932 peer", kHanakoUtf8, true, kHanakoUtf8, ReadAs::Utf8},
        {"neither is kept as it came", "\xFF\xFE", false, "\xFF\xFE", ReadAs::Raw},
    };
    for (const Case& c : cases) {
        const ReadText read = ReadWireText(c.bytes, c.preferCp932);
        EXPECT_EQ(read.text, c.text) << c.what;
        // The text alone cannot show the path taken: ASCII, UTF-8 and Raw all hand back the bytes
        // unchanged.
        EXPECT_EQ(read.as, c.as) << c.what;
    }
}

TEST(TextEncoding, PrefixFittingTheWireEndsAtACharacter) {
    const std::string kana30 = Repeat(kAUtf8, 30);
    // The limit counts bytes on the wire, but the result counts bytes of the UTF-8 input. Here 30
    // kana need 60 wire bytes and fit within 63, so the full 90 input bytes are returned.
    EXPECT_EQ(PrefixFittingWire(kana30, WireEncoding::Cp932, 63), kana30.size());
    EXPECT_EQ(PrefixFittingWire(kana30, WireEncoding::Utf8, 63), 63u);
    // 31 kana take 62 wire bytes and a 32nd would make 64, so the prefix is 31 characters of three
    // bytes, 93 in all.
    EXPECT_EQ(PrefixFittingWire(Repeat(kAUtf8, 32), WireEncoding::Cp932, 63), 31u * 3);
    // A character without a code page 932 form counts as its one "?".
    EXPECT_EQ(PrefixFittingWire(Repeat("\xC3\xA9", 70), WireEncoding::Cp932, 63), 63u * 2);
    EXPECT_EQ(WireLength(kana30, WireEncoding::Cp932), 60u);
    EXPECT_EQ(WireLength(kana30, WireEncoding::Utf8), 90u);
}

}  // namespace
}  // namespace zorva
