// How a received "textmes" body is framed into records and how they are logged: the
// records that composers send (with the stray line ends a composer that only replaces
// CR LF leaves in pasted text), the recipients line of a received record, and the bodies
// that cannot be framed.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "TestFolder.h"
#include "store/DataFiles.h"
#include "store/ReceivedRecords.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// Feeds raw message bodies to ReceivedRecords::Frame, compares the cleaned text, the record count
// and the first sender, and then appends a framed result to message.txt. A record becomes four
// lines: time stamp, recipients, sender and body, with line breaks inside the body written as
// <BR>. Frame gives no value for a body it cannot divide, so its result must be checked before it
// is used. The framed text has LF line ends, and CR LF appears when it is appended to the log.
const std::string kStamp1 = "2003/05/07 11:49:26[042]";
const std::string kStamp2 = "2003/05/07 11:49:27[000]";

TEST(TimeStampLine, OnlyTheComposersForm) {
    EXPECT_TRUE(IsTimeStampLine(kStamp1));
    // The form alone counts, 24 characters with digits and separators at fixed places; no range is
    // checked, so month 99 passes while one trailing blank fails.
    EXPECT_TRUE(IsTimeStampLine("9999/99/99 99:99:99[999]"));
    for (const char* line :
         {"", "2003/05/07 11:49:26", "2003/05/07 11:49:26[042] ", " 2003/05/07 11:49:26[04]",
          "2003-05-07 11:49:26[042]", "2003/05/07 11:49:26(042)", "2003/05/07 1a:49:26[042]"}) {
        EXPECT_FALSE(IsTimeStampLine(line)) << line;
    }
}

TEST(ReceivedRecords, FramingOfWhatSendersSend) {
    struct Case {
        const char* what;
        std::string wire;
        std::string logged;
        std::size_t records;
        // Taken after cleaning, so a sender that came as "ta\rro" is reported as "ta ro".
        std::string firstSender;
    };
    const std::string s1 = kStamp1 + "\n";
    const std::string s2 = kStamp2 + "\n";
    // When the first line is a time stamp, stamps divide the records and lines are not counted in
    // fours: the eight-line case would otherwise give two records. A later stamp starts a record
    // only after a line that ends in <BR> and with enough lines left. In the case near the end,
    // stamp, empty line and "jiro" are three lines where four are needed, so they join the body
    // before them.
    const Case cases[] = {
        {"one composed record", s1 + "\ntaro\nhi<BR>\n", s1 + "\ntaro\nhi<BR>\n", 1, "taro"},
        {"lone LF of pasted text in the body", s1 + "\ntaro\nline 1\nline 2<BR>\n",
         s1 + "\ntaro\nline 1<BR>line 2<BR>\n", 1, "taro"},
        {"lone CR in the body", s1 + "\ntaro\na\rb<BR>\n", s1 + "\ntaro\na<BR>b<BR>\n", 1, "taro"},
        {"four lone LFs: eight lines that are one record", s1 + "\ntaro\na\nb\n\nc\nd<BR>\n",
         s1 + "\ntaro\na<BR>b<BR><BR>c<BR>d<BR>\n", 1, "taro"},
        {"a lone LF right after a line break", s1 + "\ntaro\na<BR>\nb<BR>\n",
         s1 + "\ntaro\na<BR><BR>b<BR>\n", 1, "taro"},
        {"pasted text that holds a time stamp line, not after a line break",
         s1 + "\ntaro\nlog:\n" + s2 + "\njiro\nhi<BR>\n",
         s1 + "\ntaro\nlog:<BR>" + kStamp2 + "<BR><BR>jiro<BR>hi<BR>\n", 1, "taro"},
        {"two composed records", s1 + "\ntaro\nhi<BR>\n" + s2 + "\njiro\nyo<BR>\n",
         s1 + "\ntaro\nhi<BR>\n" + s2 + "\njiro\nyo<BR>\n", 2, "taro"},
        {"two records, a lone LF in the second",
         s1 + "\ntaro\nhi<BR>\n" + s2 + "\njiro\ny\no<BR>\n",
         s1 + "\ntaro\nhi<BR>\n" + s2 + "\njiro\ny<BR>o<BR>\n", 2, "taro"},
        {"two records, a lone LF in the first", s1 + "\ntaro\nh\ni<BR>\n" + s2 + "\njiro\nyo<BR>\n",
         s1 + "\ntaro\nh<BR>i<BR>\n" + s2 + "\njiro\nyo<BR>\n", 2, "taro"},
        {"a stamp too near the end starts no record", s1 + "\ntaro\nhi<BR>\n" + s2 + "\njiro\n",
         s1 + "\ntaro\nhi<BR><BR>" + kStamp2 + "<BR><BR>jiro\n", 1, "taro"},
        {"CR LF line ends on the wire", kStamp1 + "\r\n\r\ntaro\r\nhi<BR>\r\n",
         s1 + "\ntaro\nhi<BR>\n", 1, "taro"},
        {"recipients line of a received record is emptied", s1 + " hana  jiro \ntaro\nhi<BR>\n",
         s1 + "\ntaro\nhi<BR>\n", 1, "taro"},
        {"lone CR in head lines becomes a blank", s1 + "\nta\rro\nhi<BR>\n",
         s1 + "\nta ro\nhi<BR>\n", 1, "ta ro"},
        {"records without time stamps, every four lines", "a\n\nb\nc\nd\nx y\ne\nf\n",
         "a\n\nb\nc\nd\n\ne\nf\n", 2, "b"},
        {"an empty body line", s1 + "\ntaro\n\n", s1 + "\ntaro\n\n", 1, "taro"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<ReceivedRecords> records = ReceivedRecords::Frame(c.wire);
        // Ends the whole test and not just this case, because the value is dereferenced next.
        ASSERT_TRUE(records);
        EXPECT_EQ(records->Text(), c.logged);
        EXPECT_EQ(records->Count(), c.records);
        EXPECT_EQ(records->FirstSender(), c.firstSender);
        // What is logged frames as exactly those records when read back.
        EXPECT_EQ(ParseMessageRecords(c.logged).size(), c.records);
        EXPECT_TRUE(IsWholeRecords(c.logged));
    }
}

TEST(ReceivedRecords, BodiesThatCannotBeFramedAreRefused) {
    const std::string s1 = kStamp1 + "\n";
    // In turn: nothing, a lone line end, a record with no body line, a body without its closing
    // line end, then five and seven lines without a stamp, neither a multiple of four. The last
    // has four good lines followed by a lone CR, so it does not end in LF.
    for (const std::string& wire : std::initializer_list<std::string>{
             "", "\n", s1 + "\ntaro\n", s1 + "\ntaro\nhi<BR>", "a\n\nb\nc\nd\n",
             "a\n\nb\nc\na\n\nb\n", std::string("a\n\nb\nc\n", 7) + "\r"}) {
        EXPECT_FALSE(ReceivedRecords::Frame(wire)) << wire;
    }
}

TEST(ReceivedRecords, WrittenInPiecesAsAWhole) {
    std::string wire;
    for (int i = 0; i < 3000; ++i) {
        // Each record takes six lines on the wire, so counting in fours would give 18000 / 4 =
        // 4500 records instead of 3000. The stamps are all alike, and equal stamps must still
        // start separate records. The CR LF after "y" is one break, not two.
        wire += kStamp1 + "\n\nuser" + std::to_string(i) + "\nx\ny\r\nz<BR>\n";
    }
    const std::optional<ReceivedRecords> records = ReceivedRecords::Frame(wire);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->Count(), 3000u);
    EXPECT_EQ(records->FirstSender(), "user0");
    const auto parsed = ParseMessageRecords(records->Text());
    ASSERT_EQ(parsed.size(), 3000u);
    // The last record is looked at because a slip of one line anywhere before it would show here.
    EXPECT_EQ(parsed[2999].sender, "user2999");
    EXPECT_EQ(parsed[2999].body, "x<BR>y<BR>z<BR>");
}

