// Processes killed with SIGKILL in the middle of writing the data files: whatever moment
// the kill hits, the files are left whole (old or new), never half written.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "TestFolder.h"
#include "app/MessageBox.h"
#include "app/ProfileFile.h"
#include "app/Settings.h"
#include "dialogs/MessageEditModel.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

// Runs `work` in a child process and kills it after `delay`; returns true when the kill
// landed before the child finished on its own.
bool RunAndKill(const std::function<void()>& work, std::chrono::microseconds delay) {
    // The child's own run time starts at the fork, like the delay.
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// How long `work` takes in a child process, to spread the kills over its run.
std::chrono::microseconds TimeInChild(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start);
}

// A whole file in one read: large logs are compared after every kill.
std::string ReadWhole(const std::filesystem::path& file) {
    std::string bytes;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.c_str(), "rb"),
                                                       &std::fclose);
    if (in) {
        char block[1 << 16];
        std::size_t n;
        while ((n = std::fread(block, 1, sizeof block, in.get())) > 0) bytes.append(block, n);
    }
    return bytes;
}

std::string MakeLog(std::size_t records) {
    std::string log;
    for (std::size_t i = 0; i < records; ++i) {
        log += ToDiskText("2003/05/07 11:49:26[" + std::to_string(i % 1000) + "]\n\ntaro\n" +
                          std::string(200, 'x') + "<BR>\n");
    }
    return log;
}

// Runs `work` in a child process that tells the parent when it begins, and kills it
// `delay` after that; returns true when the kill landed before the child had finished.
bool StartAndKill(const std::function<void()>& work, std::chrono::microseconds delay) {
    int started[2];
    if (::pipe(started) != 0) {
        return false;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(started[0]);
        [[maybe_unused]] const ssize_t w = ::write(started[1], "s", 1);
        work();
        ::_exit(0);
    }
    ::close(started[1]);
    char c;
    [[maybe_unused]] const ssize_t r = ::read(started[0], &c, 1);
    ::close(started[0]);
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
}

// The rotation renames the log and makes a new empty one: a kill at any moment leaves the
// old log whole, or the whole archive beside an empty (or not yet made) log.
TEST(KilledWriter, RotationLeavesTheOldLogOrAWholeArchive) {
    testing::TempFolder folder;
    const std::string log = MakeLog(2000);  // its size does not matter to a rename
    const auto reset = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::filesystem::remove(entry.path());
        }
        folder.Write("message.txt", log);
    };
    const auto rotate = [&] {
        SetMessageBoxHandler([](std::string_view, std::string_view) {});
        RotateMessageLog(folder.path());
    };
    reset();
    const auto full = TimeInChild(rotate);
    std::mt19937 rng(42);
    int kills = 0;
    int rotated = 0;
    int missing = 0;
    int rounds = 0;
    for (; kills < 50 && rounds < 400; ++rounds) {
        reset();
        // A third of the kills come at once, while the child is still on its way to the
        // rename; the rest spread over its whole run.
        const auto delay =
            std::chrono::microseconds(rng() % 3 == 0 ? 0 : rng() % (full.count() + 1));
        kills += StartAndKill(rotate, delay);
        const bool logThere = folder.Exists("message.txt");
        const std::string now = ReadWhole(folder / "message.txt");
        const bool archived = folder.Exists("message1.txt");
        if (archived) {
            ASSERT_TRUE(ReadWhole(folder / "message1.txt") == log) << "round " << rounds;
        }
        if (now.empty()) {
            ASSERT_TRUE(archived) << "log emptied without a whole archive, round " << rounds;
            ++rotated;
            missing += logThere ? 0 : 1;
        } else {
            ASSERT_TRUE(now == log) << "round " << rounds;
            ASSERT_FALSE(archived) << "the log under two names, round " << rounds;
        }
        // A later rotation still picks the right number.
        EXPECT_EQ(FindArchiveName(folder.path()), archived ? "message2.txt" : "message1.txt");
    }
    EXPECT_GE(kills, 50);
    std::printf(
        "rotation of %zu bytes (%lld us with the fork): %d kills in %d rounds, %d had moved the "
        "log (%d before the new log was made)\n",
        log.size(), static_cast<long long>(full.count()), kills, rounds, rotated, missing);
}

