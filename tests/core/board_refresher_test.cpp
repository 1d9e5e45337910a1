// The board thread: renders off the caller's thread, folds requests made during a render
// into one more render, hands the page text along when it is small, and stops cleanly.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/FileUrl.h"
#include "core/TestFolder.h"
#include "panes/BoardRefresher.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

// One record in disk form. The seconds are 10 + n, which keeps them at two digits for the small n
// used here.
std::string Record(int n) {
    return "2024/05/07 11:00:" + std::to_string(10 + n) + "[000]\r\n\r\nhanako\r\nbody " +
           std::to_string(n) + "<BR>\r\n";
}

// Collects what the board thread hands over.
class Collected {
  public:
    // Runs on the board thread while the test reads from its own, so both lists are changed under
    // one lock and stay equally long.
    void Add(BoardRefresher::Rendered rendered) {
        std::lock_guard lock(mutex_);
        threads_.push_back(std::this_thread::get_id());
        items_.push_back(std::move(rendered));
        changed_.notify_all();
    }
    bool WaitFor(std::size_t count) {
        // The predicate is checked under the lock before waiting, so an item that came earlier is
        // not missed. After ten seconds the answer is false and the test fails instead of hanging.
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return items_.size() >= count; });
    }
    // Gives a copy, so the caller can look at it while the board thread adds more.
    std::vector<BoardRefresher::Rendered> Items() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<BoardRefresher::Rendered> items_;
    std::vector<std::thread::id> threads_;
};

// Encoding works on bytes: one katakana letter becomes three escapes, and bytes that are no valid
// UTF-8 are encoded like others. The dot parts of a path are resolved first, so a/./b/../c becomes
// a/c.
TEST(FileUrl, PercentEncodesAllButUnreservedAndSlash) {
    struct Case {
        std::string path;
        std::string url;
    } cases[] = {
        {"/tmp/ViewFile.html", "file:///tmp/ViewFile.html"},
        {"/tmp/my data/ViewFile.html", "file:///tmp/my%20data/ViewFile.html"},
        {"/tmp/100%/a#b?c", "file:///tmp/100%25/a%23b%3Fc"},
        {"/tmp/メッセージ", "file:///tmp/%E3%83%A1%E3%83%83%E3%82%BB%E3%83%BC%E3%82%B8"},
        {"/tmp/a/./b/../c~_-.x", "file:///tmp/a/c~_-.x"},
        {"/tmp/\xff\x01", "file:///tmp/%FF%01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileUrlOf(c.path), c.url) << c.path;
    }
}

TEST(FileUrl, RelativePathsStartAtTheCurrentDirectory) {
    testing::TempFolder folder;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.path());
    const std::string url = FileUrlOf("sub dir/x.html");
    // The current directory belongs to the whole process, so it is put back before anything is
    // checked and before the folder is removed.
    std::filesystem::current_path(before);
    EXPECT_EQ(url, FileUrlOf(folder.path() / "sub dir" / "x.html"));
    EXPECT_TRUE(url.starts_with("file:///")) << url;
}

TEST(BoardRefresher, RendersOnItsOwnThreadWithTargetAndSmallPage) {
    testing::TempFolder folder;
    folder.Write("message.txt", Record(1) + Record(2) + Record(3));
    Collected got;
    // Declared after folder and got, so it is destroyed before them and its callbacks do not
    // outlive what they refer to.
    BoardRefresher refresher(
        folder.path(), [] { return 10; },
        [&](BoardRefresher::Rendered r) { got.Add(std::move(r)); }, 1 << 20);
    refresher.Request();
    ASSERT_TRUE(got.WaitFor(1));
    const BoardRefresher::Rendered first = got.Items().at(0);
    EXPECT_NE(got.Threads().at(0), std::this_thread::get_id());
    EXPECT_EQ(first.result.lastAnchor, 2);
    // Three records have the anchors 0 to 2, and the target is the one before the last, #1.
    EXPECT_EQ(first.target.url, FileUrlOf(folder.path() / "ViewFile.html") + "#1");
    EXPECT_EQ(first.generation, 1u);
    ASSERT_TRUE(first.page.has_value());
    EXPECT_EQ(*first.page, folder.Read("ViewFile.html"));
    EXPECT_NE(first.page->find("body 3"), std::string::npos);
    EXPECT_EQ(refresher.LastGeneration(), 1u);
}

