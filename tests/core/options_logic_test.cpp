/*
 * Drives the rules of an options dialog without opening a window. FillOptions turns settings into
 * dialog values, ValidateOptions judges the typed texts, and ApplyOptions turns the values into a
 * set of changes in which an empty optional means no change. Validation reports one error at a
 * time and checks the count first, then the name's length in characters, then its bytes in the
 * wire encoding.
 */
#include <gtest/gtest.h>

#include "dialogs/OptionsLogic.h"

namespace zorva {
namespace {

const std::string kNotInteger = "Please enter an integer.";
const std::string kOutOfRange = "Please enter an integer between 1 and 1024.";
const std::string kNameTooLong = "Please enter no more than 64 characters.";

TEST(OptionsLogic, CountValidation) {
    // Blanks and tabs around the number are skipped, and leading zeros do not mean octal: "010" is
    // ten. "+7" is accepted, yet "+0" and "-0" count as no integer, while "00" is an integer out
    // of range. A number with too many digits is out of range too, so it must not wrap around into
    // a valid count.
    struct Case {
        std::string text;
        std::optional<int> count;  // nothing: refused with `message`
        std::string message;
    } cases[] = {
        {"0", std::nullopt, kOutOfRange},
        {"1", 1, ""},
        {"1024", 1024, ""},
        {"1025", std::nullopt, kOutOfRange},
        {"", std::nullopt, kNotInteger},
        {"   ", std::nullopt, kNotInteger},
        {" 12\t", 12, ""},
        {"\t+7 ", 7, ""},
        {"-5", std::nullopt, kOutOfRange},
        {"00", std::nullopt, kOutOfRange},
        {"010", 10, ""},
        {"+0", std::nullopt, kNotInteger},
        {"-0", std::nullopt, kNotInteger},
        {"1 2", std::nullopt, kNotInteger},
        {"12abc", std::nullopt, kNotInteger},
        {"abc", std::nullopt, kNotInteger},
        {"0x10", std::nullopt, kNotInteger},
        {"99999999999999", std::nullopt, kOutOfRange},
        {"-99999999999999", std::nullopt, kOutOfRange},
        // Only 31 characters are read: the trailing "x" is never seen.
        {std::string(30, ' ') + "5x", 5, ""},
        {std::string(31, ' ') + "5", std::nullopt, kNotInteger},
    };
    for (const Case& c : cases) {
        // No valid text yields -99, so finding it again after a refusal proves that the caller's
        // count was left alone.
        int count = -99;
        const auto error = ValidateOptions(c.text, "taro", &count);
        if (c.count) {
            EXPECT_FALSE(error) << "'" << c.text << "': " << error->message;
            EXPECT_EQ(count, *c.count) << c.text;
        } else {
            // ASSERT ends the test here; with EXPECT the next lines would read through an empty
            // optional.
            ASSERT_TRUE(error) << "'" << c.text << "'";
            EXPECT_EQ(error->message, c.message) << "'" << c.text << "'";
            EXPECT_EQ(error->field, OptionsError::Count);
            EXPECT_EQ(count, -99) << "'" << c.text << "'";
        }
    }
}

TEST(OptionsLogic, NameValidation) {
    // An empty name is valid, and a null count pointer is allowed for a caller who wants only the
    // verdict.
    EXPECT_FALSE(ValidateOptions("10", "", nullptr));
    EXPECT_FALSE(ValidateOptions("10", std::string(64, 'n'), nullptr));
    std::string kanji64;
    // Characters are counted, not bytes: 64 of these take 192 bytes in UTF-8 and still pass, and
    // one more "a" makes 65. Called without an encoding, as here, the check applies no byte limit.
    for (int i = 0; i < 64; ++i) kanji64 += "名";
    EXPECT_FALSE(ValidateOptions("10", kanji64, nullptr));
    for (const std::string& name : {std::string(65, 'n'), kanji64 + "a"}) {
        const auto error = ValidateOptions("10", name, nullptr);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message, kNameTooLong);
        EXPECT_EQ(error->field, OptionsError::Name);
    }
    // The count is checked first.
    const auto both = ValidateOptions("", std::string(65, 'n'), nullptr);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->message, kNotInteger);
}

