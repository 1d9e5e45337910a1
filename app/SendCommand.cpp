/*
 * Runs `zorva send` from the words to the exit status. The words are parsed and the text is
 * complete before the data folder is entered; then the node and the participant list give the
 * sender's name and the recipients' addresses, and one record goes out through SendComposed. The
 * status is 0 for help or when all went well, 1 when a send or the log of the own copy failed, and
 * 2 when the words, the text or the recipients do not make a command.
 */
#include "app/SendCommand.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "app/DataFolder.h"
#include "app/MessageBox.h"
#include "app/SendArguments.h"
#include "app/Settings.h"
#include "app/TerminalText.h"
#include "net/AddressText.h"
#include "net/LocalNode.h"
#include "panes/Composer.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

void WriteText(int fd, const std::string& text) {
    // The named variable takes the result because some C libraries mark write so that ignoring it
    // draws a warning, which a cast to void does not silence in GCC.
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

void WriteLine(int fd, const std::string& text) {
    WriteText(fd, text + "\n");
}

// Returns the exit status 2, so a caller can report a problem and leave in one statement.
int Usage(const std::string& problem) {
    // The problem may name participants: names from the list, which any host may send.
    WriteLine(STDERR_FILENO, "zorva send: " + EscapeControls(problem));
    WriteLine(STDERR_FILENO, "Try 'zorva --help' for more information.");
    return 2;
}

std::string ReadStandardInput() {
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            // A read broken off by a signal (EINTR) is tried again. End of input and any other
            // error both end the loop with what has been read so far.
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return text;
        }
    }
}

std::string ComposeRecordFromCommandLine(const std::string& text, const std::string& userName) {
    return BuildRecord(CurrentTimeStamp(), userName, EscapeBody(text));
}

// Presents the resolved addresses to SendComposed through the ParticipantList interface; `entries`
// has to be filled before the call.
struct CommandLineRecipients : ParticipantList {
    std::vector<ParticipantEntry> entries;
    std::size_t Count() const override { return entries.size(); }
    ParticipantEntry Entry(std::size_t i) const override { return entries[i]; }
};

// Sends through the node and says "time out" on standard output for each failure.
struct NodeSender : MessageSender {
    explicit NodeSender(LocalNode& n) : node(n) {}
    // Passes the node's result on unchanged and also counts failures, which RunSendCommand needs
    // for its exit status. The sender keeps only a reference, so the node must outlive it.
    int Send(std::uint32_t addr, const std::string& record) override {
        const int result = node.SendTextMessage(addr, record);
        if (result != 0) {
            ++failures;
            WriteLine(STDOUT_FILENO, "time out");
        }
        return result;
    }
    LocalNode& node;
    int failures = 0;
};

// If an address stands in the list more than once, the first entry gives the name.
std::string NameOf(const std::vector<PeerEntry>& list, std::uint32_t addr) {
    for (const PeerEntry& e : list) {
        if (e.addr == addr) {
            return e.name;
        }
    }
    return AddrToDotted(addr);  // not in the list: the address names it
}

}  // namespace

int RunSendCommand(const std::vector<std::string>& words) {
    SendArguments args;
    if (const auto problem = ParseSendArguments(words, &args)) {
        return Usage(*problem);
    }
    if (args.help) {
        std::fputs(kSendUsage, stdout);
        return 0;
    }
    std::string text = args.text;
    if (args.textFromInput) {
        text = TrimInputText(ReadStandardInput());
        // Input made only of line ends has been trimmed to nothing and is refused here too.
        if (text.empty()) {
            return Usage("standard input held no text");
        }
    }
    // Tested here because ResolveRecipients would answer with an empty result and no error.
    // Standard input has already been read to its end by then.
    if (args.to.empty() && !args.all) {
        ShowMessageBox(kNoRecipientsText, kNoRecipientsCaption);
        return 2;
    }

    EnterDataFolder();
    InitSettingsPath();
    LocalNode node(NodeOptionsFromEnvironment());
    // Events go to standard error, which leaves standard output to the "time out" lines. The
    // handler is set before LoadIdentity, so an event raised during loading is not missed.
    node.SetEventHandler(
        [](const std::string& line) { WriteText(STDERR_FILENO, EventLine(line)); });
    node.LoadIdentity();
    const std::vector<PeerEntry> list = ReadPeerListFile();
    const ResolvedRecipients resolved = ResolveRecipients(args, list, node.node().dwLocalAddr);
    // Any unresolved name ends the command before the first send, so no message goes out to only a
    // part of the recipients named.
    if (!resolved.error.empty()) {
        return Usage(resolved.error);
    }
    const std::vector<std::uint32_t>& targets = resolved.addrs;
    // Built once, so a single time stamp and text serve the whole command.
    const std::string record = ComposeRecordFromCommandLine(text, node.node().UserName());

    // The addresses stand in for the ticked entries of the participant list, named as
    // the list names them.
    CommandLineRecipients recipients;
    for (const std::uint32_t target : targets) {
        recipients.entries.push_back({true, "  " + NameOf(list, target), target});
    }
    NodeSender sender(node);
    const SendReport report = SendComposed(record, recipients, sender, node.node().dwLocalAddr);
    if (report.outcome == SendOutcome::OwnCopyLogFailed) {
        WriteLine(STDERR_FILENO, "zorva: own copy not logged");
        return 1;
    }
    // One failed recipient among several is enough for status 1; the others may have received the
    // message.
    return sender.failures != 0 ? 1 : 0;
}

}  // namespace zorva
