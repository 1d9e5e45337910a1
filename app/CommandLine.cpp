#include "app/CommandLine.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "app/DoctorCommand.h"
#include "app/HeadlessNode.h"
#include "app/SendCommand.h"
#include "app/Version.h"

namespace zorva {

namespace {

constexpr const char* kUsage =
    "usage: zorva [--headless | --version | --has-window]\n"
    "       zorva send --to ADDRESS [--to ADDRESS ...] TEXT\n"
    "       zorva doctor    (why nobody appears: checks the network, exit code 1 on a problem)\n";

}  // namespace

std::optional<int> RunWindowFreeCommand(int argc, char** argv, bool buildHasWindow) {
    // A reader of standard error or output that goes away must not end the node.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        if (buildHasWindow) {
            return std::nullopt;
        }
        return RunHeadless();
    }
    const std::string mode = argv[1];
    if (mode == "send") {
        return RunSendCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (mode == "doctor") {
        return RunDoctorCommand(std::vector<std::string>(argv + 2, argv + argc));
    }
    if (argc > 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    if (mode == "--version") {
        std::puts(kVersionText);
        return 0;
    }
    if (mode == "--has-window") {
        return buildHasWindow ? 0 : 1;
    }
    if (mode == "--headless") {
        return RunHeadless();
    }
    if (mode == "--help" || mode == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace zorva
