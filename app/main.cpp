// Entry of the window-free build: prints the version.
#include <cstdio>
#include <cstring>

#include "app/Version.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::puts(zorva::kVersionText);
    return 0;
}
