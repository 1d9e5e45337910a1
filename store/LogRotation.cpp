#include "store/LogRotation.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "app/MessageBox.h"
#include "store/DataFiles.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

std::error_code LastError() {
    return {errno, std::generic_category()};
}

// Copies `from` into a new file `to` and flushes it to disk.
std::error_code CopyAndSync(const std::filesystem::path& from, const std::filesystem::path& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return LastError();
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) {
        const std::error_code error = LastError();
        ::close(in);
        return error;
    }
    std::error_code error;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = LastError();
            break;
        }
        if (n == 0) {
            break;
        }
        error = WriteAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (error) {
            break;
        }
    }
    if (!error && ::fsync(out) != 0) {
        error = LastError();
    }
    if (::close(out) != 0 && !error) {
        error = LastError();
    }
    ::close(in);
    return error;
}

void SyncFolder(const std::filesystem::path& dir) {
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

std::string FindArchiveName(const std::filesystem::path& dir) {
    // The log's name cut at its last "." gives the base name.
    const std::string_view log = kMessageLogName;
    const std::string base(log.substr(0, log.rfind('.')));
    for (unsigned n = 1;; ++n) {
        std::string name = base + std::to_string(n) + ".txt";
        if (::access(DataPath(dir, name).c_str(), F_OK) != 0) {
            return name;
        }
    }
}

std::error_code RotateMessageLog(const std::filesystem::path& dir) {
    const std::string archive = FindArchiveName(dir);
    ShowMessageBox(MessageText(kRotationText, {archive}), kRotationCaption);

    const std::filesystem::path logPath = DataPath(dir, kMessageLogName);
    const std::filesystem::path archivePath = DataPath(dir, archive);
    std::filesystem::path partPath = archivePath;
    partPath += ".part";

    std::error_code error;
    {
        DataFileLock lock(dir);
        // The archive appears under its name only once it is whole and on disk.
        error = CopyAndSync(logPath, partPath);
        if (!error && ::link(partPath.c_str(), archivePath.c_str()) != 0) {
            error = LastError();
        }
        ::unlink(partPath.c_str());
        if (!error) {
            SyncFolder(dir);
            const int fd = ::open(logPath.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) {
                error = LastError();
            } else {
                ::close(fd);
            }
        }
    }
    if (error) {
        ShowMessageBox(MessageText(kRotationFailedText, {error.message()}), kRotationFailedCaption);
    }
    return error;
}

}  // namespace zorva
