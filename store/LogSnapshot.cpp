/*
 * Opens the log under the lock, notes its length, and serves later reads cut off at that length
 * with the lock already released. Stream() wraps the descriptor in a stdio stream whose callbacks
 * keep their position in a Cookie. The stream is built on the first call and shared by later ones,
 * which find it where the last reader left it.
 */
#include "store/LogSnapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "store/DataFiles.h"

namespace zorva {

struct LogSnapshot::Cookie {
    int fd;
    off64_t size;
    off64_t at = 0;

    static ssize_t Read(void* self, char* buffer, std::size_t length) {
        auto* c = static_cast<Cookie*>(self);
        // With a size of 100 and a position of 90, a request for 4096 bytes gives 10. A position
        // past the end gives 0, which stdio takes as end of file.
        const auto want = static_cast<std::size_t>(
            std::min<off64_t>(static_cast<off64_t>(length), std::max<off64_t>(0, c->size - c->at)));
        if (want == 0) {
            return 0;
        }
        ssize_t n = 0;
        do {
            // pread takes its offset from the cookie and leaves the descriptor's own position
            // alone.
            n = ::pread(c->fd, buffer, want, c->at);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            c->at += n;
        }
        return n;
    }

    static int Seek(void* self, off64_t* offset, int whence) {
        auto* c = static_cast<Cookie*>(self);
        const off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? c->at : c->size;
        const off64_t to = base + *offset;
        if (to < 0) {
            errno = EINVAL;
            return -1;
        }
        c->at = to;
        *offset = to;
        return 0;
    }
};

LogSnapshot::LogSnapshot(const std::filesystem::path& dir) {
    DataFileLock lock(dir);
    fd_ = ::open(DataPath(dir, kMessageLogName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = {errno, std::generic_category()};
        return;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        error_ = {errno, std::generic_category()};
        ::close(fd_);
        fd_ = -1;
        return;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
}

LogSnapshot::~LogSnapshot() {
    if (stream_ != nullptr) {
        // The stream goes first because it still refers to the cookie and the descriptor. It has
        // no close callback, so the descriptor is closed separately.
        std::fclose(stream_);
    }
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::FILE* LogSnapshot::Stream() {
    if (stream_ != nullptr || fd_ < 0) {
        return stream_;
    }
    cookie_ = std::make_unique<Cookie>(Cookie{fd_, static_cast<off64_t>(size_)});
    stream_ = ::fopencookie(cookie_.get(), "rb",
                            cookie_io_functions_t{&Cookie::Read, nullptr, &Cookie::Seek, nullptr});
    return stream_;
}

}  // namespace zorva