TEST(BoardRefresher, LargePageComesWithoutItsText) {
    testing::TempFolder folder;
    folder.Write("message.txt", Record(1) + Record(2));
    Collected got;
    // The last argument is the size limit for handing the text along; even a page without records
    // is longer than 100 bytes.
    BoardRefresher refresher(
        folder.path(), [] { return -1; },
        [&](BoardRefresher::Rendered r) { got.Add(std::move(r)); }, 100);
    refresher.Request();
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_FALSE(got.Items().at(0).page.has_value());
    EXPECT_EQ(got.Items().at(0).result.lastAnchor, 1);
}

TEST(BoardRefresher, RequestsDuringARenderGiveOneMoreRenderWithTheNewCount) {
    testing::TempFolder folder;
    folder.Write("message.txt", Record(1) + Record(2) + Record(3));
    std::atomic<int> count{10};
    Collected got;
    std::mutex gate;
    std::unique_lock held(gate);  // the first hand-over waits here
    BoardRefresher refresher(
        folder.path(), [&] { return count.load(); },
        [&](BoardRefresher::Rendered r) {
            // Read before r is moved away. The item is added before the wait, so the test learns
            // of the first render while the board thread is still held at the gate.
            const bool firstOne = r.generation == 1;
            got.Add(std::move(r));
            if (firstOne) {
                std::lock_guard wait(gate);
            }
        },
        1 << 20);
    refresher.Request();
    ASSERT_TRUE(got.WaitFor(1));
    // The board thread is busy: these three ask for one more render, with the new count.
    count = 1;
    refresher.Request();
    refresher.Request();
    refresher.Request();
    held.unlock();
    ASSERT_TRUE(got.WaitFor(2));
    // Time for a wrong third render to show up; without it the count of two could be checked too
    // early.
    std::this_thread::sleep_for(100ms);
    const auto items = got.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].generation, 2u);
    EXPECT_EQ(items[1].result.lastAnchor, 0);
}

TEST(BoardRefresher, AnotherHolderOfTheLockDelaysOnlyTheBoardThread) {
    testing::TempFolder folder;
    folder.Write("message.txt", Record(1));
    Collected got;
    BoardRefresher refresher(
        folder.path(), [] { return 10; },
        [&](BoardRefresher::Rendered r) { got.Add(std::move(r)); }, 1 << 20);
    // In an optional, so that the lock can be released in mid-test with reset().
    std::optional<DataFileLock> lock(std::in_place, folder.path());
    const auto start = std::chrono::steady_clock::now();
    refresher.Request();  // returns at once although the lock is held
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(got.Items().empty());
    lock.reset();
    ASSERT_TRUE(got.WaitFor(1));
    EXPECT_EQ(got.Items().at(0).result.lastAnchor, 0);
}

TEST(BoardRefresher, StopWaitsForTheRenderAndDropsLaterRequests) {
    testing::TempFolder folder;
    folder.Write("message.txt", Record(1));
    Collected got;
    std::atomic<bool> entered{false};
    BoardRefresher refresher(
        folder.path(), [] { return 10; },
        [&](BoardRefresher::Rendered r) {
            // Set before the pause, so the loop below goes on while the hand-over is still running
            // and Stop is called in the middle of it.
            entered = true;
            std::this_thread::sleep_for(50ms);
            got.Add(std::move(r));
        },
        1 << 20);
    refresher.Request();
    while (!entered) {
        std::this_thread::sleep_for(1ms);
    }
    refresher.Stop();
    EXPECT_EQ(got.Items().size(), 1u);  // the hand-over under way has ended
    // After Stop a request must neither start a render nor hand anything over; the pause gives one
    // the time to appear.
    refresher.Request();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got.Items().size(), 1u);
}

}  // namespace
}  // namespace zorva
