#pragma once

// The one place where the window-free program has the board page rebuilt, so that the
// board renderer can take over here as soon as it is part of the library.

#include <filesystem>

namespace zorva {

// Rebuilds ViewFile.html from the last `nView` records of message.txt (-1: all).
void RegenerateBoard(int nView, const std::filesystem::path& dir = {});

}  // namespace zorva
