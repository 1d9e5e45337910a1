/*
 * Checks the settings functions against an ini file on disk, and the profile-text functions on
 * plain strings. The fixture points the settings path at a temporary folder of its own, so each
 * settings test starts without a file and can compare the exact bytes a write leaves behind. The
 * ProfileFile tests touch no file: they pass text in and check the value or the changed text that
 * comes back.
 */
#include "app/Settings.h"

#include <gtest/gtest.h>

#include "TestFolder.h"
#include "app/ProfileFile.h"

namespace zorva {
namespace {

class SettingsTest : public ::testing::Test {
  protected:
    // Must run before the first read or write of a test. folder_ still exists when TearDown runs,
    // because members are destroyed after it.
    void SetUp() override { InitSettingsPath(folder_.path()); }
    void TearDown() override { InitSettingsPath(); }
    testing::TempFolder folder_;
};

TEST_F(SettingsTest, MissingFileGivesDefaults) {
    EXPECT_EQ(ReadSettingInt("view", 10), 10);
    EXPECT_TRUE(ReadSettingBool("autoview", true));
    EXPECT_FALSE(ReadSettingBool("viewip", false));
    EXPECT_EQ(ReadSettingString("username", "#", 64), "#");
}

TEST_F(SettingsTest, StoredValuesAreRead) {
    folder_.Write("Zorva.ini", "[Zorva]\r\nview=-1\r\nautoview=7\r\nusername=taro\r\n");
    EXPECT_EQ(ReadSettingInt("view", 10), -1);
    EXPECT_EQ(ReadSettingInt("autoview", 1), 7);
    // The same stored 7 reads as true, so a bool is not limited to 0 and 1.
    EXPECT_TRUE(ReadSettingBool("autoview", false));
    EXPECT_EQ(ReadSettingString("username", "#", 64), "taro");
}

TEST_F(SettingsTest, WritesReplaceInPlaceAndKeepEverythingElse) {
    // [zorva] and VIEW match whatever their case, view=3 in [Other] stays, and the new key goes
    // after home=x, before the blank line.
    folder_.Write(
        "Zorva.ini",
        "; comment\r\n[Other]\r\nview=3\r\n[zorva]\r\nVIEW=5\r\nhome=x\r\n\r\n[Last]\r\na=b\r\n");
    // The write functions return a value that tests true on failure, so false means success.
    ASSERT_FALSE(WriteSettingInt("view", 12));
    ASSERT_FALSE(WriteSettingString("username", "hana"));
    EXPECT_EQ(folder_.Read("Zorva.ini"),
              "; comment\r\n[Other]\r\nview=3\r\n[zorva]\r\nview=12\r\nhome=x\r\nusername=hana\r\n"
              "\r\n[Last]\r\na=b\r\n");
    EXPECT_EQ(ReadSettingInt("view", 10), 12);
    EXPECT_FALSE(folder_.Exists("Zorva.ini.tmp"));
}

TEST_F(SettingsTest, FirstWriteCreatesFileAndSectionWithCrLf) {
    ASSERT_FALSE(WriteSettingInt("autoview", 1));
    ASSERT_FALSE(WriteSettingString("username", ""));
    EXPECT_EQ(folder_.Read("Zorva.ini"), "[Zorva]\r\nautoview=1\r\nusername=\r\n");
    // A key stored with an empty value is not a missing key: the default "#" must not appear.
    EXPECT_EQ(ReadSettingString("username", "#", 64), "");
}

TEST_F(SettingsTest, StringsAreCutToTheBufferAtACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 30; ++i) name += "\xE5\xA4\xAA";  // 90 bytes
    ASSERT_FALSE(WriteSettingString("username", name));
    // 21 characters of three bytes take 63 bytes and a 22nd would need 66. With size 5 only one
    // fits, as two need 6.
    const std::string read = ReadSettingString("username", "#", 64);
    EXPECT_EQ(read, name.substr(0, 63));
    EXPECT_EQ(ReadSettingString("username", "#", 5), name.substr(0, 3));
}

TEST_F(SettingsTest, UnwritableFolderReportsTheError) {
    // A write does not create missing parent folders.
    InitSettingsPath(folder_.path() / "missing" / "deeper");
    EXPECT_TRUE(WriteSettingInt("view", 1));
    EXPECT_EQ(ReadSettingInt("view", 10), 10);
}

TEST(ProfileFile, ParsesLikeTheProfileFunctions) {
    const std::string text = "[InternetShortcut]\nURL = \"http://a/\" \n[X]\nURL=nope\n";
    EXPECT_EQ(FindProfileValue(text, "internetshortcut", "url"), "http://a/");
    EXPECT_FALSE(FindProfileValue(text, "Missing", "URL").has_value());
    EXPECT_FALSE(FindProfileValue(text, "X", "other").has_value());
}

TEST(ProfileFile, IntegerRule) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"-1", -1},
                 {"7", 7},
                 {" 12abc", 12},
                 {"abc", 0},
                 {"", 0},
                 {"+3", 3},
                 {"99999999999", 2147483647}};
    for (const Case& c : cases) {
        EXPECT_EQ(ParseProfileInt(c.text), c.value) << c.text;
    }
}

TEST(ProfileFile, SecondSectionWithTheSameNameIsLeftAlone) {
    // The new key ends the first [Zorva] section, even though the second one already holds b.
    const std::string out = SetProfileValue("[Zorva]\na=1\n[Zorva]\nb=2\n", "Zorva", "b", "3");
    EXPECT_EQ(out, "[Zorva]\na=1\nb=3\n[Zorva]\nb=2\n");
}

}  // namespace
}  // namespace zorva
