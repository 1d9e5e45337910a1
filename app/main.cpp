// Entry of the window-free build.
#include "app/CommandLine.h"

int main(int argc, char** argv) {
    return zorva::RunWindowFreeCommand(argc, argv, /*buildHasWindow=*/false).value_or(1);
}
