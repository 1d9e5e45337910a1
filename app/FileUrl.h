#pragma once

// The one way from a path to a "file:" address: the board's target, the board view, its
// check for the board page and the link a message embeds all use it, so a folder name
// with a blank, "%", "#" or non-ASCII letters gives the same address everywhere.

#include <filesystem>
#include <string>

namespace zorva {

// "file://" and the absolute, normalised path, every byte but the unreserved characters
// and "/" percent-encoded (UTF-8 names become %XX of their bytes). A relative path is
// taken from the current directory.
std::string FileUrlOf(const std::filesystem::path& path);

}  // namespace zorva
