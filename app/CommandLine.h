#pragma once

// The program's command line, shared by the window build and the window-free build.

#include <optional>
#include <string>

namespace zorva {

// Runs a window-free mode and returns its exit code, or nothing when the window should
// start (no arguments in a build with a window):
//   --version      prints "zorva 0.8.0"
//   --has-window   exit code 0 when this build has a window, 1 when not
//   --headless     the window-free node (also what no arguments mean without a window)
//   send ...       one message, see RunSendCommand
//   doctor         the network diagnosis, see RunDoctorCommand
//   --help, -h     every mode, option, environment variable and exit code
// Anything else is a usage error (exit code 2) that points to --help.
std::optional<int> RunWindowFreeCommand(int argc, char** argv, bool buildHasWindow);

// The text of --help for a build with or without the window.
std::string HelpText(bool buildHasWindow);

// The two lines of a usage error: what is wrong, and where to look.
void ReportUsageError(const std::string& problem);

}  // namespace zorva
