// Running out of room: the caller learns of it, nothing already stored is damaged, and
// writing works again once there is room.

#include <gtest/gtest.h>

#include "SmallDisk.h"
#include "app/MessageBox.h"
#include "app/Settings.h"
#include "dialogs/MessageEditModel.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

const std::string kRecord =
    "2003/05/07 11:49:26[042]\n\ntaro\n" + std::string(3000, 'b') + "<BR>\n";

TEST(FullDisk, AppendFailsWholeAndWorksAgainWithRoom) {
    testing::SmallDisk disk(256);
    ZORVA_NEED_SMALL_DISK(disk);
    ASSERT_FALSE(AppendMessageLog(kRecord, disk.path()));
    const std::string before = disk.folder().Read("message.txt");
    disk.Fill(1000);  // less room than one record
    EXPECT_TRUE(AppendMessageLog(kRecord, disk.path()));
    EXPECT_EQ(disk.folder().Read("message.txt"), before);  // no partial record left
    disk.MakeRoom();
    ASSERT_FALSE(AppendMessageLog(kRecord, disk.path()));
    EXPECT_EQ(ReadMessageLog(disk.path()).size(), 2u);
}

TEST(FullDisk, ParticipantListKeepsTheOldList) {
    testing::SmallDisk disk(256);
    ZORVA_NEED_SMALL_DISK(disk);
    ASSERT_FALSE(WritePeerListFile("167772161\ntaro\n", disk.path()));
    disk.Fill(0);
    std::string big;
    for (int i = 1; i < 400; ++i) big += std::to_string(i) + "\n" + std::string(40, 'n') + "\n";
    EXPECT_TRUE(WritePeerListFile(big, disk.path()));
    EXPECT_EQ(disk.folder().Read("iplist.txt"), "167772161\r\ntaro\r\n");
    disk.MakeRoom();
    ASSERT_FALSE(WritePeerListFile(big, disk.path()));
    EXPECT_EQ(ReadPeerListFile(disk.path()).size(), 399u);
}

TEST(FullDisk, SettingsWriteKeepsTheOldFile) {
    testing::SmallDisk disk(256);
    ZORVA_NEED_SMALL_DISK(disk);
    InitSettingsPath(disk.path());
    ASSERT_FALSE(WriteSettingString("username", "taro"));
    const std::string before = disk.folder().Read("Zorva.ini");
    disk.Fill(0);
    EXPECT_TRUE(WriteSettingString("filler", std::string(8000, 'z')));
    EXPECT_EQ(disk.folder().Read("Zorva.ini"), before);
    EXPECT_FALSE(disk.folder().Exists("Zorva.ini.tmp"));
    disk.MakeRoom();
    EXPECT_FALSE(WriteSettingString("filler", std::string(8000, 'z')));
    EXPECT_EQ(ReadSettingString("username", "#", 64), "taro");
    InitSettingsPath();
}

// Rotation renames the log instead of copying it, so it needs no room: a full disk no
// longer keeps a full log where it is, and costs no copy attempt.
TEST(FullDisk, RotationMovesTheLogWithoutRoom) {
    testing::SmallDisk disk(512);
    ZORVA_NEED_SMALL_DISK(disk);
    std::vector<std::string> shown;
    SetMessageBoxHandler(
        [&](std::string_view text, std::string_view) { shown.emplace_back(text); });
    std::string log;
    for (int i = 0; i < 60; ++i) log += ToDiskText(kRecord);  // about 180 KB
    disk.folder().Write("message.txt", log);
    disk.Fill(0);  // room for no copy at all
    EXPECT_FALSE(RotateMessageLog(disk.path()));
    EXPECT_EQ(disk.folder().Read("message1.txt"), log);
    EXPECT_TRUE(disk.folder().Exists("message.txt"));
    EXPECT_EQ(disk.folder().Read("message.txt"), "");
    EXPECT_EQ(shown.size(), 1u);  // only the archive's name
    EXPECT_TRUE(AppendMessageLog(kRecord, disk.path())) << "the disk is still full";
    disk.MakeRoom();
    ASSERT_FALSE(AppendMessageLog(kRecord, disk.path()));
    EXPECT_EQ(ReadMessageLog(disk.path()).size(), 1u);
    SetMessageBoxHandler({});
}

// The rewrite needs room for its scratch file and for the new log beside the old one. When
// either does not fit, the caller hears of it, the log stays byte for byte, and the room
// the rewrite took is given back, so that messages can still be appended.
TEST(FullDisk, MessageEditRewriteKeepsTheLogAndGivesTheRoomBack) {
    struct Case {
        const char* what;
        std::size_t leave;  // bytes left free; the kept records take about 150 KB
    } cases[] = {
        {"no room for the scratch file", 60000},
        {"room for the scratch file only", 220000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testing::SmallDisk disk(1024);
        ZORVA_NEED_SMALL_DISK(disk);
        std::string log;
        for (int i = 59; i >= 0; --i) {  // newest first, so the rewrite changes the order
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2003/05/07 11:49:%02d[000]", i);
            log +=
                ToDiskText(std::string(stamp) + "\n\ntaro\n" + std::string(3000, 'b') + "<BR>\n");
        }
        disk.folder().Write("message.txt", log);
        MessageEditModel model;
        ASSERT_TRUE(model.Load(disk.path()));
        model.Delete({"2003/05/07 11:49:00[000]", "2003/05/07 11:49:01[000]"});

        disk.Fill(c.leave);
        const std::size_t room = disk.FreeBytes();
        EXPECT_TRUE(model.Rewrite(disk.path()));
        EXPECT_TRUE(disk.folder().Read("message.txt") == log);
        EXPECT_FALSE(disk.folder().Exists("message.txt.new"));
        EXPECT_GE(disk.FreeBytes() + 4096, room) << "the failed rewrite kept room taken";
        // A message still fits where it fitted before the rewrite.
        ASSERT_FALSE(AppendMessageLog(kRecord, disk.path()));

        disk.MakeRoom();
        ASSERT_FALSE(model.Rewrite(disk.path()));
        const auto records = ReadMessageLog(disk.path());
        ASSERT_EQ(records.size(), 59u);  // 58 kept and the one that arrived meanwhile
        EXPECT_EQ(records.front().stamp, "2003/05/07 11:49:02[000]");
        EXPECT_EQ(records[57].stamp, "2003/05/07 11:49:59[000]");
        EXPECT_EQ(records.back().stamp, "2003/05/07 11:49:26[042]");
    }
}

}  // namespace
}  // namespace zorva
