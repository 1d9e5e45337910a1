#include "app/SendCommand.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "app/MessageBox.h"
#include "app/SendComposer.h"
#include "app/Settings.h"
#include "net/AddressText.h"
#include "net/LocalNode.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

void WriteLine(int fd, const std::string& text) {
    const std::string line = text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
}

int Usage(const std::string& problem) {
    WriteLine(STDERR_FILENO, "zorva send: " + problem);
    WriteLine(STDERR_FILENO, "usage: zorva send --to ADDRESS [--to ADDRESS ...] TEXT");
    return 2;
}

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
        [](const std::string& line) { WriteLine(STDERR_FILENO, "zorva: " + line); });
    node.LoadIdentity();
    const std::uint32_t self = node.node().dwLocalAddr;
    const std::string record =
        cli::MakeRecord(cli::StampNow(), node.node().UserName(), cli::EscapeTyped(text));

    const std::vector<PeerEntry> list = ReadPeerListFile();
    std::string recipients;
    int lastResult = 0;
    int failures = 0;
    bool ownEntry = false;
    for (const std::uint32_t target : targets) {
        recipients += " " + NameOf(list, target) + " ";
        lastResult = node.SendTextMessage(target, record);
        if (lastResult != 0) {
            ++failures;
            WriteLine(STDOUT_FILENO, "time out");
        }
        if (target == self) {
            ownEntry = true;
        }
    }
    // The own copy, unless the record comes back through the network or the last send
    // failed.
    if (!ownEntry && lastResult == 0) {
        if (const std::error_code error =
                AppendMessageLog(cli::WithRecipients(record, recipients))) {
            WriteLine(STDERR_FILENO, "zorva: own copy not logged: " + error.message());
            return 1;
        }
    }
    return failures != 0 ? 1 : 0;
}

}  // namespace zorva
