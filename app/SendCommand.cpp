#include "app/SendCommand.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "app/MessageBox.h"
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
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
}

void WriteLine(int fd, const std::string& text) {
    WriteText(fd, text + "\n");
}

int Usage(const std::string& problem) {
    WriteLine(STDERR_FILENO, "zorva send: " + problem);
    WriteLine(STDERR_FILENO, "usage: zorva send --to ADDRESS [--to ADDRESS ...] TEXT");
    return 2;
}

std::string ComposeRecordFromCommandLine(const std::string& text, const std::string& userName) {
    return BuildRecord(CurrentTimeStamp(), userName, EscapeBody(text));
}

struct CommandLineRecipients : ParticipantList {
    std::vector<ParticipantEntry> entries;
    std::size_t Count() const override { return entries.size(); }
    ParticipantEntry Entry(std::size_t i) const override { return entries[i]; }
};

// Sends through the node and says "time out" on standard output for each failure.
struct NodeSender : MessageSender {
    explicit NodeSender(LocalNode& n) : node(n) {}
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

bool ParseAddress(const std::string& text, std::uint32_t* addr) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    *addr = ntohl(a.s_addr);
    return true;
}

std::string NameOf(const std::vector<PeerEntry>& list, std::uint32_t addr) {
    for (const PeerEntry& e : list) {
        if (e.addr == addr) {
            return e.name;
        }
    }
    return AddrToDotted(addr);  // not in the list: the address names it
}

}  // namespace

int RunSendCommand(const std::vector<std::string>& args) {
    std::vector<std::uint32_t> targets;
    std::string text;
    bool haveText = false;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!optionsEnded && a == "--") {
            optionsEnded = true;
            continue;
        }
        if (!optionsEnded && (a == "--to" || a.rfind("--to=", 0) == 0)) {
            std::string value;
            if (a == "--to") {
                if (i + 1 >= args.size()) {
                    return Usage("--to needs an address");
                }
                value = args[++i];
            } else {
                value = a.substr(5);
            }
            std::uint32_t addr = 0;
            if (!ParseAddress(value, &addr)) {
                return Usage("not an IPv4 address: " + value);
            }
            targets.push_back(addr);
            continue;
        }
        if (!optionsEnded && a.size() > 1 && a[0] == '-' && a[1] == '-') {
            return Usage("unknown option " + a);
        }
        text += haveText ? " " + a : a;
        haveText = true;
    }
    if (!haveText) {
        return Usage("no text");
    }
    if (targets.empty()) {
        ShowMessageBox(kNoRecipientsText, kNoRecipientsCaption);
        return 2;
    }

    InitSettingsPath();
    LocalNode node(NodeOptionsFromEnvironment());
    node.SetEventHandler(
        [](const std::string& line) { WriteText(STDERR_FILENO, EventLine(line)); });
    node.LoadIdentity();
    const std::string record = ComposeRecordFromCommandLine(text, node.node().UserName());

    // The addresses stand in for the ticked entries of the participant list, named as
    // the list names them.
    const std::vector<PeerEntry> list = ReadPeerListFile();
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
    return sender.failures != 0 ? 1 : 0;
}

}  // namespace zorva
