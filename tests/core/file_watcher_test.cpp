/*
 * Runs a FileWatcher over a temporary folder and counts its callbacks. Most tests call Pass by
 * hand, so each call is one look at the two files and the counts are exact. The others call Start
 * and wait on the counters, which are atomic because the watcher's thread raises them. There the
 * order is Start, RequestStop, then WaitStopped, after which the counts no longer move.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TestFolder.h"
#include "UnmovableLog.h"
#include "app/MessageBox.h"
#include "store/FileWatcher.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

const std::string kRecord = "2003/05/07 11:49:26[042]\n\ntaro\nhi<BR>\n";

class FileWatcherTest : public ::testing::Test {
  protected:
    // Both files exist, empty, before any pass, so the first pass has something to report for
    // each. The callbacks capture `this` and run only once a test calls Pass or Start.
    FileWatcherTest()
        : watcher_(folder_.path(),
                   FileWatcher::Callbacks{[this] { ++lists_; }, [this] { return autoView_.load(); },
                                          [this] { ++logs_; }, [this] { ++touches_; }}) {
        folder_.Write("iplist.txt", "");
        folder_.Write("message.txt", "");
    }

    // Sets a file's last-write time, so that tests do not depend on the clock's grain.
    void SetTime(const std::string& name, std::int64_t seconds, long nanoseconds = 0) {
        // The first entry is the access time, the second the last-write time.
        const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder_ / name).c_str(), times, 0), 0);
    }

    testing::TempFolder folder_;
    std::atomic<int> lists_{0};
    std::atomic<int> logs_{0};
    std::atomic<int> touches_{0};
    std::atomic<bool> autoView_{true};
    // Declared after the folder and the counters, so it is built from a ready path and destroyed
    // before anything its callbacks touch.
    FileWatcher watcher_;
};

// A file not seen before counts as changed, which takes both counters to 1. From then on each file
// is judged separately: an append leaves lists_ alone, and a new list leaves logs_ alone.
TEST_F(FileWatcherTest, FirstPassSeesBothFilesThenOnlyChanges) {
    watcher_.Pass();
    EXPECT_EQ(lists_, 1);
    EXPECT_EQ(logs_, 1);
    watcher_.Pass();
    EXPECT_EQ(lists_, 1);
    EXPECT_EQ(logs_, 1);

    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));  // two writes, one pass
    watcher_.Pass();
    EXPECT_EQ(logs_, 2);
    EXPECT_EQ(lists_, 1);

    ASSERT_FALSE(WritePeerListFile("1\na\n", folder_.path()));
    watcher_.Pass();
    EXPECT_EQ(lists_, 2);
    EXPECT_EQ(logs_, 2);
}

// A pass uses up a log change even when autoview is off, so switching it on later does not replay
// the change; only the next append is shown. touches_ counts the first pass and the two appends, 3
// in all.
TEST_F(FileWatcherTest, ChangesWhileAutoviewIsOffStayUnshown) {
    autoView_ = false;
    watcher_.Pass();
    EXPECT_EQ(logs_, 0);
    EXPECT_EQ(lists_, 1) << "the list is reloaded whatever autoview says";
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    watcher_.Pass();
    autoView_ = true;
    watcher_.Pass();
    EXPECT_EQ(logs_, 0);
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    watcher_.Pass();
    EXPECT_EQ(logs_, 1);
    EXPECT_EQ(touches_, 3) << "every log change is reported for the unread count";
    watcher_.Pass();
    EXPECT_EQ(touches_, 3);
}

// Time and size are compared together, and any difference in time counts, not just a later one.
TEST_F(FileWatcherTest, SameTimeSameFileIsNoChangeButAnotherSizeIs) {
    SetTime("message.txt", 1000000000, 5);
    watcher_.Pass();
    EXPECT_EQ(logs_, 1);
    SetTime("message.txt", 1000000000, 5);  // written again with the same time
    watcher_.Pass();
    EXPECT_EQ(logs_, 1);
    // Two appends within one tick of a coarse file clock keep the time but not the size.
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    SetTime("message.txt", 1000000000, 5);
    watcher_.Pass();
    EXPECT_EQ(logs_, 2);
    // An earlier time (the clock was set back) is a change too.
    SetTime("message.txt", 999999999);
    watcher_.Pass();
    EXPECT_EQ(logs_, 3);
}

// Both files are empty and carry the same time, so neither size nor time can reveal the
// replacement; the watcher has to notice that it is another file.
TEST_F(FileWatcherTest, ReplacedListWithTheSameTimeIsAChange) {
    SetTime("iplist.txt", 1000000000);
    watcher_.Pass();
    folder_.Write("iplist.new", "");
    SetTime("iplist.new", 1000000000);
    ASSERT_EQ(std::rename((folder_ / "iplist.new").c_str(), (folder_ / "iplist.txt").c_str()), 0);
    watcher_.Pass();
    EXPECT_EQ(lists_, 2);
}

TEST_F(FileWatcherTest, LogJustBelowTheLimitIsNotRotated) {
    const int fd = ::open((folder_ / "message.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // 2147483647 is 2^31 - 1, one byte less than the size at which the next test expects a
    // rotation attempt.
    ASSERT_EQ(::ftruncate(fd, 2147483647), 0);  // sparse: costs no disk space
    ::close(fd);
    watcher_.Pass();
    EXPECT_FALSE(folder_.Exists("message1.txt"));
    EXPECT_EQ(std::filesystem::file_size(folder_ / "message.txt"), 2147483647u);
}

// A failed rotation is tried against 40 passes. The user must not be told again on each one, and
// records must still reach the old log.
TEST_F(FileWatcherTest, RotationThatFailsIsToldOnceAndTheLogKeepsTakingRecords) {
    std::vector<std::string> shown;
    SetMessageBoxHandler(
        [&](std::string_view text, std::string_view) { shown.emplace_back(text); });
    std::filesystem::resize_file(folder_ / "message.txt", 2147483648u);  // sparse
    testing::UnmovableLog unmovable(folder_.path());
    if (!unmovable.Works()) {
        // The handler refers to the local `shown`, so it is removed on both ways out of the test;
        // GTEST_SKIP returns right away.
        SetMessageBoxHandler({});
        GTEST_SKIP() << "cannot make the log unmovable here";
    }
    for (int pass = 0; pass < 40; ++pass) {
        watcher_.Pass();
        ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    }
    EXPECT_EQ(shown.size(), 2u) << "the archive's name and the failure, once";
    // The full starting size plus 40 records shows that nothing was moved, cut or lost. ToDiskText
    // gives the size as stored, which may differ from that of kRecord.
    EXPECT_EQ(std::filesystem::file_size(folder_ / "message.txt"),
              2147483648u + 40 * ToDiskText(kRecord).size());
    // The first pass sees the resized file and each of the 39 later ones sees the append made
    // before it.
    EXPECT_GE(logs_, 40);
    SetMessageBoxHandler({});
}

TEST_F(FileWatcherTest, ThreadPollsAndStopsWhenAsked) {
    watcher_.Start();
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    // Waits up to 200 * 20 ms = 4 s, but leaves as soon as a pass has been counted.
    for (int i = 0; i < 200 && logs_ < 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_GE(logs_, 1);
    watcher_.RequestStop();
    watcher_.WaitStopped();
    // Read only after WaitStopped, when no pass can still be running and raise the count.
    const int seen = logs_;
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(logs_, seen) << "no pass after the stop";
}

// A watcher whose own passes come once an hour: whatever it sees, it saw because the
// system reported the write.
class FileWatcherWakeTest : public FileWatcherTest {
  protected:
    // The inherited watcher_ is never started in these tests, so the shared counters move only
    // through wakeOnly_. Its last callback is left empty, and log changes must work without it.
    FileWatcherWakeTest()
        : wakeOnly_(folder_.path(),
                    FileWatcher::Callbacks{[this] { ++lists_; },
                                           [] { return true; },
                                           [this] {
                                               // The size is stored before the count goes up, so a
                                               // test that sees the new count also sees a size at
                                               // least as recent.
                                               shownSize_ = std::filesystem::file_size(
                                                   folder_ / "message.txt");
                                               ++logs_;
                                           },
                                           {}},
                    std::chrono::hours(1)) {}

    // Gives up after 1000 * 10 ms = 10 s and then returns the result of one last check.
    static bool Eventually(const std::function<bool()>& condition) {
        for (int i = 0; i < 1000 && !condition(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return condition();
    }

    std::atomic<std::uintmax_t> shownSize_{0};
    FileWatcher wakeOnly_;
};

TEST_F(FileWatcherWakeTest, WritesWakeTheThreadBeforeItsPeriod) {
    wakeOnly_.Start();
    // The first pass must be over before the append; otherwise one pass could cover both and logs_
    // would never reach 2.
    ASSERT_TRUE(Eventually([&] { return lists_ == 1 && logs_ == 1; })) << "first pass";
    ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    EXPECT_TRUE(Eventually([&] { return logs_ == 2; })) << "an append";
    ASSERT_FALSE(WritePeerListFile("1\na\n", folder_.path()));
    EXPECT_TRUE(Eventually([&] { return lists_ == 2; })) << "a list replaced by a rename";

    const auto stopAsked = std::chrono::steady_clock::now();
    wakeOnly_.RequestStop();
    wakeOnly_.WaitStopped();
    // Far below the hour-long period, so the request itself must have woken the waiting thread.
    EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(30))
        << "the stop waited for the period";
}

TEST_F(FileWatcherWakeTest, BurstOfAppendsCostsAPassPerTenMilliseconds) {
    wakeOnly_.Start();
    ASSERT_TRUE(Eventually([&] { return logs_ == 1; }));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; ++i) {
        ASSERT_FALSE(AppendMessageLog(kRecord, folder_.path()));
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The last append is always shown; passes come at most every 10 ms.
    const auto whole = std::filesystem::file_size(folder_ / "message.txt");
    EXPECT_TRUE(Eventually([&] { return shownSize_ == whole; }));
    // The division drops the remainder: appends that took 35 ms allow 2 + 3 = 5 passes. The first
    // pass is taken off logs_ below, since it came before the burst.
    const auto allowed = 2 + took / std::chrono::milliseconds(10);
    EXPECT_LE(logs_ - 1, allowed) << "passes for 50 appends in "
                                  << std::chrono::duration<double>(took).count() << " s";
}

}  // namespace
}  // namespace zorva
