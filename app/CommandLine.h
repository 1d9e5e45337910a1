#pragma once

// The program's command line, shared by the window build and the window-free build.

#include <optional>

namespace zorva {

// Runs a window-free mode and returns its exit code, or nothing when the window should
// start (no arguments in a build with a window):
//   --version      prints "ZORVA version  0.8.0"
//   --has-window   exit code 0 when this build has a window, 1 when not
//   --headless     the window-free node (also what no arguments mean without a window)
//   send ...       one message, see RunSendCommand
//   doctor         the network diagnosis, see RunDoctorCommand
std::optional<int> RunWindowFreeCommand(int argc, char** argv, bool buildHasWindow);

}  // namespace zorva
