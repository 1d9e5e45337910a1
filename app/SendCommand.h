#pragma once

// `zorva send --to ADDRESS [--to ADDRESS ...] TEXT`: one message from the command line.

#include <string>
#include <vector>

namespace zorva {

inline constexpr const char* kNoRecipientsText = "送信先が設定されていません";
inline constexpr const char* kNoRecipientsCaption = "ZORVA!";

// `args` are the words after "send". Composes the record as the message box does, sends it
// to each address in turn (printing "time out" on standard output for each one that
// failed), logs the own copy by the composer's rules with the names from iplist.txt, and
// returns 0 when every recipient got it, 1 when any did not, 2 for a usage error. Works
// beside a running node in the same folder: it takes no guard and binds no request port.
int RunSendCommand(const std::vector<std::string>& args);

}  // namespace zorva
