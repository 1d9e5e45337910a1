/*
 * Turns the words of the command line into options and text, and later the --to values into
 * addresses. ParseSendArguments checks only the form of the words; ResolveRecipients needs the
 * participant list and runs as a second step on the parsed result. Neither prints anything:
 * problems come back as text for the caller to report.
 */
#include "app/SendArguments.h"

#include <arpa/inet.h>

#include <algorithm>

#include "net/AddressText.h"

namespace zorva {

const char* const kSendUsage =
    "usage: zorva send --to NAME|ADDRESS [--to ...] [--all] TEXT...\n"
    "       zorva send --to NAME|ADDRESS [--to ...] [--all] -    (the text from standard "
    "input)\n";

namespace {

// inet_pton takes only the full form of four decimal parts; anything shorter is no address and is
// looked up as a name. The result is turned to host byte order, and AddOnce compares it with the
// addresses from the list.
bool ParseDotted(const std::string& text, std::uint32_t* addr) {
    in_addr a{};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) {
        return false;
    }
    *addr = ntohl(a.s_addr);
    return true;
}

std::string Described(const PeerEntry& e) {
    return e.name + " (" + AddrToDotted(e.addr) + ")";
}

std::string Listed(const std::vector<const PeerEntry*>& entries) {
    std::string text;
    for (const PeerEntry* e : entries) {
        text += (text.empty() ? "" : ", ") + Described(*e);
    }
    return text;
}

// Skips an address already present, so naming somebody twice, or by --to and again through --all,
// gives one entry at its first place.
void AddOnce(std::vector<std::uint32_t>* addrs, std::uint32_t addr) {
    if (std::find(addrs->begin(), addrs->end(), addr) == addrs->end()) {
        addrs->push_back(addr);
    }
}

}  // namespace

// `*out` is written only on success; when a problem is returned it keeps its old content.
std::optional<std::string> ParseSendArguments(const std::vector<std::string>& words,
                                              SendArguments* out) {
    SendArguments args;
    std::vector<std::string> textWords;
    bool optionsEnded = false;
    bool dashSeen = false;  // a "-" word before the end of the options
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (optionsEnded) {
            // After "--" words such as "--to" and "-" are plain text; a "-" here does not ask for
            // standard input.
            textWords.push_back(w);
            continue;
        }
        if (w == "--") {
            optionsEnded = true;
        } else if (w == "--to" || w.rfind("--to=", 0) == 0) {
            std::string value;
            if (w == "--to") {
                if (i + 1 >= words.size()) {
                    return "--to needs a participant's name or address";
                }
                // Takes the next word whatever it looks like: "--to --all" names a participant
                // "--all". The extra step of `i` keeps that word from being read again.
                value = words[++i];
            } else {
                // 5 is the length of "--to=".
                value = w.substr(5);
            }
            // Catches both "--to=" and an empty word after "--to".
            if (value.empty()) {
                return "--to needs a participant's name or address";
            }
            args.to.push_back(value);
        } else if (w == "--all") {
            args.all = true;
        } else if (w == "--help" || w == "-h") {
            // Parsing goes on after this, so a faulty option elsewhere in the line is still
            // reported instead of the help.
            args.help = true;
        } else if (w == "-") {
            dashSeen = true;
            // The dash is also kept as a text word, so the count below tells whether it stood
            // alone: "- hello" makes two words and is refused.
            textWords.push_back(w);
        } else if (w.size() > 1 && w[0] == '-' && w[1] == '-') {
            // Only a double dash marks an unknown option; a word such as "-x" falls through to the
            // text.
            return "unknown option '" + w + "'";
        } else {
            textWords.push_back(w);
        }
    }
    // Comes before the text checks, since "--help" alone has no text and would otherwise be a
    // problem.
    if (args.help) {
        *out = std::move(args);
        return std::nullopt;
    }
    if (dashSeen) {
        if (textWords.size() != 1) {
            return "'-' (the text from standard input) cannot go with other words of text";
        }
        args.textFromInput = true;
        args.haveText = true;
    } else if (!textWords.empty()) {
        args.haveText = true;
        for (std::size_t i = 0; i < textWords.size(); ++i) {
            args.text += (i == 0 ? "" : " ") + textWords[i];
        }
    }
    if (!args.haveText) {
        return "no text";
    }
    *out = std::move(args);
    return std::nullopt;
}

std::string TrimInputText(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

// Takes the --to values first and stops at the first that cannot be resolved. With neither --to
// nor --all it returns no address and no error, so the caller has to test for that case.
ResolvedRecipients ResolveRecipients(const SendArguments& args, const std::vector<PeerEntry>& list,
                                     std::uint32_t ownAddr) {
    ResolvedRecipients result;
    for (const std::string& value : args.to) {
        std::uint32_t addr = 0;
        // The address form is tried first, so a participant whose name looks like an address
        // cannot be chosen by name. An address need not be in the list.
        if (ParseDotted(value, &addr)) {
            AddOnce(&result.addrs, addr);
            continue;
        }
        std::vector<const PeerEntry*> named;
        for (const PeerEntry& e : list) {
            // Names must match exactly, case included.
            if (e.name == value) {
                named.push_back(&e);
            }
        }
        if (named.size() == 1) {
            AddOnce(&result.addrs, named.front()->addr);
            continue;
        }
        if (named.empty()) {
            std::vector<const PeerEntry*> everybody;
            for (const PeerEntry& e : list) {
                everybody.push_back(&e);
            }
            result.error = "no participant is named '" + value + "'; " +
                           (everybody.empty() ? std::string("iplist.txt lists nobody (is ZORVA "
                                                            "running in this folder?)")
                                              : "the participants are: " + Listed(everybody));
        } else {
            result.error = std::to_string(named.size()) + " participants are named '" + value +
                           "': " + Listed(named) + "; give the address with --to";
        }
        // Drops the recipients found so far, so that a line with one wrong name yields none at all
        // instead of some.
        result.addrs.clear();
        return result;
    }
    if (args.all) {
        bool anyone = false;
        for (const PeerEntry& e : list) {
            // Only --all leaves out this host; its address given with --to stays in the result.
            if (e.addr != ownAddr) {
                AddOnce(&result.addrs, e.addr);
                anyone = true;
            }
        }
        // When --to has already given an address, an --all that adds nobody is no error.
        if (!anyone && result.addrs.empty()) {
            result.error = "--all: iplist.txt lists nobody but this host";
        }
    }
    return result;
}

}  // namespace zorva
