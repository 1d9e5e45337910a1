#pragma once

// The program's settings file, Zorva.ini in the working directory, section "Zorva".

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva {

inline constexpr std::string_view kSettingsFileName = "Zorva.ini";
inline constexpr std::string_view kSettingsSection = "Zorva";

// Fixes the settings path: `directory` (the current directory when empty) + "Zorva.ini".
void InitSettingsPath(const std::filesystem::path& directory = {});
const std::filesystem::path& SettingsPath();

int ReadSettingInt(std::string_view key, int defaultValue);
// The value cut to `size` - 1 bytes at a character boundary, as into a buffer of `size`.
std::string ReadSettingString(std::string_view key, std::string_view defaultValue,
                              std::size_t size);
std::error_code WriteSettingString(std::string_view key, std::string_view text);
std::error_code WriteSettingInt(std::string_view key, int value);

// A 0/1 setting: any non-zero value reads as 1.
inline bool ReadSettingBool(std::string_view key, bool defaultValue) {
    return ReadSettingInt(key, defaultValue ? 1 : 0) != 0;
}

}  // namespace zorva
