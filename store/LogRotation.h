#pragma once

// Moving a full message log aside into the next free archive, message1.txt, message2.txt...

#include <filesystem>
#include <string>
#include <system_error>

namespace zorva {

inline constexpr std::string_view kRotationCaption = "messagefile is max";
inline constexpr std::string_view kRotationText =
    "filsize of messagefile got max.so,new messagefile shoud be created and old messagefile "
    "name renamed.this name is ";
inline constexpr std::string_view kRotationFailedCaption = "messagefile is max";

// The first of "message1.txt", "message2.txt", ... that does not exist yet (bare name).
std::string FindArchiveName(const std::filesystem::path& dir = {});

// Tells the user the archive name (through ShowMessageBox, which waits for the user), then,
// under DataFileLock, copies message.txt byte for byte into the archive and only once the
// copy is complete and on disk empties message.txt. On any error the log stays as it was,
// no partial archive is left under the archive's name, and the user is told.
std::error_code RotateMessageLog(const std::filesystem::path& dir = {});

}  // namespace zorva
