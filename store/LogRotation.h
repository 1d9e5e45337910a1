#pragma once

// Moving a full message log aside into the next free archive, message1.txt, message2.txt...

#include <chrono>
#include <cstdint>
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
// %1: the archive's name, %2: why, as the system says it.
inline constexpr std::string_view kRotationFailedText =
    ZORVA_TRANSLATE("MessageBox",
                    "The message log could not be renamed %1 (%2). It goes on taking messages, "
                    "and the renaming is tried again later.");

// The first of "message1.txt", "message2.txt", ... whose name is free: no file, folder or
// link (even a dangling one) of that name (bare name).
std::string FindArchiveName(const std::filesystem::path& dir = {});

// Under DataFileLock: gives message.txt the name `archive` by a rename, which never
// replaces anything of that name (a name taken meanwhile gives way to the next free one,
// and `archive` then says which), and starts an empty message.txt. Constant time whatever
// the log's size, no copy and no room needed: at every moment the log is whole under its
// own name or under the archive's, and message.txt is then empty (or, just before it is
// made again, missing; the next append or start makes it). On an error nothing changed.
std::error_code MoveLogToArchive(const std::filesystem::path& dir, std::string& archive);

// One rotation as the user sees it: a box names the archive (ShowMessageBox, which waits
// for the user, without the lock: messages keep arriving), then MoveLogToArchive; a
// failure is told in a second box.
std::error_code RotateMessageLog(const std::filesystem::path& dir = {});

// Rotation as the file watcher runs it, pass after pass: when the log has reached its size
// limit it is rotated. A rotation that fails leaves the log taking messages and is tried
// again after a pause that doubles each time (and at the next start, which begins anew).
// The user hears of it once: the box naming the archive before the first try, and one box
// for each cause of failure, not for each try.
class LogRotator {
  public:
    using Clock = std::chrono::steady_clock;
    struct Pauses {
        Clock::duration first = std::chrono::seconds(2);
        Clock::duration longest = std::chrono::minutes(10);
    };

    explicit LogRotator(std::filesystem::path dir, Pauses pauses);
    explicit LogRotator(std::filesystem::path dir) : LogRotator(std::move(dir), Pauses{}) {}

    // `logSize`: the size of message.txt as this pass saw it.
    void Check(std::uint64_t logSize, Clock::time_point now = Clock::now());

    // No try comes before this time (after a failure; the epoch otherwise).
    Clock::time_point NextTry() const { return nextTry_; }

  private:
    std::filesystem::path dir_;
    Pauses pauses_;
    bool failing_ = false;  // the last try failed; the user has been told of `cause_`
    std::error_code cause_;
    Clock::duration pause_{};
    Clock::time_point nextTry_{};
};

}  // namespace zorva
