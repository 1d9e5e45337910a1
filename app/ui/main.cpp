// The program's entry with the window: no arguments start the window; the window-free
// modes (--headless, send, --version, --has-window) run as in the window-free build, the
// first two in the window-free program itself when it is installed beside this one.

#include <string_view>

#include "app/CommandLine.h"
#include "app/WindowFreeProgram.h"
#include "app/ui/WindowMain.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--screenshot") {
        return zorva::RunWindow(argc, argv);
    }
    if (zorva::IsWindowFreeMode(argc, argv)) {
        zorva::ExecWindowFreeProgram(argv);  // back only without it: run the mode here
    }
    if (const auto code = zorva::RunWindowFreeCommand(argc, argv, /*buildHasWindow=*/true)) {
        return *code;
    }
    return zorva::RunWindow(argc, argv);
}
