#include "store/LogRotation.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/MessageBox.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

void SyncFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Renames `from` to `to` unless `to` exists. File systems without the no-replace rename
// get a hard link and the removal of the old name (which a crash between them leaves as
// two names of the same whole file).
int RenameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return -1;
    }
    if (::link(from.c_str(), to.c_str()) != 0) {
        return -1;
    }
    return ::unlink(from.c_str());
}

MessageText FailureText(const std::string& archive, const std::error_code& error) {
    return MessageText(kRotationFailedText, {archive, error.message()});
}

}  // namespace

std::string FindArchiveName(const std::filesystem::path& dir) {
    for (unsigned n = 1;; ++n) {
        std::string name = std::string(kArchiveBaseName) + std::to_string(n) + ".txt";
        // A name that cannot be looked at (the folder is not readable) is taken as free:
        // the rename then fails and says why.
        struct stat st {};
        if (::lstat(DataPath(dir, name).c_str(), &st) != 0) {
            return name;
        }
    }
}

std::error_code MoveLogToArchive(const std::filesystem::path& dir, std::string& archive) {
    const std::filesystem::path logPath = DataPath(dir, kMessageLogName);
    DataFileLock lock(dir);
    struct stat log {};
    if (::stat(logPath.c_str(), &log) != 0) {
        return LastError();
    }
    for (int attempt = 0;; ++attempt) {
        if (RenameNoReplace(logPath, DataPath(dir, archive)) == 0) {
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            return LastError();
        }
        archive = FindArchiveName(dir);  // the name was taken since it was chosen
    }
    // The new log, empty, with the old one's permissions. Should that fail, the next
    // append makes it.
    const int fd =
        ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, log.st_mode & 07777);
    if (fd >= 0) {
        ::close(fd);
    }
    SyncFolder(dir);
    return {};
}

std::error_code RotateMessageLog(const std::filesystem::path& dir) {
    std::string archive = FindArchiveName(dir);
    ShowMessageBox(MessageText(kRotationText, {archive}), kRotationCaption);
    const std::error_code error = MoveLogToArchive(dir, archive);
    if (error) {
        ShowMessageBox(FailureText(archive, error), kRotationFailedCaption);
    }
    return error;
}

LogRotator::LogRotator(std::filesystem::path dir, Pauses pauses)
    : dir_(std::move(dir)), pauses_(pauses) {}

void LogRotator::Check(std::uint64_t logSize, Clock::time_point now) {
    if (!LogNeedsRotation(logSize) || now < nextTry_) {
        return;
    }
    std::string archive = FindArchiveName(dir_);
    if (!failing_) {
        ShowMessageBox(MessageText(kRotationText, {archive}), kRotationCaption);
    }
    const std::error_code error = MoveLogToArchive(dir_, archive);
    if (!error) {
        failing_ = false;
        cause_.clear();
        pause_ = {};
        nextTry_ = {};
        return;
    }
    if (!failing_ || error != cause_) {
        ShowMessageBox(FailureText(archive, error), kRotationFailedCaption);
    }
    failing_ = true;
    cause_ = error;
    pause_ = pause_ == Clock::duration{} ? pauses_.first : std::min(2 * pause_, pauses_.longest);
    // The pause runs from the end of this try (whose boxes wait for the user).
    nextTry_ = std::max(now, Clock::now()) + pause_;
}

}  // namespace zorva
