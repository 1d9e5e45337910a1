/*
 * Recognises the window-free modes by the first argument alone and hands the process over to the
 * neighbouring program; each failure simply returns to the caller.
 */
#include "app/WindowFreeProgram.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zorva {

bool IsWindowFreeMode(int argc, char** argv) {
    if (argc < 2) {
        return false;
    }
    const std::string_view mode = argv[1];
    return mode == "--headless" || mode == "send" || mode == "doctor";
}

void ExecWindowFreeProgram(char** argv) {
    std::error_code error;
    // The link names the running binary itself, whatever argv[0], the search path or the working
    // directory say.
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return;
    }
    const std::string program = (self.parent_path() / kWindowFreeProgramName).string();
    if (::access(program.c_str(), X_OK) != 0) {
        return;
    }
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    // argv[0] is replaced by the new path. The loop needs argv to hold at least that entry and to
    // end with a null pointer.
    for (char** a = argv + 1; *a != nullptr; ++a) {
        args.push_back(*a);
    }
    args.push_back(nullptr);
    ::execv(program.c_str(), args.data());
}

}  // namespace zorva
