#pragma once

// A small reader and writer of profile (INI) files: [section] headers and key=value lines.
// Section and key names match without regard to ASCII case. Values are trimmed of blanks
// and tabs, and one pair of surrounding double quotes is removed. Writing replaces a key's
// value in place and keeps every other line; the file is replaced atomically.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva {

// The value of `key` in `section` of the profile text (LF or CR LF line ends), or nothing.
std::optional<std::string> FindProfileValue(std::string_view text, std::string_view section,
                                            std::string_view key);

// The profile text with `key` of `section` set to `value`, the section added when missing.
std::string SetProfileValue(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view value);

// The profile integer rule: missing key gives `defaultValue`; otherwise the leading decimal
// number with optional sign (0 when the value does not start with one).
int ParseProfileInt(std::string_view value);

// File-level helpers. A missing or unreadable file reads as empty.
std::optional<std::string> ReadProfileValue(const std::filesystem::path& file,
                                            std::string_view section, std::string_view key);
std::error_code WriteProfileValue(const std::filesystem::path& file, std::string_view section,
                                  std::string_view key, std::string_view value);

}  // namespace zorva
