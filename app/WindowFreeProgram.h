#pragma once

// The window-free modes of the program with the window (--headless, send) run in the
// window-free program installed beside it: a node then costs a few MiB of memory instead
// of the tens that merely mapping the window's libraries takes.

namespace zorva {

// The window-free program's file name, beside the program with the window.
inline constexpr const char* kWindowFreeProgramName = "zorva-node";

// True for the command lines the window-free program runs by itself.
bool IsWindowFreeMode(int argc, char** argv);

// Replaces this process by the window-free program beside the running one, with the same
// arguments; returns only when there is none or it cannot be started (the caller then
// runs the mode itself).
void ExecWindowFreeProgram(char** argv);

}  // namespace zorva
