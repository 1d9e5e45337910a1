#pragma once

// The words of `zorva send` and the recipients they name: addresses, participants' names
// from iplist.txt, or everybody but this host.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/PeerListFile.h"

namespace zorva {

struct SendArguments {
    std::vector<std::string> to;  // each --to value as given: a dotted address or a name
    bool all = false;             // --all
    bool help = false;            // --help or -h
    bool textFromInput = false;   // the text is the single word "-": read standard input
    bool haveText = false;
    std::string text;  // the remaining words joined by blanks
};

// Parses the words after "send". Options may stand anywhere before "--"; every other word
// is text. Returns the problem to report when the words do not make a command.
std::optional<std::string> ParseSendArguments(const std::vector<std::string>& words,
                                              SendArguments* out);

// Text read from standard input: every trailing line end dropped (the one `echo` adds,
// and a final empty line), everything else kept as it came.
std::string TrimInputText(std::string text);

struct ResolvedRecipients {
    std::vector<std::uint32_t> addrs;  // in the order named, each address once
    std::string error;                 // empty when every recipient was found
};

// The addresses `args` names: a --to value that reads as an IPv4 address stands for
// itself; any other value must be the name of exactly one participant in `list`; --all
// adds every participant of `list` but `ownAddr`, in list order. A name that matches no
// one or several participants is an error that lists the candidates.
ResolvedRecipients ResolveRecipients(const SendArguments& args, const std::vector<PeerEntry>& list,
                                     std::uint32_t ownAddr);

// The usage lines of `zorva send`, each ended by a line end.
extern const char* const kSendUsage;

}  // namespace zorva