class ReceivedAppendTest : public ::testing::Test {
  protected:
    testing::TempFolder folder_;
};

TEST_F(ReceivedAppendTest, LoggedWithCrLfAndNothingWhenTheLogIsNotHadInTime) {
    const std::string wire = kStamp1 + "\n a \ntaro\nline 1\nline 2<BR>\n";
    const std::optional<ReceivedRecords> records = ReceivedRecords::Frame(wire);
    ASSERT_TRUE(records);
    // The call returns an error code, so false means the records were logged.
    ASSERT_FALSE(AppendReceivedRecords(*records, folder_.path(),
                                       std::chrono::steady_clock::now() + std::chrono::seconds(5)));
    const std::string logged = kStamp1 + "\r\n\r\ntaro\r\nline 1<BR>line 2<BR>\r\n";
    EXPECT_EQ(folder_.Read("message.txt"), logged);

    // Another holder keeps the data files longer than the receiver may wait.
    std::optional<DataFileLock> held(std::in_place, folder_.path());
    std::thread receiver([&] {
        EXPECT_EQ(AppendReceivedRecords(
                      *records, folder_.path(),
                      std::chrono::steady_clock::now() + std::chrono::milliseconds(100)),
                  std::make_error_code(std::errc::timed_out));
    });
    // The join must come before the reset: were the lock released first, the waiting append could
    // get it within its 100 ms and succeed.
    receiver.join();
    held.reset();
    // Still the text of the first append, so a call that timed out has not written even a part of
    // a record.
    EXPECT_EQ(folder_.Read("message.txt"), logged);
    // A deadline already gone by leaves nothing either, even when the lock is free.
    EXPECT_EQ(AppendReceivedRecords(*records, folder_.path(),
                                    std::chrono::steady_clock::now() - std::chrono::seconds(1)),
              std::make_error_code(std::errc::timed_out));
    EXPECT_EQ(folder_.Read("message.txt"), logged);
}

}  // namespace
}  // namespace zorva
