// The program's entry with the window: no mode argument starts the window; every other
// command line goes to the window-free program's entry (app/main.cpp, built into this
// executable with its main() renamed to ZorvaWindowFreeMain).

#include <string_view>

#include "app/ui/WindowMain.h"

int ZorvaWindowFreeMain(int argc, char** argv);

int main(int argc, char** argv) {
    const std::string_view mode = argc >= 2 ? std::string_view(argv[1]) : std::string_view();
    if (mode == "--has-window") {
        return 0;
    }
    if (mode.empty() || mode == "--screenshot") {
        return zorva::RunWindow(argc, argv);
    }
    return ZorvaWindowFreeMain(argc, argv);
}
