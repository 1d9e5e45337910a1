#pragma once

// Running a system tool and reading what it prints, without a shell: the program is looked
// up in the system's own folders only, never through $PATH.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

struct ToolOutput {
    int exitCode = -1;  // -1 when it was ended by a signal or by the time limit
    std::string out;    // standard output (standard error is dropped)
};

// The full path of `name` in /usr/sbin, /usr/bin, /sbin or /bin; nothing when absent.
std::optional<std::filesystem::path> FindSystemTool(std::string_view name);

// Runs `program` with `args`, standard input from /dev/null, and collects at most
// `maxOutput` bytes of its standard output. A tool still running at `limit` is killed.
// Nothing when it could not be started.
std::optional<ToolOutput> RunTool(const std::filesystem::path& program,
                                  const std::vector<std::string>& args,
                                  std::chrono::milliseconds limit,
                                  std::size_t maxOutput = 16 * 1024 * 1024);

}  // namespace zorva
