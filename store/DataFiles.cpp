/*
 * Guards the data files with two locks taken in a fixed order, first a mutex shared by the whole
 * process, then an exclusive flock on the folder. The destructor gives them back in reverse.
 * Start-up preparation of the two files runs under the same lock.
 */
#include "store/DataFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zorva {

namespace {

// One mutex serves every folder, so locks on two different folders also exclude each other within
// the process.
std::timed_mutex& ProcessLock() {
    static std::timed_mutex m;
    return m;
}

// The folder is locked rather than a file in it, so renaming message.txt under the lock does not
// carry the lock away.
int OpenFolder(const std::filesystem::path& dir) {
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

DataFileLock::DataFileLock(const std::filesystem::path& dir) : threadLock_(ProcessLock()) {
    folderFd_ = OpenFolder(dir);
    if (folderFd_ >= 0) {
        while (::flock(folderFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    held_ = true;
}

DataFileLock::DataFileLock(const std::filesystem::path& dir,
                           std::chrono::steady_clock::time_point lockBy)
    : threadLock_(ProcessLock(), std::defer_lock) {
    if (!threadLock_.try_lock_until(lockBy)) {
        return;
    }
    folderFd_ = OpenFolder(dir);
    if (folderFd_ < 0) {
        held_ = true;  // as the waiting form: the folder's own troubles show in the write
        return;
    }
    // Another process in the same folder holds it only for one short write; flock has no
    // time limit of its own, so it is asked again every millisecond.
    for (;;) {
        if (::flock(folderFd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        // Waiting would not cure other errors, so the lock counts as held with the mutex alone.
        if (errno != EWOULDBLOCK && errno != EINTR) {
            held_ = true;
            return;
        }
        // Tested only after a try, so a deadline already past still succeeds when both locks are
        // free.
        if (std::chrono::steady_clock::now() >= lockBy) {
            ::close(folderFd_);
            folderFd_ = -1;
            // Frees other threads now, not when this unheld object is destroyed.
            threadLock_.unlock();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

DataFileLock::~DataFileLock() {
    if (folderFd_ >= 0) {
        if (held_) {
            ::flock(folderFd_, LOCK_UN);
        }
        ::close(folderFd_);
    }
}

// If both opens fail, the log's error is the one returned.
std::error_code PrepareDataFiles(const std::filesystem::path& dir) {
    std::error_code result;
    DataFileLock lock(dir);
    int fd = ::open(DataPath(dir, kPeerListName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC,
                    0644);
    if (fd < 0) {
        result = {errno, std::generic_category()};
    } else {
        ::close(fd);
    }
    fd = ::open(DataPath(dir, kMessageLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                0644);
    if (fd < 0) {
        result = {errno, std::generic_category()};
    } else {
        ::close(fd);
    }
    return result;
}

}  // namespace zorva
