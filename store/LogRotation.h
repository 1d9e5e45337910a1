#pragma once

// Moving a full message log aside into the next free archive, message1.txt, message2.txt...

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "app/TranslatableText.h"

namespace zorva {

inline constexpr std::string_view kRotationCaption =
    ZORVA_TRANSLATE("MessageBox", "messagefile is max");
// %1: the archive's name.
inline constexpr std::string_view kRotationText = ZORVA_TRANSLATE(
    "MessageBox",
    "filsize of messagefile got max.so,new messagefile shoud be created and old messagefile "
    "name renamed.this name is %1");
inline constexpr std::string_view kRotationFailedCaption = kRotationCaption;
// %1: why, as the system says it.
inline constexpr std::string_view kRotationFailedText = ZORVA_TRANSLATE(
    "MessageBox", "The message log could not be archived (%1); it was left as it was.");

// The first of "message1.txt", "message2.txt", ... that does not exist yet (bare name).
std::string FindArchiveName(const std::filesystem::path& dir = {});

// Tells the user the archive name (through ShowMessageBox, which waits for the user), then,
// under DataFileLock, copies message.txt byte for byte into the archive and only once the
// copy is complete and on disk empties message.txt. On any error the log stays as it was,
// no partial archive is left under the archive's name, and the user is told.
std::error_code RotateMessageLog(const std::filesystem::path& dir = {});

}  // namespace zorva
