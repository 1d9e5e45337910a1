#include "store/DataFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace zorva {

namespace {

std::mutex& ProcessLock() {
    static std::mutex m;
    return m;
}

}  // namespace

DataFileLock::DataFileLock(const std::filesystem::path& dir) : threadLock_(ProcessLock()) {
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    folderFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd_ >= 0) {
        while (::flock(folderFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

DataFileLock::~DataFileLock() {
    if (folderFd_ >= 0) {
        ::flock(folderFd_, LOCK_UN);
        ::close(folderFd_);
    }
}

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
