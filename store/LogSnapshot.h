#pragma once

// message.txt as it stood at one moment, to be read without holding DataFileLock, so that
// no reader of a large log keeps receivers waiting. Appends only add bytes after the
// moment's end, and rotation and the message edit rewrite put another file in the log's
// place by a rename, so the first Size() bytes of the file opened here stay as they were
// for as long as it is open.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

namespace zorva {

class LogSnapshot {
  public:
    // Opens message.txt and notes its size, under DataFileLock for that moment only.
    explicit LogSnapshot(const std::filesystem::path& dir);
    ~LogSnapshot();
    LogSnapshot(const LogSnapshot&) = delete;
    LogSnapshot& operator=(const LogSnapshot&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    std::error_code Error() const { return error_; }  // why it is not open
    std::uint64_t Size() const { return size_; }
    int Fd() const { return fd_; }

    // A stream over exactly the snapshot's bytes: reading ends at Size(), and seeking from
    // the end seeks from there. Owned by the snapshot; nothing when it is not open.
    std::FILE* Stream();

  private:
    struct Cookie;
    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::error_code error_;
    std::unique_ptr<Cookie> cookie_;
    std::FILE* stream_ = nullptr;
};

}  // namespace zorva
