/*
 * Runs the window-free command line inside the test process and checks its exit code, standard
 * output and standard error. RunCommand builds an argv, points both output descriptors at files in
 * a temporary folder, makes the call, restores the descriptors and returns an Outcome. The tests
 * compare that Outcome after the restore, so their own failure messages stay out of the captured
 * files. The hasWindow flag is passed in, which lets one test binary check both kinds of build.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "app/CommandLine.h"

namespace zorva {
namespace {

struct Outcome {
    // Empty means the command line did not end the run and the window should start. Comparing it
    // with 0 fails when it is empty.
    std::optional<int> code;
    std::string out;
    std::string err;
};

// Runs the command line with standard output and error caught in files.
Outcome RunCommand(std::vector<std::string> words, bool hasWindow = true) {
    testing::TempFolder folder;
    std::vector<char*> argv;
    std::string program = "zorva";
    argv.push_back(program.data());
    // argv holds bare pointers into program and words, so both must stay alive and unchanged in
    // size until the call returns. Taking words by value gives writable text for the char*
    // entries.
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null is left out of argc: "--version" alone gives three entries and an argc of
    // 2.
    argv.push_back(nullptr);

    // Text still buffered from earlier would otherwise be flushed into the capture file.
    std::fflush(stdout);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    const int out = ::open((folder / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((folder / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    Outcome o;
    o.code = RunWindowFreeCommand(static_cast<int>(argv.size()) - 1, argv.data(), hasWindow);
    // Buffered text has to be written while the descriptor still points at the file, or it would
    // be missing from o.out.
    std::fflush(stdout);
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    for (const int fd : {out, err, savedOut, savedErr}) ::close(fd);
    o.out = folder.Read("out");
    o.err = folder.Read("err");
    return o;
}

TEST(CommandLine, VersionInTheUsualForm) {
    const Outcome o = RunCommand({"--version"});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, std::string("zorva ") + ZORVA_VERSION + "\n");
    EXPECT_EQ(o.err, "");
}

TEST(CommandLine, HelpListsModesOptionsEnvironmentAndExitCodes) {
    for (const bool hasWindow : {true, false}) {
        for (const char* flag : {"--help", "-h"}) {
            const Outcome o = RunCommand({flag}, hasWindow);
            EXPECT_EQ(o.code, 0) << flag;
            EXPECT_EQ(o.err, "");
            for (const char* needle : {"--headless",
                                       "send OPTIONS TEXT",
                                       "doctor",
                                       "--has-window",
                                       "--version",
                                       "--help, -h",
                                       "--to NAME|ADDRESS",
                                       "--all",
                                       "  -  ",
                                       "ZORVA_INTERFACE",
                                       "ZORVA_PEERS",
                                       "ZORVA_MASTER_CHECK_SECONDS",
                                       "ZORVA_PEER_CHECK_SECONDS",
                                       "XDG_DATA_HOME",
                                       "ZORVA_START_AT",
                                       "ZORVA_LEGACY_ELECTION",
                                       "Exit codes",
                                       "  0  ",
                                       "  1  ",
                                       "  2  "}) {
                EXPECT_NE(o.out.find(needle), std::string::npos) << flag << ": " << needle;
            }
            // Window-only modes and variables only where there is a window.
            for (const char* windowOnly : {"--screenshot", "ZORVA_FAVORITES", "ZORVA_BOARD_EVENTS",
                                           "ZORVA_SCREENSHOT_PEERS"}) {
                // Comparing two booleans checks both directions: the word must appear with a
                // window and be absent without one.
                EXPECT_EQ(o.out.find(windowOnly) != std::string::npos, hasWindow) << windowOnly;
            }
            // One line each: nothing wraps in a terminal of 100 columns.
            std::size_t start = 0;
            while (start < o.out.size()) {
                const std::size_t end = o.out.find('\n', start);
                // The last line needs its newline too. Stopping here also keeps the loop finite,
                // since npos + 1 wraps to 0 and would start over.
                ASSERT_NE(end, std::string::npos);
                EXPECT_LE(end - start, 100u) << o.out.substr(start, end - start);
                start = end + 1;
            }
        }
    }
}

TEST(CommandLine, MistakesSayWhatIsWrongAndPointToHelp) {
    struct Case {
        std::vector<std::string> words;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "zorva: unknown option '--bogus'"},
        {{"-x"}, "zorva: unknown option '-x'"},
        {{"start"}, "zorva: unknown mode 'start'"},
        {{"--version", "now"}, "zorva: --version takes no arguments (got 'now')"},
        {{"--headless", "--loud"}, "zorva: --headless takes no arguments (got '--loud')"},
        {{"doctor", "--all"}, "zorva: doctor takes no arguments (got '--all')"},
        {{"send", "--to", "10.0.0.2", "--loud", "hi"}, "zorva send: unknown option '--loud'"},
        {{"send", "--to", "10.0.0.2"}, "zorva send: no text"},
        {{"send", "--to"}, "zorva send: --to needs"},
    };
    for (const Case& c : cases) {
        const Outcome o = RunCommand(c.words);
        EXPECT_EQ(o.code, 2) << c.problem;
        EXPECT_EQ(o.out, "") << c.problem;
        // rfind at position 0 is a prefix test: the problem must be printed first, and what
        // follows it is left open, as after "--to needs".
        EXPECT_EQ(o.err.rfind(c.problem, 0), 0u) << o.err;
        EXPECT_NE(o.err.find("Try 'zorva --help'"), std::string::npos) << o.err;
    }
}

TEST(CommandLine, HasWindowAnswersForTheBuild) {
    EXPECT_EQ(RunCommand({"--has-window"}, true).code, 0);
    EXPECT_EQ(RunCommand({"--has-window"}, false).code, 1);
    // No arguments: the window, where there is one.
    EXPECT_FALSE(RunCommand({}, true).code.has_value());
}

}  // namespace
}  // namespace zorva
