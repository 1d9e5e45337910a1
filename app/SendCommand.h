#pragma once

// `zorva send --to NAME|ADDRESS [--to ...] [--all] TEXT|-`: one message from the command line.

#include <string>
#include <vector>

namespace zorva {

// `args` are the words after "send" (see SendArguments.h for the recipients and the text
// from standard input). Composes the record as the message box does, sends it to each
// recipient in turn (printing "time out" on standard output for each one that
// failed), logs the own copy by the composer's rules with the names from iplist.txt, and
// returns 0 when every recipient got it, 1 when any did not, 2 for a usage error. Works
// beside a running node in the same folder: it takes no guard and binds no request port.
int RunSendCommand(const std::vector<std::string>& args);

}  // namespace zorva