// Builds a name whose size depends on the encoding: the character takes three bytes in UTF-8 and
// two in code page 932, so 30 of them are 90 or 60 bytes.
std::string Kana(int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += "\xE3\x81\x82";  // あ
    return out;
}

// The wire takes 63 bytes of the name in the encoding it is sent in: 31 kana in code page
// 932, 21 in UTF-8. A changed name beyond that is refused with a word, never cut.
TEST(OptionsLogic, NameFitsTheWireInItsEncoding) {
    // In code page 932, 31 kana are 62 bytes and 32 are 64; in UTF-8, 21 are 63 and 22 are 66. A
    // name equal to `current` passes even at 90 bytes, so someone whose old name is too long can
    // still change the other options.
    struct Case {
        const char* what;
        std::string name;
        WireEncoding encoding;
        std::string current;
        bool refused;
    } cases[] = {
        {"31 kana in code page 932", Kana(31), WireEncoding::Cp932, "taro", false},
        {"32 kana in code page 932", Kana(32), WireEncoding::Cp932, "taro", true},
        {"21 kana in UTF-8", Kana(21), WireEncoding::Utf8, "taro", false},
        {"22 kana in UTF-8", Kana(22), WireEncoding::Utf8, "taro", true},
        {"unchanged, though too long now", Kana(30), WireEncoding::Utf8, Kana(30), false},
        {"63 ASCII", std::string(63, 'n'), WireEncoding::Cp932, "taro", false},
        {"64 ASCII", std::string(64, 'n'), WireEncoding::Utf8, "taro", true},
    };
    for (const Case& c : cases) {
        const auto error = ValidateOptions("10", c.name, nullptr, c.encoding, c.current);
        EXPECT_EQ(error.has_value(), c.refused) << c.what;
        if (error) {
            EXPECT_EQ(error->field, OptionsError::Name) << c.what;
            EXPECT_EQ(error->message, c.encoding == WireEncoding::Cp932
                                          ? "名前はシフトJISで63バイトまでです。"
                                          : "名前はUTF-8で63バイトまでです。")
                << c.what;
        }
    }
    // The 64-character rule comes first, the count before both.
    EXPECT_EQ(ValidateOptions("10", std::string(65, 'n'), nullptr, WireEncoding::Utf8, "")->message,
              kNameTooLong);
    // Forty kana are 120 bytes and would be refused too, but the error names the count field.
    EXPECT_EQ(ValidateOptions("0", Kana(40), nullptr, WireEncoding::Utf8, "")->field,
              OptionsError::Count);

    // The last argument makes the text say that nothing more fits, here at 62 bytes, where another
    // kana would need 64. Beyond 63 it says too long even with the flag off.
    EXPECT_EQ(NameCounterText("", WireEncoding::Utf8, false), "0/63バイト（UTF-8）");
    EXPECT_EQ(NameCounterText(Kana(31), WireEncoding::Cp932, true),
              "62/63バイト（シフトJIS）：これ以上入りません");
    EXPECT_EQ(NameCounterText(Kana(30), WireEncoding::Utf8, false),
              "90/63バイト（UTF-8）：長すぎます");

    // After OK the name is kept whole as far as it fits the wire.
    OptionsValues v = FillOptions(10, Kana(31), false, false);
    // The same 31 kana are applied twice. Their 62 bytes survive whole in code page 932; in UTF-8
    // they would be 93 bytes and are cut to 21 characters, which fill the 63 exactly.
    v.nameEncoding = WireEncoding::Cp932;
    EXPECT_EQ(ApplyOptions(v, "taro", false).newUserName, Kana(31));
    v.nameEncoding = WireEncoding::Utf8;
    EXPECT_EQ(ApplyOptions(v, "taro", false).newUserName, Kana(21));
}

