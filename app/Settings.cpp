/*
 * Keeps one settings path for the process and sends reads and writes of a single section through
 * the profile file functions. The first use of SettingsPath fixes the path to the current
 * directory if InitSettingsPath has not run before. Writers share a lock, while readers take none.
 */
#include "app/Settings.h"

#include <mutex>

#include "app/ProfileFile.h"
#include "app/Utf8.h"

namespace zorva {

namespace {

std::mutex& PathMutex() {
    static std::mutex m;
    return m;
}

std::filesystem::path& PathStorage() {
    static std::filesystem::path path;
    return path;
}

// Settings writes from several threads read-modify-write the same file.
std::mutex& WriteMutex() {
    static std::mutex m;
    return m;
}

}  // namespace

void InitSettingsPath(const std::filesystem::path& directory) {
    std::lock_guard lock(PathMutex());
    std::error_code ec;
    std::filesystem::path dir = directory.empty() ? std::filesystem::current_path(ec) : directory;
    PathStorage() = dir / kSettingsFileName;
}

const std::filesystem::path& SettingsPath() {
    {
        // The inner block releases the lock before InitSettingsPath takes the same mutex, which is
        // not recursive; holding it across the call would deadlock.
        std::lock_guard lock(PathMutex());
        if (!PathStorage().empty()) {
            return PathStorage();
        }
    }
    InitSettingsPath();
    return PathStorage();
}

int ReadSettingInt(std::string_view key, int defaultValue) {
    const auto value = ReadProfileValue(SettingsPath(), kSettingsSection, key);
    return value ? ParseProfileInt(*value) : defaultValue;
}

std::string ReadSettingString(std::string_view key, std::string_view defaultValue,
                              std::size_t size) {
    const auto value = ReadProfileValue(SettingsPath(), kSettingsSection, key);
    const std::string_view text = value ? std::string_view(*value) : defaultValue;
    // `size` includes a terminating byte, so 8 keeps at most 7 bytes. Zero is handled apart
    // because 0 - 1 would wrap to a huge limit.
    return CutUtf8(text, size == 0 ? 0 : size - 1);
}

std::error_code WriteSettingString(std::string_view key, std::string_view text) {
    std::lock_guard lock(WriteMutex());
    return WriteProfileValue(SettingsPath(), kSettingsSection, key, text);
}

std::error_code WriteSettingInt(std::string_view key, int value) {
    // The lock is taken inside WriteSettingString; taking it here too would deadlock.
    return WriteSettingString(key, std::to_string(value));
}

}  // namespace zorva
