// The program's entry with the window: no arguments start the window; the window-free
// modes (--headless, send, --version, --has-window, --help) run as in the window-free
// build, the first two in the window-free program itself when it is installed beside this
// one.

#include <string_view>

#include "app/CommandLine.h"
#include "app/DataFolder.h"
#include "app/WindowFreeProgram.h"
#include "app/ui/WindowMain.h"

int main(int argc, char** argv) {
    if (argc >= 2 && std::string_view(argv[1]) == "--screenshot") {
        if (argc != 3) {
            zorva::ReportUsageError("--screenshot needs one folder for the pictures");
            return 2;
        }
        return zorva::RunWindow(argc, argv);  // in the working folder, whichever it is
    }
    if (zorva::IsWindowFreeMode(argc, argv)) {
        zorva::ExecWindowFreeProgram(argv);  // back only without it: run the mode here
    }
    if (const auto code = zorva::RunWindowFreeCommand(argc, argv, /*buildHasWindow=*/true)) {
        return *code;
    }
    zorva::EnterDataFolder();
    return zorva::RunWindow(argc, argv);
}
