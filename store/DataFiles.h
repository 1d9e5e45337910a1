#pragma once

// Names and locations of the data files, and their lock.

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

namespace zorva {

inline constexpr std::string_view kMessageLogName = "message.txt";
// The log's archives are this base name, a number and ".txt" ("message1.txt"): the log's
// name cut at its last ".".
inline constexpr std::string_view kArchiveBaseName =
    kMessageLogName.substr(0, kMessageLogName.rfind('.'));
inline constexpr std::string_view kPeerListName = "iplist.txt";
inline constexpr std::string_view kBoardPageName = "ViewFile.html";
inline constexpr std::string_view kRewriteScratchName = "NewMesFile";

// A data folder; empty means the current directory.
inline std::filesystem::path DataPath(const std::filesystem::path& dir, std::string_view name) {
    return dir.empty() ? std::filesystem::path(name) : dir / name;
}

// Serialises every access to the data files: among the threads of this process (a mutex)
// and among processes working in the same folder (an exclusive flock on the folder).
// Every append, list replacement and list read holds it for the whole operation; readers
// of the log (the board, the message edit dialog, the window's unread count) hold it only
// to note where the log ends (LogSnapshot); rotation and the message edit rewrite only for
// the tail and the rename. So it is never held for the length of a copy of the log, and a
// receiver that must answer its sender in time can wait for it with a deadline. Never
// taken twice on one thread.
class DataFileLock {
  public:
    // Waits as long as it takes.
    explicit DataFileLock(const std::filesystem::path& dir = {});
    // Waits until `lockBy` at most; Held() tells whether the lock was had in time.
    DataFileLock(const std::filesystem::path& dir, std::chrono::steady_clock::time_point lockBy);
    ~DataFileLock();
    DataFileLock(const DataFileLock&) = delete;
    DataFileLock& operator=(const DataFileLock&) = delete;

    bool Held() const { return held_; }

  private:
    std::unique_lock<std::timed_mutex> threadLock_;
    int folderFd_ = -1;
    bool held_ = false;
};

// Bring-up: empties (or creates) iplist.txt and creates message.txt when it is missing.
std::error_code PrepareDataFiles(const std::filesystem::path& dir = {});

}  // namespace zorva
