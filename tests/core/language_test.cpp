/*
 * Checks how the interface language is decided: a setting of auto, ja or en is read from the
 * settings file, and auto falls back on three locale variables. ChooseLanguage gets both as
 * arguments, so most cases need neither a file nor the environment. The last two tests do touch
 * the settings path and the environment, which belong to the whole process, and put them back
 * before they end.
 */
#include "app/Language.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "TestFolder.h"
#include "app/Settings.h"

namespace zorva {
namespace {

constexpr UiLanguage ja = UiLanguage::Japanese;
constexpr UiLanguage en = UiLanguage::English;
// No value at all, as opposed to a variable that is set but empty. The choice skips both, but
// reading the environment keeps them apart.
const std::optional<std::string> unset;

// One variable decides alone, and the search ends there even if it names no real language: with
// LC_ALL at C, a LANG of en_US.UTF-8 is not looked at and the answer is Japanese. Having no
// locale, C and POSIX mean Japanese; another language means English.
TEST(Language, AutoFollowsTheFirstLocaleVariableThatIsSetAndNotEmpty) {
    struct Case {
        std::optional<std::string> lcAll, lcMessages, lang;
        UiLanguage expected;
    } cases[] = {
        {unset, unset, unset, ja},
        {"", "", "", ja},
        {unset, unset, "en_US.UTF-8", en},
        {unset, unset, "de_DE", en},
        {unset, unset, "fr_FR.UTF-8@euro", en},
        {unset, unset, "ja_JP.UTF-8", ja},
        {unset, unset, "ja_JP.eucJP", ja},
        {unset, unset, "ja", ja},
        {unset, unset, "japanese", ja},
        {unset, unset, "Japanese.euc", ja},
        {unset, unset, "jv_ID", en},  // Javanese is not Japanese
        {unset, unset, "C", ja},
        {unset, unset, "C.UTF-8", ja},
        {unset, unset, "C.utf8", ja},
        {unset, unset, "POSIX", ja},
        {unset, unset, "POSIX.UTF-8", ja},
        // LC_ALL before LC_MESSAGES before LANG; an empty one does not count.
        {"en_GB.UTF-8", "ja_JP.UTF-8", "ja_JP.UTF-8", en},
        {"ja_JP.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ja},
        {"", "en_US.UTF-8", "ja_JP.UTF-8", en},
        {unset, "ja_JP.UTF-8", "en_US.UTF-8", ja},
        {"", "", "en_US.UTF-8", en},
        {"C", unset, "en_US.UTF-8", ja},
        {unset, "POSIX", "en_US.UTF-8", ja},
    };
    for (const Case& c : cases) {
        const LocaleVariables locale{c.lcAll, c.lcMessages, c.lang};
        EXPECT_EQ(ChooseLanguage(LanguageSetting::Auto, locale), c.expected)
            << c.lcAll.value_or("(unset)") << " / " << c.lcMessages.value_or("(unset)") << " / "
            << c.lang.value_or("(unset)");
    }
}

// The list includes a locale that contradicts each choice, and the empty one that auto would skip.
TEST(Language, ChosenLanguageHoldsWhateverTheLocale) {
    for (const char* locale : {"ja_JP.UTF-8", "en_US.UTF-8", "C", ""}) {
        const LocaleVariables variables{unset, unset, std::string(locale)};
        EXPECT_EQ(ChooseLanguage(LanguageSetting::Japanese, variables), ja) << locale;
        EXPECT_EQ(ChooseLanguage(LanguageSetting::English, variables), en) << locale;
    }
}

TEST(Language, SettingValues) {
    struct Case {
        const char* text;
        LanguageSetting setting;
        const char* written;
    } cases[] = {
        {"auto", LanguageSetting::Auto, "auto"},    {"ja", LanguageSetting::Japanese, "ja"},
        {"en", LanguageSetting::English, "en"},     {"", LanguageSetting::Auto, "auto"},
        {"fr", LanguageSetting::Auto, "auto"},      {"EN", LanguageSetting::Auto, "auto"},
        {"english", LanguageSetting::Auto, "auto"},
    };
    // Matching is exact, including case, and anything unknown becomes Auto. Reading and writing
    // back therefore does not always return the same text: EN comes back as auto.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseLanguageSetting(c.text), c.setting) << c.text;
        EXPECT_EQ(LanguageSettingText(ParseLanguageSetting(c.text)), c.written) << c.text;
    }
}

TEST(Language, ReadFromAndWrittenToTheSettingsFile) {
    testing::TempFolder folder;
    InitSettingsPath(folder.path());
    EXPECT_EQ(ReadLanguageSetting(), LanguageSetting::Auto);  // no file
    folder.Write("Zorva.ini", "[Zorva]\r\nview=5\r\nlanguage=en\r\n");
    EXPECT_EQ(ReadLanguageSetting(), LanguageSetting::English);
    WriteLanguageSetting(LanguageSetting::Japanese);
    // Writing replaces just the one line: the view key, the order and the CR LF line ends stay.
    EXPECT_EQ(folder.Read("Zorva.ini"), "[Zorva]\r\nview=5\r\nlanguage=ja\r\n");
    folder.Write("Zorva.ini", "[Zorva]\r\nlanguage=klingon\r\n");
    EXPECT_EQ(ReadLanguageSetting(), LanguageSetting::Auto);
    InitSettingsPath();
}

TEST(Language, LocaleFromTheEnvironment) {
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* value = std::getenv(names[i])) {
            // Copies the text, because the pointer from getenv may not survive the setenv calls
            // below.
            saved[i] = value;
        }
    }
    ::unsetenv("LC_ALL");
    ::setenv("LC_MESSAGES", "", 1);
    ::setenv("LANG", "en_US.UTF-8", 1);
    const LocaleVariables locale = LocaleFromEnvironment();
    // EXPECT and not ASSERT from here on: a failed ASSERT would leave the test before the saved
    // values are restored.
    EXPECT_EQ(locale.lcAll, unset);
    EXPECT_EQ(locale.lcMessages, std::optional<std::string>(""));
    EXPECT_EQ(locale.lang, std::optional<std::string>("en_US.UTF-8"));
    EXPECT_EQ(ChooseLanguage(LanguageSetting::Auto, locale), en);
    for (int i = 0; i < 3; ++i) {
        // A variable that was missing has to be removed again, since setting it to an empty text
        // is a different state.
        if (saved[i]) {
            ::setenv(names[i], saved[i]->c_str(), 1);
        } else {
            ::unsetenv(names[i]);
        }
    }
}

}  // namespace
}  // namespace zorva
