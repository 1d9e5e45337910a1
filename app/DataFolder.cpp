/*
 * Decides in which folder the program's files live and moves the process there. The decision is
 * separate from the act: ChooseDataFolder only looks at the disk, so a caller can ask for the
 * folder without creating it, and EnterDataFolder carries the choice out. Files are later found
 * through the working folder, so entering has to come before they are opened.
 */
#include "app/DataFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zorva {

namespace {

namespace fs = std::filesystem;

// A folder some start has used: it holds the settings or the message log.
bool HoldsData(const fs::path& folder) {
    // With an error code these checks don't throw; a folder that can't be examined counts as
    // holding no data.
    std::error_code ec;
    return fs::exists(folder / "Zorva.ini", ec) || fs::exists(folder / "message.txt", ec);
}

// Compares what the paths lead to and not their spelling, so a symbolic link to the home folder
// matches it. A path that doesn't exist matches nothing.
bool SameFolder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    const bool same = fs::equivalent(a, b, ec);
    return !ec && same;
}

void WriteLine(const std::string& text) {
    const std::string line = "zorva: " + text + "\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
}

// Unset and empty give the same result.
std::string EnvironmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

DataFolderChoice ChooseDataFolder(const fs::path& cwd, const std::string& home,
                                  const std::string& xdgDataHome) {
    if (home.empty() || !fs::path(home).is_absolute() || !SameFolder(cwd, home)) {
        return {cwd, false};
    }
    if (HoldsData(home)) {
        return {cwd, false};
    }
    // A relative $XDG_DATA_HOME is to be ignored, as the base directory rules say.
    const fs::path base = !xdgDataHome.empty() && fs::path(xdgDataHome).is_absolute()
                              ? fs::path(xdgDataHome)
                              : fs::path(home) / ".local" / "share";
    const fs::path xdg = base / "zorva";
    std::error_code ec;
    // Data in ~/zorva counts only while the XDG folder doesn't exist; once that exists, even
    // empty, it wins.
    if (!fs::exists(xdg, ec) && HoldsData(fs::path(home) / "zorva")) {
        return {fs::path(home) / "zorva", true};
    }
    return {xdg, true};
}

void EnterDataFolder() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) {
        return;
    }
    const DataFolderChoice choice =
        ChooseDataFolder(cwd, EnvironmentValue("HOME"), EnvironmentValue("XDG_DATA_HOME"));
    if (!choice.change) {
        return;
    }
    // True only when a folder was really created, so the permissions of an existing one are left
    // alone.
    if (fs::create_directories(choice.folder, ec)) {
        // Messages are the user's own business: a new folder is the user's alone.
        ::chmod(choice.folder.c_str(), S_IRWXU);
    }
    // chdir is tried only when ec is clear, so errno is the reason exactly when ec is not.
    if (ec || ::chdir(choice.folder.c_str()) != 0) {
        const std::string reason = ec ? ec.message() : std::strerror(errno);
        WriteLine("cannot use the data folder " + choice.folder.string() + " (" + reason +
                  "); the files stay in " + cwd.string());
    }
}

}  // namespace zorva
