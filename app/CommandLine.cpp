/*
 * Turns the first command line word into an action and its exit code, and holds the help text.
 * Modes with their own arguments get the remaining words unparsed, while the others are checked
 * against a fixed list and refuse extra words. An empty result is the signal to the caller to
 * start the window; a number means the program is done. Usage errors go to standard error with
 * code 2, while the help and the version go to standard output.
 */
#include "app/CommandLine.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/DataFolder.h"
#include "app/DoctorCommand.h"
#include "app/HeadlessNode.h"
#include "app/SendCommand.h"
#include "app/Version.h"

namespace zorva {

namespace {

// The help is kept in blocks so that HelpText can choose by build. A block that opens a new
// section starts with an empty line of its own.
constexpr const char* kHelpIntro =
    "ZORVA: browse the web side by side on the local network and pass short messages.\n"
    "\n";

// One of two alternatives: HelpText takes either this block or kModesWindowFree, so a mode present
// in both builds has to be described in both.
constexpr const char* kModesWithWindow =
    "Modes:\n"
    "  zorva                      start the window\n"
    "  zorva --headless           run a participant without a window until SIGINT or SIGTERM\n"
    "  zorva send OPTIONS TEXT    send one message (options below)\n"
    "  zorva doctor               tell why nobody appears: check the network and the firewall\n"
    "  zorva --screenshot FOLDER  save pictures of the window into FOLDER, then close\n"
    "  zorva --has-window         exit code 0: this build has the window\n"
    "  zorva --version            print the version\n"
    "  zorva --help, -h           print this help\n";

// The meaning of no arguments and the exit code of --has-window differ from the other block,
// matching the buildHasWindow branches of RunWindowFreeCommand.
constexpr const char* kModesWindowFree =
    "Modes:\n"
    "  zorva                      run a participant (this build has no window)\n"
    "  zorva --headless           the same: run until SIGINT or SIGTERM\n"
    "  zorva send OPTIONS TEXT    send one message (options below)\n"
    "  zorva doctor               tell why nobody appears: check the network and the firewall\n"
    "  zorva --has-window         exit code 1: this build has no window\n"
    "  zorva --version            print the version\n"
    "  zorva --help, -h           print this help\n";

constexpr const char* kSendOptions =
    "\n"
    "Options of send (at least one --to or --all):\n"
    "  --to NAME|ADDRESS          a recipient: a name listed in iplist.txt, or an IPv4 address\n"
    "  --all                      every participant in iplist.txt but this host\n"
    "  TEXT...                    the words of the message, joined by blanks\n"
    "  -                          read the message from standard input instead\n"
    "  --                         what follows is text, even when it begins with '-'\n";

constexpr const char* kFiles =
    "\n"
    "Files: Zorva.ini, message.txt, iplist.txt and ViewFile.html in the working folder;\n"
    "started in the home folder, in $XDG_DATA_HOME/zorva (default ~/.local/share/zorva).\n";

// Opens the environment list. The window and test blocks continue it without a heading, so they
// have to follow directly.
constexpr const char* kEnvironmentCommon =
    "\n"
    "Environment:\n"
    "  ZORVA_INTERFACE=NAME|ADDR  the network interface for this run (else the key 'interface')\n"
    "  ZORVA_PEERS=ADDR,ADDR...   hosts on other segments for this run (else the key 'peers')\n"
    "  ZORVA_MASTER_CHECK_SECONDS a follower's master check period, 1 to 86400 (default 120)\n"
    "  ZORVA_PEER_CHECK_SECONDS   the master's sweep period, 1 to 86400 (default 60)\n"
    "  XDG_DATA_HOME              where the data folder of a start in the home folder lies\n";

constexpr const char* kEnvironmentWindow =
    "  ZORVA_FAVORITES=FOLDER     the folder of the Favorites menu (default ~/Favorites)\n"
    "  ZORVA_BOARD_EVENTS=1       write 'zorva: board shown' each time the board takes a page,\n"
    "                             then 'zorva: engine round trip N ms' (an empty call)\n"
    "  ZORVA_SCREENSHOT_PEERS=N   --screenshot waits for N participants (default 1)\n"
    "  ZORVA_SCREENSHOT_SETTLE_MS milliseconds --screenshot waits for messages (default 1000)\n";

constexpr const char* kEnvironmentTests =
    "  ZORVA_START_AT=EPOCH_MS    for tests: --headless brings the node up at that instant\n"
    "  ZORVA_LEGACY_ELECTION=1    for tests: the older master election\n";

constexpr const char* kExitCodes =
    "\n"
    "Exit codes:\n"
    "  0  done; also a second start while ZORVA runs on this host (it ends at once)\n"
    "  1  send: a recipient did not get the message; doctor: a problem found;\n"
    "     --has-window: no window\n"
    "  2  a mistake on the command line, or send without a recipient\n";

// Writes straight to the descriptor, past the buffers of stdio. The result is taken only to
// satisfy the compiler: a message that can't be delivered doesn't change the exit code.
void WriteText(int fd, const std::string& text) {
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

}  // namespace

std::string HelpText(bool buildHasWindow) {
    std::string text = "Usage: zorva [MODE]\n";
    text += kHelpIntro;
    text += buildHasWindow ? kModesWithWindow : kModesWindowFree;
    text += kSendOptions;
    text += kFiles;
    text += kEnvironmentCommon;
    // Without a window these variables are left out, and the test variables follow the common ones
    // directly.
    if (buildHasWindow) {
        text += kEnvironmentWindow;
    }
    text += kEnvironmentTests;
    text += kExitCodes;
    return text;
}

// Both lines go out in one write, so that output of other processes on the same terminal is less
// likely to fall between them.
void ReportUsageError(const std::string& problem) {
    WriteText(STDERR_FILENO, "zorva: " + problem + "\nTry 'zorva --help' for more information.\n");
}

std::optional<int> RunWindowFreeCommand(int argc, char** argv, bool buildHasWindow) {
    // A reader of standard error or output that goes away must not end the node.
    std::signal(SIGPIPE, SIG_IGN);
    // Also covers an argc of 0, so argv[1] is read only when it exists.
    if (argc < 2) {
        if (buildHasWindow) {
            return std::nullopt;
        }
        // Must come before RunHeadless, which sets up its settings path and works in the folder
        // that is current by then.
        EnterDataFolder();
        return RunHeadless();
    }
    const std::string mode = argv[1];
    // These two modes are taken before the argument count is checked, because they judge their own
    // words. For "zorva send --all hi" the range holds "--all" and "hi"; with nothing after the
    // mode it is empty.
    if (mode == "send") {
        return RunSendCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (mode == "doctor") {
        return RunDoctorCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    // A new mode needs an entry here and a branch below: a listed mode that no branch takes ends
    // up printing the help.
    const bool known = mode == "--version" || mode == "--has-window" || mode == "--headless" ||
                       mode == "--help" || mode == "-h";
    if (!known) {
        // rfind with position 0 looks only at the start of the word: "--foo" is called an unknown
        // option, "foo" an unknown mode.
        ReportUsageError(mode.rfind('-', 0) == 0 ? "unknown option '" + mode + "'"
                                                 : "unknown mode '" + mode + "'");
        return 2;
    }
    // Comes after the check of the mode itself, so "zorva foo bar" complains about "foo" and not
    // about "bar".
    if (argc > 2) {
        ReportUsageError(mode + " takes no arguments (got '" + argv[2] + "')");
        return 2;
    }
    if (mode == "--version") {
        std::printf("%s\n", kVersionText);
        return 0;
    }
    // Answers through the exit code alone and prints nothing, which lets a script test for the
    // window.
    if (mode == "--has-window") {
        return buildHasWindow ? 0 : 1;
    }
    if (mode == "--headless") {
        EnterDataFolder();
        return RunHeadless();
    }
    // Only --help and -h get this far.
    std::fputs(HelpText(buildHasWindow).c_str(), stdout);
    return 0;
}

}  // namespace zorva
