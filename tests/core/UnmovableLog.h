#pragma once

// A message.txt that can be written but not renamed, so that a rotation fails while the
// log goes on taking messages: as root the file is made append-only (chattr +a), otherwise
// its folder is made read-only. Undone when it goes out of scope. Tests skip when neither
// works (a file system without the attribute, run as root).

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace zorva::testing {

class UnmovableLog {
  public:
    explicit UnmovableLog(const std::filesystem::path& dir) : dir_(dir) {
        const std::filesystem::path log = dir / "message.txt";
        if (::geteuid() == 0) {
            fd_ = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
            int flags = 0;
            if (fd_ >= 0 && ::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags |= FS_APPEND_FL;
                appendOnly_ = ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
            }
        } else {
            readOnlyFolder_ = ::chmod(dir.c_str(), 0555) == 0;
        }
    }
    ~UnmovableLog() { Undo(); }
    UnmovableLog(const UnmovableLog&) = delete;
    UnmovableLog& operator=(const UnmovableLog&) = delete;

    bool Works() const { return appendOnly_ || readOnlyFolder_; }

    // The log can be renamed again.
    void Undo() {
        if (appendOnly_) {
            int flags = 0;
            if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) == 0) {
                flags &= ~FS_APPEND_FL;
                ::ioctl(fd_, FS_IOC_SETFLAGS, &flags);
            }
            appendOnly_ = false;
        }
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
        if (readOnlyFolder_) {
            ::chmod(dir_.c_str(), 0700);
            readOnlyFolder_ = false;
        }
    }

  private:
    std::filesystem::path dir_;
    int fd_ = -1;
    bool appendOnly_ = false;
    bool readOnlyFolder_ = false;
};

}  // namespace zorva::testing
