/*
 * Exercises the files a node keeps in its data folder: the record log message.txt, the peer list
 * iplist.txt, and the numbered archives that a full log is moved into. Records travel through the
 * code with bare LF line ends and lie on disk with CR LF, so the tests compare raw bytes for the
 * disk side and parsed entries for the reading side. The fixtures stack: a temporary folder, then
 * a handler that catches the message boxes, then a log at its limit that cannot be renamed. Store
 * calls that can fail return a value that is true on failure, so ASSERT_FALSE around them demands
 * success.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "TestFolder.h"
#include "UnmovableLog.h"
#include "app/MessageBox.h"
#include "net/AddressText.h"
#include "store/DataFiles.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// One record is four lines: stamp, recipients, sender, body. The recipients line is empty here,
// which is what marks a received message rather than an own copy.
const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n";

class DataFilesTest : public ::testing::Test {
  protected:
    testing::TempFolder folder_;
    const std::filesystem::path& dir() const { return folder_.path(); }
};

TEST_F(DataFilesTest, PrepareEmptiesTheListAndKeepsTheLog) {
    folder_.Write("iplist.txt", "1\r\na\r\n");
    folder_.Write("message.txt", "keep");
    ASSERT_FALSE(PrepareDataFiles(dir()));
    EXPECT_EQ(folder_.Read("iplist.txt"), "");
    EXPECT_EQ(folder_.Read("message.txt"), "keep");
    // The second folder starts with neither file, so this half shows that both are created, not
    // just kept or emptied.
    testing::TempFolder empty;
    ASSERT_FALSE(PrepareDataFiles(empty.path()));
    EXPECT_TRUE(empty.Exists("message.txt"));
    EXPECT_TRUE(empty.Exists("iplist.txt"));
}

TEST_F(DataFilesTest, AppendWritesCrLfOnDisk) {
    ASSERT_FALSE(AppendMessageLog(kRecord, dir()));
    EXPECT_EQ(folder_.Read("message.txt"),
              "2003/05/07 11:49:26[042]\r\n\r\ntaro\r\nsee you at 3&amp;4<BR>\r\n");
    // The second append shows that the log grows instead of being rewritten, and that a CR LF log
    // splits into the right number of records.
    ASSERT_FALSE(AppendMessageLog(kRecord, dir()));
    const auto records = ReadMessageLog(dir());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].stamp, "2003/05/07 11:49:26[042]");
    EXPECT_EQ(records[0].recipients, "");
    EXPECT_FALSE(records[0].IsOwnCopy());
    EXPECT_EQ(records[0].sender, "taro");
    EXPECT_EQ(records[0].body, "see you at 3&amp;4<BR>");
    // ToText gives back the LF form although the file holds CR LF, so a record read from the log
    // compares equal to the one that was appended.
    EXPECT_EQ(records[1].ToText(), kRecord);
}

TEST_F(DataFilesTest, AppendToAMissingFolderReportsTheError) {
    EXPECT_TRUE(AppendMessageLog(kRecord, dir() / "gone"));
}

// A record counts once its three head lines are complete. "han" without its line end is still a
// cut head, so that record is dropped, while "s\n\nhana\n" counts and has an empty body. The
// record before a cut one has to survive in either case.
TEST(MessageRecords, ReaderCases) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::string lastBody;
    } cases[] = {
        {"empty", "", 0, ""},
        {"one", kRecord, 1, "see you at 3&amp;4<BR>"},
        {"cut in head lines", kRecord + "2003/05/07 11:49:27[000]\n\nhan", 1,
         "see you at 3&amp;4<BR>"},
        {"cut after line 1", kRecord + "2003/05/07 11:49:27[000]\n", 1, "see you at 3&amp;4<BR>"},
        {"body without line end", kRecord + "s\n r \nhana\nlast<BR>", 2, "last<BR>"},
        {"no body at all", kRecord + "s\n\nhana\n", 2, ""},
        {"bare LF and CR LF mixed", "s\r\n\r\nx\nb\r\n", 1, "b"},
        {"very long lines stay whole",
         std::string(3000, 's') + "\n" + std::string(900, 'r') + "\nx\n" + std::string(5000, 'b') +
             "\n",
         1, std::string(5000, 'b')},
    };
    for (const Case& c : cases) {
        const auto records = ParseMessageRecords(c.text);
        ASSERT_EQ(records.size(), c.count) << c.name;
        // back() on an empty vector is undefined, so the body is compared only where a record is
        // expected.
        if (c.count > 0) {
            EXPECT_EQ(records.back().body, c.lastBody) << c.name;
        }
    }
    // Any text on the second line makes the record an own copy, and its spaces are kept as they
    // stand.
    const auto own = ParseMessageRecords("s\n a  b \nme\nhi<BR>\n");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_TRUE(own[0].IsOwnCopy());
    EXPECT_EQ(own[0].recipients, " a  b ");
}

// This check is stricter than the reader: a missing final line end, a record of three lines or an
// empty text is refused, although ParseMessageRecords accepts a body without its line end.
TEST(MessageRecords, WholeRecordCheck) {
    EXPECT_TRUE(IsWholeRecords(kRecord));
    EXPECT_TRUE(IsWholeRecords(kRecord + kRecord));
    EXPECT_FALSE(IsWholeRecords(""));
    EXPECT_FALSE(IsWholeRecords(kRecord.substr(0, kRecord.size() - 1)));
    EXPECT_FALSE(IsWholeRecords("a\nb\nc\n"));
    // The length is passed because a plain literal would end at the NUL. The 9 bytes hold four
    // line ends, so the line count is not what gets this text refused.
    EXPECT_FALSE(IsWholeRecords(std::string("a\nb\0\nc\nd\n", 9)));
}

// Three writers compete: a child process, a second thread and the main thread, so appends must
// exclude each other both between processes and within one. Each record is over 5000 bytes long,
// which makes a torn or mixed write show up as a record equal to neither a nor b.
TEST_F(DataFilesTest, TwoProcessesAppendingNeverInterleave) {
    constexpr int kEach = 300;
    const std::string a = "2001/01/01 00:00:00[000]\n\n" + std::string(200, 'a') + "\n" +
                          std::string(5000, 'A') + "<BR>\n";
    const std::string b = "2001/01/01 00:00:00[001]\n\n" + std::string(200, 'b') + "\n" +
                          std::string(5000, 'B') + "<BR>\n";
    // The fork comes before the thread is started, so the child does not copy a process with that
    // thread in the middle of an append.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int i = 0; i < kEach; ++i) AppendMessageLog(a, dir());
        ::_exit(0);
    }
    std::thread other([&] {
        for (int i = 0; i < kEach; ++i) AppendMessageLog(b, dir());
    });
    for (int i = 0; i < kEach; ++i) AppendMessageLog(b, dir());
    other.join();
    int status = 0;
    ::waitpid(child, &status, 0);
    const auto records = ReadMessageLog(dir());
    // The results of the single appends are not looked at; a failed one shows here as fewer than
    // 900 records.
    ASSERT_EQ(records.size(), 3u * kEach);
    for (const auto& r : records) {
        EXPECT_TRUE(r.ToText() == a || r.ToText() == b);
    }
}

TEST(PeerList, TextFollowsTheTableOrder) {
    PeerTable table;
    table[PeerKey(DottedToAddr("192.168.0.9"))] = "hana";
    table[PeerKey(DottedToAddr("192.168.0.5"))] = "taro";
    table[PeerKey(DottedToAddr("10.1.1.1"))] = "ten";
    EXPECT_EQ(BuildPeerListText(table), "3232235525\ntaro\n3232235529\nhana\n167837953\nten\n");
    EXPECT_EQ(BuildPeerListText({}), "");
}

// An address of 0 or one that is not a number drops the name line along with it; otherwise the
// pairing would slip and "zero" would be read as an address.
TEST(PeerList, ReaderSkipsEntriesWithoutAnAddress) {
    const auto entries =
        ParsePeerList("167772161\r\ntaro\r\n0\r\nzero\r\nabc\r\nx\r\n3232235777\r\nhana\r\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].addr, DottedToAddr("10.0.0.1"));
    EXPECT_EQ(entries[0].name, "taro");
    EXPECT_EQ(entries[1].addr, DottedToAddr("192.168.1.1"));
    EXPECT_EQ(entries[1].name, "hana");
    EXPECT_TRUE(ParsePeerList("").empty());
}

TEST_F(DataFilesTest, PeerListFileIsReplacedWholeWithCrLf) {
    ASSERT_FALSE(WritePeerListFile("167772161\ntaro\n", dir()));
    EXPECT_EQ(folder_.Read("iplist.txt"), "167772161\r\ntaro\r\n");
    // The second list is shorter than the first, so anything left over from the old content would
    // show at the end.
    ASSERT_FALSE(WritePeerListFile("1\na\n", dir()));
    EXPECT_EQ(folder_.Read("iplist.txt"), "1\r\na\r\n");
    const auto entries = ReadPeerListFile(dir());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].addr, 1u);
}

// Keeps each message box as "caption|text" instead of showing it, so tests can count the boxes and
// compare their wording.
class RotationTest : public DataFilesTest {
  protected:
    void SetUp() override {
        SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
            shown_.push_back(std::string(caption) + "|" + std::string(text));
        });
    }
    // The handler captures this fixture, so it must be gone before the fixture is destroyed.
    void TearDown() override { SetMessageBoxHandler({}); }
    std::vector<std::string> shown_;
};

TEST_F(RotationTest, ArchiveNumbering) {
    EXPECT_EQ(FindArchiveName(dir()), "message1.txt");
    folder_.Write("message1.txt", "x");
    folder_.Write("message2.txt", "x");
    // The lowest free number is taken, not the one after the highest: with 1 and 2 present it is
    // 3, and once 1 is removed it is 1 again.
    EXPECT_EQ(FindArchiveName(dir()), "message3.txt");
    std::filesystem::remove(folder_ / "message1.txt");
    EXPECT_EQ(FindArchiveName(dir()), "message1.txt");
}

TEST_F(RotationTest, ArchiveHoldsTheLogByteForByteThenTheLogIsEmpty) {
    std::string log;
    for (int i = 0; i < 2000; ++i) log += ToDiskText(kRecord);
    // A lone CR and a byte that is not valid UTF-8 would be altered by any line end or text
    // conversion, so they prove that the archive is the unconverted log.
    log += "odd\rbytes\xFF\r\n";
    folder_.Write("message.txt", log);
    folder_.Write("message2.txt", "old");
    ASSERT_FALSE(RotateMessageLog(dir()));
    EXPECT_EQ(folder_.Read("message1.txt"), log);
    EXPECT_EQ(folder_.Read("message2.txt"), "old");
    EXPECT_TRUE(folder_.Exists("message.txt"));
    EXPECT_EQ(folder_.Read("message.txt"), "");
    EXPECT_FALSE(folder_.Exists("message1.txt.part"));
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0],
              "messagefile is max|filsize of messagefile got max.so,new messagefile shoud be "
              "created and old messagefile name renamed.this name is message1.txt");
}

TEST_F(RotationTest, MissingLogIsReportedAndNothingIsArchived) {
    ASSERT_TRUE(RotateMessageLog(dir()));
    EXPECT_FALSE(folder_.Exists("message1.txt"));
    // The box that names the archive appears before the move is tried, so a failed rotation shows
    // two: that one and the error.
    EXPECT_EQ(shown_.size(), 2u);
}

TEST_F(RotationTest, NothingOfTheArchiveNameIsEverReplaced) {
    folder_.Write("message.txt", ToDiskText(kRecord));
    // A dangling link is a taken name too: renaming over it would lose it, and writing
    // through it would make its target.
    std::filesystem::create_symlink(folder_ / "elsewhere.txt", folder_ / "message1.txt");
    EXPECT_EQ(FindArchiveName(dir()), "message2.txt");
    // A name taken while the user reads the box gives way to the next free one.
    SetMessageBoxHandler(
        [this](std::string_view, std::string_view) { folder_.Write("message2.txt", "mine"); });
    // The rotation settles on message2.txt, then shows the box, and the handler creates that very
    // file. The name therefore has to be chosen again after the box closes, which gives
    // message3.txt.
    ASSERT_FALSE(RotateMessageLog(dir()));
    EXPECT_EQ(folder_.Read("message2.txt"), "mine");
    EXPECT_EQ(folder_.Read("message3.txt"), ToDiskText(kRecord));
    EXPECT_TRUE(std::filesystem::is_symlink(folder_ / "message1.txt"));
    EXPECT_FALSE(folder_.Exists("elsewhere.txt"));
    EXPECT_EQ(folder_.Read("message.txt"), "");
}

// A log at its size limit (sparse: it costs no room) that cannot be renamed.
class FailingRotationTest : public RotationTest {
  protected:
    // The base goes first so that boxes are already caught. The file is stretched to 2^31 bytes
    // and then given a real record, which puts it just past the limit, and only then is it made
    // unmovable, since it must exist by that time.
    void SetUp() override {
        RotationTest::SetUp();
        folder_.Write("message.txt", "");
        std::filesystem::resize_file(folder_ / "message.txt", kLimit);
        ASSERT_FALSE(AppendMessageLog(kRecord, dir()));
        unmovable_.emplace(dir());
        // Skipping in SetUp leaves out the test body, but TearDown still runs.
        if (!unmovable_->Works()) GTEST_SKIP() << "cannot make the log unmovable here";
    }
    void TearDown() override {
        // Released here, while the folder still exists; folder_ is destroyed later, with the base
        // class.
        unmovable_.reset();
        RotationTest::TearDown();
    }
    std::uintmax_t LogSize() const { return std::filesystem::file_size(folder_ / "message.txt"); }

    static constexpr std::uintmax_t kLimit = 2147483648u;
    std::optional<testing::UnmovableLog> unmovable_;
};

TEST_F(FailingRotationTest, ToldOnceThenTriedAfterGrowingPauses) {
    using namespace std::chrono_literals;
    // The first pause is 1s and the longest 8s.
    LogRotator rotator(dir(), LogRotator::Pauses{1s, 8s});
    const auto t0 = LogRotator::Clock::now();
    rotator.Check(LogSize(), t0);
    ASSERT_EQ(shown_.size(), 2u);  // the archive's name, then why it failed
    EXPECT_NE(shown_[1].find("message1.txt"), std::string::npos) << shown_[1];
    EXPECT_GE(rotator.NextTry(), t0 + 1s);
    // The passes in between try nothing; the ones after try again without a word, each
    // after twice the pause before, up to the longest.
    std::vector<LogRotator::Clock::duration> pauses;
    auto last = rotator.NextTry();
    // Time is only the argument passed to Check, so a minute of passes needs no sleeping. Tries
    // fall at about 1s, 3s, 7s and 15s after t0, and the pauses recorded after them are about 2s,
    // 4s, 8s and 8s.
    for (auto t = t0; t < t0 + 60s; t += 100ms) {
        rotator.Check(LogSize(), t);
        if (rotator.NextTry() != last) {
            pauses.push_back(rotator.NextTry() - t);
            last = rotator.NextTry();
        }
    }
    EXPECT_EQ(shown_.size(), 2u) << "told again: " << shown_.back();
    ASSERT_GE(pauses.size(), 4u);
    EXPECT_GE(pauses[0], 2s);
    EXPECT_GE(pauses[1], 4s);
    EXPECT_GE(pauses[2], 8s);
    EXPECT_LT(pauses[3], 9s) << "no longer than the longest pause";
    // Meanwhile no message is lost: the log takes records as before.
    const auto before = LogSize();
    ASSERT_FALSE(AppendMessageLog(kRecord, dir()));
    EXPECT_GT(LogSize(), before);
    EXPECT_FALSE(folder_.Exists("message1.txt"));

    // Once the log can move, the next try moves it, the records along.
    unmovable_->Undo();
    const auto size = LogSize();
    // Passing NextTry() as the current time makes the try due at once.
    rotator.Check(size, rotator.NextTry());
    EXPECT_EQ(shown_.size(), 2u);
    ASSERT_TRUE(folder_.Exists("message1.txt"));
    EXPECT_EQ(std::filesystem::file_size(folder_ / "message1.txt"), size);
    EXPECT_EQ(LogSize(), 0u);
    // A default time point means that no retry is pending; success clears the pause.
    EXPECT_EQ(rotator.NextTry(), LogRotator::Clock::time_point{});
}

TEST_F(FailingRotationTest, AnotherCauseIsToldAgain) {
    LogRotator rotator(dir(), LogRotator::Pauses{});
    rotator.Check(LogSize(), LogRotator::Clock::now());
    ASSERT_EQ(shown_.size(), 2u);
    unmovable_->Undo();
    // Now the log is gone instead (removed by hand): a new cause, one more box.
    std::filesystem::remove(folder_ / "message.txt");
    // The limit is passed as the size because file_size would throw on the removed log.
    rotator.Check(kLimit, rotator.NextTry());
    ASSERT_EQ(shown_.size(), 3u);
    // The same cause a second time stays silent, so the count remains at three.
    rotator.Check(kLimit, rotator.NextTry());
    EXPECT_EQ(shown_.size(), 3u);
}

// The limit is 2^31. A size of 2^32 leaves 0 in its low 32 bits and is below it; adding 2^31
// leaves exactly 2^31 and reaches it.
TEST(Rotation, SizeLimit) {
    EXPECT_FALSE(LogNeedsRotation(2147483647ull));
    EXPECT_TRUE(LogNeedsRotation(2147483648ull));
    EXPECT_FALSE(LogNeedsRotation(4294967296ull));  // low 32 bits only
    EXPECT_TRUE(LogNeedsRotation(4294967296ull + 2147483648ull));
}

TEST(TextFile, LineEndTranslation) {
    EXPECT_EQ(ToDiskText("a\nb\n"), "a\r\nb\r\n");
    // An LF that already follows a CR is left alone, so translating twice does not produce CR CR
    // LF. On reading, a CR without an LF after it stays.
    EXPECT_EQ(ToDiskText("a\r\nb"), "a\r\nb");
    EXPECT_EQ(FromDiskText("a\r\nb\rc\n"), "a\nb\rc\n");
}

// The new file takes the old one's place. Whoever had the old one open goes on reading it
// whole, and the caller holds it, without a name, until it lets go.
TEST_F(DataFilesTest, MoveIntoPlaceLeavesTheReplacedFileToItsReaders) {
    const std::filesystem::path page = dir() / "page.html";
    const std::filesystem::path temp = dir() / "page.html.tmp";
    for (const bool oldPage : {false, true}) {
        SCOPED_TRACE(oldPage ? "an old page" : "nothing there before");
        // The first round leaves a page behind, so each round starts by removing it.
        std::filesystem::remove(page);
        std::ifstream reader;
        if (oldPage) {
            folder_.Write("page.html", "old page");
            reader.open(page, std::ios::binary);
        }
        folder_.Write("page.html.tmp", "new page");
        std::shared_ptr<const void> replaced;
        ASSERT_FALSE(MoveIntoPlace(temp, page, replaced));
        EXPECT_EQ(folder_.Read("page.html"), "new page");
        EXPECT_FALSE(std::filesystem::exists(temp));
        // The handle is set exactly when a file was replaced.
        EXPECT_EQ(replaced != nullptr, oldPage);
        if (oldPage) {
            // The stream was opened before the move but is read only now, so the old content must
            // outlive the loss of its name.
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), "old page");
        }
    }
}

// When the target cannot be replaced, the call reports an error, leaves the temporary file with
// its content and sets no handle.
TEST_F(DataFilesTest, MoveIntoPlaceOverADirectoryMovesNothing) {
    std::filesystem::create_directory(dir() / "page.html");
    folder_.Write("page.html.tmp", "new page");
    std::shared_ptr<const void> replaced;
    EXPECT_TRUE(MoveIntoPlace(dir() / "page.html.tmp", dir() / "page.html", replaced));
    EXPECT_TRUE(std::filesystem::is_directory(dir() / "page.html"));
    EXPECT_EQ(folder_.Read("page.html.tmp"), "new page");
    EXPECT_EQ(replaced, nullptr);
}

}  // namespace
}  // namespace zorva
