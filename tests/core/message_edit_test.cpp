/*
 * Checks the model behind the message edit dialog and what it does to the log on disk. Load reads
 * the records into memory, sorts them by label and notes how many bytes it read; Show and Delete
 * work on that copy, and only Rewrite touches the log. Rewrite puts the remaining records in
 * sorted order and adds after them what reached the log since Load. The later tests make this
 * hard: writes that fail, a copy that stalls, and appends from another thread. Texts are built
 * with LF and compared in their CR LF disk form.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TestFolder.h"
#include "dialogs/MessageEditModel.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// A record is four lines, and the first one, the stamp, serves as its label in the model.
std::string Record(const std::string& stamp, const std::string& recipients,
                   const std::string& sender, const std::string& body) {
    return stamp + "\n" + recipients + "\n" + sender + "\n" + body + "\n";
}

// Named by the order of their stamps, so an expected log can be written as a sum of names while
// the tests store them in another order.
const std::string kEarly = Record("2003/05/07 11:49:26[042]", "", "taro", "first<BR>");
const std::string kMiddle = Record("2003/05/07 11:50:00[000]", " hana ", "me", "to hana<BR>");
const std::string kLate = Record("2003/05/08 09:00:00[001]", "", "hana", "later<BR>");

// Only exact spellings are converted: BR or br, a link tag with href, and the four entities in
// lower case. The rest stays as it is. The text is gone through once, so an escaped ampersand
// followed by lt; gives an entity and not a bracket.
TEST(HtmlToText, Cases) {
    struct Case {
        std::string body;
        std::string text;
    } cases[] = {
        {"a&lt;b&gt;c&amp;d&quot;e", "a<b>c&d\"e"},
        {"one<BR>two<br>three<BR>", "one\r\ntwo\r\nthree\r\n"},
        {"hi<BR><a href =\"http://x/\">http://x/</a><BR>", "hi\r\nhttp://x/\r\n"},
        {"<A HREF=x>X</A>", "X"},
        {"a < b", "a < b"},
        {"a & b", "a & b"},
        {"&nbsp;", "&nbsp;"},
        {"&LT;", "&LT;"},
        {"<Br>", "<Br>"},
        {"<b>bold</b>", "<b>bold</b>"},
        {"<a name=x>", "<a name=x>"},
        {"&lt", "&lt"},        // no ";" anywhere after it
        {"<BR", "<BR"},        // no ">" anywhere after it
        {"&amp;lt;", "&lt;"},  // one pass only
        {"x&;y", "x&;y"},
        {"    tab", "    tab"},
        {"<a href", "<a href"},
        {"<a hrefx> y </a>", " y "},
        {"日本<BR>語", "日本\r\n語"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlToText(c.body), c.text) << c.body;
        // Replacements only shrink the text: a BR tag of 4 bytes becomes the 2 of CR LF.
        EXPECT_LE(HtmlToText(c.body).size(), c.body.size());
    }
}

class MessageEditTest : public ::testing::Test {
  protected:
    void WriteLog(const std::string& memoryText) {
        folder_.Write("message.txt", ToDiskText(memoryText));
    }
    std::string Log() const { return folder_.Read("message.txt"); }
    const std::filesystem::path& dir() const { return folder_.path(); }
    testing::TempFolder folder_;
};

TEST_F(MessageEditTest, LoadSortsByLabelAndShowsTheParts) {
    WriteLog(kLate + kEarly + kMiddle);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    // Counts the bytes on disk, with the CR of each line end, and not the converted text.
    EXPECT_EQ(model.LoadedSize(), static_cast<std::int64_t>(Log().size()));
    EXPECT_EQ(model.Labels(),
              (std::vector<std::string>{"2003/05/07 11:49:26[042]", "2003/05/07 11:50:00[000]",
                                        "2003/05/08 09:00:00[001]"}));
    const auto shown = model.Show("2003/05/07 11:50:00[000]");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->recipients, " hana ");
    EXPECT_EQ(shown->sender, "me");
    EXPECT_EQ(shown->message, "to hana\r\n");
    // A label has to match in full; without the bracketed part nothing is found.
    EXPECT_FALSE(model.Show("2003/05/07 11:49:26"));

    // Rewrite returns an error code, so false means success here, while Load returns true for it.
    ASSERT_FALSE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), ToDiskText(kEarly + kMiddle + kLate));
    // The scratch file stays beside the log with the same bytes.
    EXPECT_EQ(folder_.Read("NewMesFile"), Log());
    EXPECT_FALSE(folder_.Exists("message.txt.new"));
}

TEST_F(MessageEditTest, DuplicateLabelKeepsTheFirstRecord) {
    const std::string again = Record("2003/05/07 11:49:26[042]", "", "jiro", "second<BR>");
    // First means first in the file, since both stamps are equal. The later record is not shown,
    // and the rewrite drops it from the log.
    WriteLog(kLate + kEarly + again);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    EXPECT_EQ(model.Labels().size(), 2u);
    EXPECT_EQ(model.Show("2003/05/07 11:49:26[042]")->sender, "taro");
    ASSERT_FALSE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), ToDiskText(kEarly + kLate));
}

TEST_F(MessageEditTest, AppendsWhileOpenAreCarriedOverUnchanged) {
    WriteLog(kLate + kEarly);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    // Older than everything loaded, with odd bytes: still carried over as they are, after
    // the sorted records.
    const std::string arrived = "2001/01/01 00:00:00[000]\r\n\r\nold\r\nx\ry<BR>\r\n";
    // Writes the bytes directly because ToDiskText is for LF text, and this record has a lone CR
    // that must come through untouched.
    folder_.Write("message.txt", Log() + arrived);
    ASSERT_FALSE(AppendMessageLog(kMiddle, dir()));
    // What arrived after Load is not listed, so it can be neither shown nor deleted in this model.
    EXPECT_EQ(model.Labels().size(), 2u);
    model.Delete({"2003/05/08 09:00:00[001]"});
    ASSERT_FALSE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), ToDiskText(kEarly) + arrived + ToDiskText(kMiddle));
}

TEST_F(MessageEditTest, CancelLeavesTheLogAsItWas) {
    const std::string disk = ToDiskText(kLate + kEarly) + "tail without end";
    // The unfinished tail would be lost in a rewrite, so its survival shows that nothing was
    // written.
    folder_.Write("message.txt", disk);
    {
        MessageEditModel model;
        ASSERT_TRUE(model.Load(dir()));
        model.Delete(model.Labels());
    }
    EXPECT_EQ(Log(), disk);
    EXPECT_FALSE(folder_.Exists("NewMesFile"));
}

TEST_F(MessageEditTest, DeleteAllLeavesOnlyWhatArrived) {
    WriteLog(kLate + kEarly);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    model.Delete(model.Labels());
    EXPECT_TRUE(model.Labels().empty());
    ASSERT_FALSE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(folder_.Exists("message.txt"));

    WriteLog(kLate + kEarly);
    // Loading again replaces what the model held: the labels deleted above are back and can be
    // deleted once more.
    ASSERT_TRUE(model.Load(dir()));
    // An unknown label is passed over and does not stop the others from being deleted.
    model.Delete({"no such label", "2003/05/07 11:49:26[042]", "2003/05/08 09:00:00[001]"});
    ASSERT_FALSE(AppendMessageLog(kMiddle, dir()));
    ASSERT_FALSE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), ToDiskText(kMiddle));
}

TEST_F(MessageEditTest, RecordsArrivingAfterARotationAreKept) {
    const std::string arrived = "2003/06/01 10:00:00[000]\n\nhana\nafter the rotation<BR>\n";
    std::string many;  // a new log that grew past the size loaded before the rotation
    for (int i = 0; i < 5; ++i) {
        many += "2003/06/0" + std::to_string(i + 2) + " 10:00:00[000]\n\nken\nlater<BR>\n";
    }
    // The loaded log has 90 bytes. The shorter case has 58, so the log has clearly shrunk; the
    // longer one has 5 * 44 = 220, where the size alone looks like an append and taking only the
    // bytes past 90 would lose the first records.
    struct Case {
        const char* name;
        std::string logAfterRotation;
    } cases[] = {{"shorter", arrived}, {"longer", many}, {"emptied", ""}};
    for (const Case& c : cases) {
        WriteLog(kLate + kEarly);
        MessageEditModel model;
        ASSERT_TRUE(model.Load(dir()));
        model.Delete({"2003/05/07 11:49:26[042]"});
        WriteLog(c.logAfterRotation);  // emptied by rotation, then new records arrived
        ASSERT_FALSE(model.Rewrite(dir())) << c.name;
        // The loaded record that was not deleted comes first, then the new log in full.
        EXPECT_EQ(Log(), ToDiskText(kLate + c.logAfterRotation)) << c.name;
    }
}

// A record counts once its third line has ended. In the incomplete case x has no line end, so the
// record is dropped; with the line end it is kept and gets an empty body line when written. A body
// may lack its own line end, which the rewrite adds. A bare LF ends a line and is written as CR
// LF, but a lone CR is part of the text.
TEST_F(MessageEditTest, EdgesOfTheFile) {
    struct Case {
        const char* name;
        std::string disk;
        std::vector<std::string> labels;
        std::string rewritten;
    } cases[] = {
        {"empty", "", {}, ""},
        {"incomplete last record dropped",
         ToDiskText(kLate) + "2003/01/01 00:00:00[000]\r\n\r\nx",
         {"2003/05/08 09:00:00[001]"},
         ToDiskText(kLate)},
        {"last body without its line end",
         ToDiskText(kLate + kEarly).substr(0, ToDiskText(kLate + kEarly).size() - 2),
         {"2003/05/07 11:49:26[042]", "2003/05/08 09:00:00[001]"},
         ToDiskText(kEarly + kLate)},
        {"record without a body",
         ToDiskText(kLate) + "2003/01/01 00:00:00[000]\r\n\r\nx\r\n",
         {"2003/01/01 00:00:00[000]", "2003/05/08 09:00:00[001]"},
         ToDiskText("2003/01/01 00:00:00[000]\n\nx\n\n" + kLate)},
        {"bare LF and lone CR", "s\n\nx\r\nb\rc\r\r\n", {"s"}, "s\r\n\r\nx\r\nb\rc\r\r\n"},
        {"label that is a prefix of another",
         ToDiskText(Record("ab", "", "x", "1") + Record("a", "", "y", "2")),
         {"a", "ab"},
         ToDiskText(Record("a", "", "y", "2") + Record("ab", "", "x", "1"))},
        {"long head lines stay whole",
         ToDiskText(
             Record(std::string(100, 's'), std::string(600, 'r'), std::string(80, 'u'), "b")),
         {std::string(100, 's')},
         ToDiskText(
             Record(std::string(100, 's'), std::string(600, 'r'), std::string(80, 'u'), "b"))},
    };
    for (const Case& c : cases) {
        folder_.Write("message.txt", c.disk);
        MessageEditModel model;
        ASSERT_TRUE(model.Load(dir())) << c.name;
        EXPECT_EQ(model.Labels(), c.labels) << c.name;
        // The dropped tail is counted as well; otherwise the rewrite would take it for something
        // that arrived later and carry it over.
        EXPECT_EQ(model.LoadedSize(), static_cast<std::int64_t>(c.disk.size())) << c.name;
        ASSERT_FALSE(model.Rewrite(dir())) << c.name;
        EXPECT_EQ(Log(), c.rewritten) << c.name;
    }
}

TEST_F(MessageEditTest, MissingLogLoadsNothing) {
    MessageEditModel model;
    EXPECT_FALSE(model.Load(dir()));
    EXPECT_TRUE(model.Labels().empty());
    EXPECT_EQ(model.LoadedSize(), 0);
}

// A directory under the name of a file makes opening that file for writing fail, so the test can
// stop the rewrite at either of its two files. The same model is used for both attempts.
TEST_F(MessageEditTest, UnwritableScratchFileLeavesTheLog) {
    const std::string disk = ToDiskText(kLate + kEarly);
    folder_.Write("message.txt", disk);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    std::filesystem::create_directory(folder_ / "NewMesFile");
    EXPECT_TRUE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), disk);

    std::filesystem::remove(folder_ / "NewMesFile");
    std::filesystem::create_directory(folder_ / "message.txt.new");
    EXPECT_TRUE(model.Rewrite(dir()));
    EXPECT_EQ(Log(), disk);
}

TEST_F(MessageEditTest, FailingWriteLeavesTheLogByteForByte) {
    // A log bigger than the file size limit the child then runs under: every attempt to
    // write the new log fails part way.
    std::string log;
    // The stamps run from 00:00:00 to 00:49:59 and are all different. Equal ones would be merged,
    // and the new log could become small enough to fit the limit.
    for (int i = 0; i < 3000; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2003/05/07 %02d:%02d:%02d[000]", (i / 3600) % 24,
                      (i / 60) % 60, i % 60);
        log += Record(stamp, "", "user", std::string(100, 'b') + "<BR>");
    }
    const std::string disk = ToDiskText(log);
    folder_.Write("message.txt", disk);
    // Each record takes 140 bytes on disk, 420,000 in all. The first limit stops the write near
    // its start, the second 10 bytes before its end.
    for (rlim_t limit : {rlim_t{1000}, static_cast<rlim_t>(disk.size() - 10)}) {
        // The limit holds for a whole process and, with the hard limit lowered too, may not be
        // raised again, so it is set in a child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // With the signal ignored, a write past the limit returns an error; by default the signal
        // would end the child.
        if (child == 0) {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit fileSize{limit, limit};
            ::setrlimit(RLIMIT_FSIZE, &fileSize);
            MessageEditModel model;
            model.Load(dir());
            // The result travels in the exit status, 0 when an error was reported, because the
            // parent does not see checks made in the child.
            const std::error_code error = model.Rewrite(dir());
            ::_exit(error ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported, limit " << limit;
        // Compared inside EXPECT_TRUE so that a failure does not print both logs.
        EXPECT_TRUE(Log() == disk) << "limit " << limit;
        EXPECT_FALSE(folder_.Exists("message.txt.new"));
    }
}

// The rewrite writes its copies without holding the data files: a receiver is not kept
// waiting for the length of a copy. The scratch file here is a pipe that the test empties
// only when it wants, so the rewrite stops in the middle of writing its copy.
TEST_F(MessageEditTest, CopyIsWrittenWithoutLockingTheLog) {
    std::string log;
    // This makes 2000 * 140 = 280,000 bytes, far more than the pipe takes before the writer
    // blocks.
    for (int i = 0; i < 2000; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2003/05/07 %02d:%02d:%02d[000]", (i / 3600) % 24,
                      (i / 60) % 60, i % 60);
        log += Record(stamp, "", "user", std::string(100, 'b') + "<BR>");
    }
    WriteLog(log);
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    ASSERT_EQ(::mkfifo((folder_ / "NewMesFile").c_str(), 0600), 0);
    // Opening the read end without blocking returns even though there is no writer yet, and the
    // rewrite can then open its end at once.
    const int pipe = ::open((folder_ / "NewMesFile").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    std::thread rewrite([&] { EXPECT_FALSE(model.Rewrite(dir())); });
    // Wait until the pipe is full: the rewrite is stuck in its copy.
    for (int i = 0; i < 5000; ++i) {
        int queued = 0;
        ::ioctl(pipe, FIONREAD, &queued);
        // 65536 bytes is the usual capacity of a pipe on Linux. The loop gives up after 5000
        // rounds, so the test cannot hang here.
        if (queued >= 65536) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    bool held = false;
    {
        // Waits at most 500 ms for the lock. The inner block gives it up again before the append
        // and the end of the rewrite.
        DataFileLock lock(dir(), std::chrono::steady_clock::now() + std::chrono::milliseconds(500));
        held = lock.Held();
    }
    EXPECT_TRUE(held) << "the rewrite holds the data files while it copies";
    std::atomic<bool> done{false};
    // From here on the pipe is emptied, without which the rewrite would stay blocked. A read that
    // finds nothing returns at once, hence the short sleep.
    std::thread drain([&] {
        char buffer[65536];
        while (!done) {
            if (::read(pipe, buffer, sizeof buffer) <= 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    });
    // A message arrives meanwhile (before the rewrite's end or after it: it is kept).
    ASSERT_FALSE(AppendMessageLog(kLate, dir()));
    rewrite.join();
    // Set only after the rewrite has ended: if the draining stopped earlier, the pipe could fill
    // again and the join above would never return.
    done = true;
    drain.join();
    ::close(pipe);
    // The expected bytes are the same whichever came first: a record that arrived during the copy
    // is carried over to the end, and one that came later is appended there.
    EXPECT_TRUE(Log() == ToDiskText(log + kLate)) << "the message that came meanwhile is lost";
}

TEST_F(MessageEditTest, ConcurrentAppendsAreNeverLost) {
    WriteLog(kLate + kEarly);
    constexpr int kAppends = 300;
    std::thread appender([&] {
        for (int i = 0; i < kAppends; ++i) {
            char stamp[32];
            // The stamps run from 00:00:00[000] to 00:04:59[299]. As no two are equal, a missing
            // label at the end means a lost record and not a merged duplicate.
            std::snprintf(stamp, sizeof stamp, "2004/01/01 00:%02d:%02d[%03d]", i / 60, i % 60, i);
            AppendMessageLog(Record(stamp, "", "n", "x<BR>"), dir());
        }
    });
    for (int round = 0; round < 20; ++round) {
        // Each round loads afresh, so records carried over unsorted by one rewrite are sorted in
        // by the next, while new ones keep arriving between Load and Rewrite.
        MessageEditModel model;
        ASSERT_TRUE(model.Load(dir()));
        ASSERT_FALSE(model.Rewrite(dir()));
    }
    // The rounds may be over before the appends are, so the count is taken only after the thread
    // has ended.
    appender.join();
    MessageEditModel model;
    ASSERT_TRUE(model.Load(dir()));
    EXPECT_EQ(model.Labels().size(), 2u + kAppends);
    // The labels alone would not show a record cut in half at the end of the log.
    EXPECT_TRUE(IsWholeRecords(FromDiskText(Log())));
}

}  // namespace
}  // namespace zorva