// Kills that land while the message edit rewrite runs: the child tells the parent when it
// begins, and the kill follows after a random part of the rewrite's own run time.
TEST(KilledWriter, MessageEditRewriteLeavesTheOldOrTheNewLog) {
    testing::TempFolder folder;
    // About 10 MB in no order, so the rewrite sorts it, and a tenth of it deleted.
    constexpr int kRecords = 40000;
    std::string log;
    for (int i = 0; i < kRecords; ++i) {
        const int k = static_cast<int>((static_cast<long long>(i) * 7919) % kRecords);
        char stamp[40];
        std::snprintf(stamp, sizeof stamp, "2003/05/%02d %02d:%02d:%02d[%03d]", 1 + k / 36000,
                      (k / 600) % 60, (k / 10) % 60, 0, (k % 10) * 100);
        log += ToDiskText(std::string(stamp) + "\n\ntaro\n" + std::string(200, 'x') + "<BR>\n");
    }
    const auto reset = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
            std::filesystem::remove(entry.path());
        }
        folder.Write("message.txt", log);
    };
    reset();
    MessageEditModel model;  // loaded once; every child works on its own copy of it
    ASSERT_TRUE(model.Load(folder.path()));
    ASSERT_EQ(model.Labels().size(), std::size_t{kRecords});
    std::vector<std::string> doomed;
    const auto labels = model.Labels();
    for (std::size_t i = 0; i < labels.size(); i += 10) doomed.push_back(labels[i]);
    model.Delete(doomed);

    // The new log, from a rewrite that runs to its end.
    const auto rewrite = [&] { model.Rewrite(folder.path()); };
    const auto full = TimeInChild(rewrite);
    const std::string rewritten = ReadWhole(folder / "message.txt");
    ASSERT_NE(rewritten, log);
    ASSERT_EQ(ReadMessageLog(folder.path()).size(), std::size_t{kRecords - kRecords / 10});

    std::mt19937 rng(11);
    int kills = 0;
    int rounds = 0;
    int replaced = 0;
    for (; kills < 50 && rounds < 400; ++rounds) {
        reset();
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(started[0]);
            [[maybe_unused]] const ssize_t w = ::write(started[1], "s", 1);
            rewrite();
            ::_exit(0);
        }
        ::close(started[1]);
        char c;
        [[maybe_unused]] const ssize_t r = ::read(started[0], &c, 1);
        ::close(started[0]);
        // Up to a little past the usual end, so that kills also fall on the last steps.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % (full.count() * 6 / 5 + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        const std::string now = ReadWhole(folder / "message.txt");
        if (now == rewritten) {
            ++replaced;
        } else {
            ASSERT_EQ(now.size(), log.size()) << "neither old nor new, round " << rounds;
            ASSERT_TRUE(now == log) << "neither old nor new, round " << rounds;
        }
    }
    EXPECT_GE(kills, 50);
    // Whatever a killed rewrite left beside the log does not hinder the next one.
    folder.Write("message.txt", log);
    ASSERT_FALSE(model.Rewrite(folder.path()));
    EXPECT_TRUE(ReadWhole(folder / "message.txt") == rewritten);
    std::printf("rewrite of %zu bytes (%lld us): %d kills in %d rounds, %d had replaced it\n",
                log.size(), static_cast<long long>(full.count()), kills, rounds, replaced);
}

TEST(KilledWriter, SettingsFileIsAlwaysWhole) {
    testing::TempFolder folder;
    const std::string filler(20000, 'z');  // a large file makes the write take a while
    InitSettingsPath(folder.path());
    WriteSettingString("username", "taro");
    WriteSettingString("filler", filler);
    std::mt19937 rng(7);
    int kills = 0;
    for (int round = 0; round < 60; ++round) {  // the writer loops, so every kill lands
        kills += RunAndKill(
            [&] {
                for (int i = 0;; ++i) {
                    WriteSettingInt("view", i);
                    WriteSettingString("username", i % 2 ? "hana" : "taro");
                }
            },
            std::chrono::microseconds(500 + rng() % 20000));
        const std::string text = FromDiskText(folder.Read("Zorva.ini"));
        const auto name = FindProfileValue(text, "Zorva", "username");
        ASSERT_TRUE(name && (*name == "taro" || *name == "hana")) << "round " << round;
        ASSERT_EQ(FindProfileValue(text, "Zorva", "filler"), filler) << "round " << round;
    }
    InitSettingsPath();
    EXPECT_GE(kills, 50);
    std::printf("settings: %d kills in 60 rounds, file whole every time\n", kills);
}

}  // namespace
}  // namespace zorva
