#pragma once

// A data folder of the fuzz target's own under the temporary folder, made at the first
// call and removed when the fuzzer exits normally (a crash leaves it for a look).

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace zorva::fuzzing {

// `prefix` names the folder ("<prefix>-XXXXXX"); only the first call's counts.
inline const std::filesystem::path& FuzzFolder(const std::string& prefix) {
    // Never destroyed, so the removal at exit can still name it.
    static const std::filesystem::path* folder = [&prefix] {
        std::string pattern =
            (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        auto* made = new std::filesystem::path(pattern);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return made;
    }();
    return *folder;
}

}  // namespace zorva::fuzzing
