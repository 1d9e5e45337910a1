#pragma once

// The window's entry: runs the desktop window in the current folder.
//   --screenshot DIR   once the window has settled, saves pictures of the main window,
//                      the options dialog and the message edit dialog into DIR, then ends.

namespace zorva {

int RunWindow(int argc, char** argv);

}  // namespace zorva