TEST(OptionsLogic, Fill) {
    // A setting of -1 means show all. The count becomes 1, so the dialog holds a number that would
    // pass validation.
    const OptionsValues all = FillOptions(-1, "taro", true, false);
    EXPECT_TRUE(all.showAll);
    EXPECT_EQ(all.showCount, 1);
    EXPECT_EQ(all.name, "taro");
    EXPECT_TRUE(all.autoMove);
    EXPECT_FALSE(all.showIp);
    const OptionsValues ten = FillOptions(10, "hana", false, true);
    EXPECT_FALSE(ten.showAll);
    EXPECT_EQ(ten.showCount, 10);
    EXPECT_FALSE(ten.autoMove);
    EXPECT_TRUE(ten.showIp);
}

TEST(OptionsLogic, Apply) {
    // The braces fill `values` in the order autoMove, showCount, showAll, name, showIp. Reordering
    // those members would silently shift the cases, since several of them are of the same type.
    struct Case {
        const char* name;
        OptionsValues values;
        int nView;
        std::optional<std::string> newUserName;
        bool showBoard;
        std::optional<bool> newViewIp;
    } cases[] = {
        {"unchanged, show all",
         {false, 1, true, "taro", false},
         -1,
         std::nullopt,
         false,
         std::nullopt},
        {"count", {false, 25, false, "taro", false}, 25, std::nullopt, false, std::nullopt},
        {"empty name keeps the old",
         {false, 10, false, "", false},
         10,
         std::nullopt,
         false,
         std::nullopt},
        {"letter case is a change",
         {false, 10, false, "Taro", false},
         10,
         "Taro",
         false,
         std::nullopt},
        {"auto view shows the board",
         {true, 10, false, "taro", false},
         10,
         std::nullopt,
         true,
         std::nullopt},
        {"address display", {false, 10, false, "taro", true}, 10, std::nullopt, false, true},
        {"name cut to the node's 63 bytes",
         {false, 10, false, std::string(64, 'n'), false},
         10,
         std::string(63, 'n'),
         false,
         std::nullopt},
        {"no line ends in a name",
         {false, 10, false, "ha\r\nna", false},
         10,
         "hana",
         false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        // Every case is compared with a user named "taro" whose address display is off; only a
        // difference from these gives newUserName or newViewIp a value.
        const OptionsApply apply = ApplyOptions(c.values, "taro", false);
        EXPECT_EQ(apply.nView, c.nView) << c.name;
        EXPECT_EQ(apply.newUserName, c.newUserName) << c.name;
        EXPECT_EQ(apply.autoView, c.values.autoMove) << c.name;
        EXPECT_EQ(apply.showBoard, c.showBoard) << c.name;
        EXPECT_EQ(apply.newViewIp, c.newViewIp) << c.name;
    }
    // Turning the address display off while it is on.
    EXPECT_EQ(ApplyOptions({false, 10, false, "taro", false}, "taro", true).newViewIp, false);
}

TEST(OptionsLogic, NotifyAndTrayDefaultOnAndPassThrough) {
    // FillOptions takes no argument for these two, so a caller whose settings have them off must
    // set them afterwards.
    const OptionsValues filled = FillOptions(10, "taro", true, false);
    EXPECT_TRUE(filled.notify);
    EXPECT_TRUE(filled.tray);
    // All four combinations are run, so two swapped or merged flags would be noticed.
    for (const bool notify : {false, true}) {
        for (const bool tray : {false, true}) {
            OptionsValues v = filled;
            v.notify = notify;
            v.tray = tray;
            const OptionsApply apply = ApplyOptions(v, "taro", false);
            EXPECT_EQ(apply.notify, notify) << notify << tray;
            EXPECT_EQ(apply.tray, tray) << notify << tray;
            EXPECT_FALSE(apply.newUserName) << "the two boxes change nothing else";
            EXPECT_FALSE(apply.newViewIp);
            EXPECT_EQ(apply.nView, 10);
        }
    }
}

}  // namespace
}  // namespace zorva
