#pragma once

// `zorva --headless`: a node without a window in the current folder.

namespace zorva {

// Takes the single-instance guard (a second node ends at once, silently, with 0), waits for
// ZORVA_START_AT when it is set, brings the node up, starts both watchdogs and a file
// watcher that rebuilds ViewFile.html when message.txt changes, writes one line per
// operator event on standard error, and ends in order on SIGINT or SIGTERM.
int RunHeadless();

// The instant named by ZORVA_START_AT (Unix epoch milliseconds), if it is set and valid.
bool StartInstantFromEnvironment(long long* epochMilliseconds);

}  // namespace zorva
