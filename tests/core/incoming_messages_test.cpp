/*
 * Checks how text in the message log becomes notifications. The first two tests stay in memory:
 * records are parsed, those sent by the given user are dropped, and a body is reduced to one line
 * of plain text. The others append to a real log in a temporary folder and read it through a
 * LogTailReader, which remembers where it stopped, so the result of a read depends on the reads
 * before it. ReadIncoming joins the two halves and limits how many messages it hands back.
 */
#include <gtest/gtest.h>

#include "TestFolder.h"
#include "frame/IncomingMessages.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {
namespace {

// The stamp is fixed, so the tests tell records apart by sender and body.
std::string Record(const std::string& recipients, const std::string& sender,
                   const std::string& body) {
    return MessageRecord{"2026/12/20 06:30:00", recipients, sender, body, true}.ToText();
}

TEST(IncomingMessages, OnlyRecordsOfOthersCount) {
    const std::vector<MessageRecord> records = ParseMessageRecords(
        Record("", "hana", "hello<BR>") + Record("hana,jiro", "taro", "own copy<BR>") +
        Record("", "taro", "sent to my own entry<BR>") + Record("", "jiro", "yo<BR>"));
    // Two of the four records have taro as sender, and both drop out by that field alone: the copy
    // addressed to others as well as the one with no recipients.
    const std::vector<IncomingMessage> foreign = ForeignMessages(records, "taro");
    ASSERT_EQ(foreign.size(), 2u);
    EXPECT_EQ(foreign[0].sender, "hana");
    EXPECT_EQ(foreign[0].firstLine, "hello");
    EXPECT_EQ(foreign[1].sender, "jiro");
}

// The limit in the last check counts bytes: each of the three characters takes 3 in UTF-8, so 7
// bytes hold two whole ones (6) and the third is left out, not split.
TEST(IncomingMessages, FirstLineIsPlainText) {
    const struct {
        const char* body;
        const char* text;
    } cases[] = {
        {"one<BR>two<BR>", "one"},
        {"one<br>two", "one"},
        {"<b>bold</b> &amp; &lt;i&gt;", "bold & <i>"},
        {"see <a href =\"http://x/\">http://x/</a><BR>", "see http://x/"},
        {"<BR>second", ""},
        {"日本語のメッセージ<BR>", "日本語のメッセージ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FirstLineAsText(c.body), c.text) << c.body;
    }
    // Cut at a character boundary.
    EXPECT_EQ(FirstLineAsText("あいう", 7), "あい");
}

class LogTailReaderTest : public ::testing::Test {
  protected:
    void Append(const std::string& text) { ASSERT_FALSE(AppendMessageLog(text, folder_.path())); }
    testing::TempFolder folder_;
};

TEST_F(LogTailReaderTest, FirstLookOnlyNotesTheEndThenAppendsAreNew) {
    Append(Record("", "hana", "old<BR>"));
    LogTailReader reader(folder_.path());
    EXPECT_TRUE(reader.ReadNew().empty()) << "what was there at the start is not new";
    Append(Record("", "hana", "new 1<BR>") + Record("", "jiro", "new 2<BR>"));
    const std::vector<MessageRecord> fresh = reader.ReadNew();
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[0].body, "new 1<BR>");
    EXPECT_EQ(fresh[1].sender, "jiro");
    // A read moves the reader past what it returned, so the two records do not come again.
    EXPECT_TRUE(reader.ReadNew().empty());
}

TEST_F(LogTailReaderTest, ReplacedOrShorterLogIsNotNew) {
    LogTailReader reader(folder_.path());
    EXPECT_TRUE(reader.ReadNew().empty()) << "no log yet";
    Append(Record("", "hana", "first<BR>"));
    EXPECT_EQ(reader.ReadNew().size(), 1u) << "a log that appears counts from its start";
    // The message edit dialog writes the log anew (another file, maybe longer).
    const std::string rewritten = Record("", "hana", "first<BR>") + Record("", "x", "y<BR>");
    {
        // The rename puts another file under the log's name. It is longer than what was read so
        // far, so going by size alone would report its second record as appended.
        const std::filesystem::path other = folder_ / "rewritten";
        folder_.Write("rewritten", ToDiskText(rewritten));
        std::filesystem::rename(other, DataPath(folder_.path(), kMessageLogName));
    }
    EXPECT_TRUE(reader.ReadNew().empty());
    // Cut short in place (rotation leaves an empty log).
    std::filesystem::resize_file(DataPath(folder_.path(), kMessageLogName), 0);
    // The size has fallen below the place the reader had reached. It returns nothing and goes on
    // from the new end, so the next append counts as one record.
    EXPECT_TRUE(reader.ReadNew().empty());
    Append(Record("", "jiro", "after<BR>"));
    ASSERT_EQ(reader.ReadNew().size(), 1u);
}

TEST_F(LogTailReaderTest, ABurstOfRecordsKeepsOnlyTheNewestForNotifications) {
    LogTailReader reader(folder_.path());
    // Looks once before there is a log, so that each case below sees just its own append.
    ReadIncoming(reader, "taro");
    const struct {
        int foreign;  // foreign records appended, each followed by an own copy
        std::size_t kept;
        std::size_t notKept;
    } cases[] = {{0, 0, 0}, {1, 1, 0}, {3, 3, 0}, {4, 3, 1}, {20000, 3, 19997}};
    // Own copies take no place and are not counted: 4 foreign messages make 8 records, of which
    // m1, m2 and m3 are kept and 1 is reported as not kept.
    for (const auto& c : cases) {
        std::string text;
        for (int i = 0; i < c.foreign; ++i) {
            text += Record("", "hana", "m" + std::to_string(i) + "<BR>");
            text += Record(" jiro ", "taro", "own<BR>");
        }
        if (!text.empty()) Append(text);
        const IncomingBatch batch = ReadIncoming(reader, "taro");
        ASSERT_EQ(batch.newest.size(), c.kept) << c.foreign;
        EXPECT_EQ(batch.notKept, c.notKept) << c.foreign;
        // Oldest first, ending with the newest.
        for (std::size_t i = 0; i < batch.newest.size(); ++i) {
            EXPECT_EQ(
                batch.newest[i].firstLine,
                "m" + std::to_string(c.foreign - static_cast<int>(c.kept) + static_cast<int>(i)))
                << c.foreign;
        }
    }
}

}  // namespace
}  // namespace zorva
