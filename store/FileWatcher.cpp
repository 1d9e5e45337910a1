#include "store/FileWatcher.h"

#include <sys/stat.h>

#include <chrono>

#include "store/DataFiles.h"
#include "store/LogRotation.h"
#include "store/MessageLog.h"

namespace zorva {

FileWatcher::FileStamp FileWatcher::StampOf(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return {};
    }
    FileStamp stamp;
    stamp.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    return stamp;
}

FileWatcher::FileWatcher(std::filesystem::path dir, Callbacks callbacks)
    : dir_(std::move(dir)), callbacks_(std::move(callbacks)) {}

FileWatcher::~FileWatcher() {
    RequestStop();
    WaitStopped();
}

void FileWatcher::Start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
}

void FileWatcher::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
}

void FileWatcher::WaitStopped() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void FileWatcher::Pass() {
    const FileStamp list = StampOf(DataPath(dir_, kPeerListName));
    if (list != lastList_ && callbacks_.listChanged) {
        callbacks_.listChanged();
    }
    lastList_ = list;

    const FileStamp log = StampOf(DataPath(dir_, kMessageLogName));
    if (log != lastLog_ && callbacks_.logTouched) {
        callbacks_.logTouched();
    }
    if (log != lastLog_ && callbacks_.autoView && callbacks_.autoView() && callbacks_.logChanged) {
        callbacks_.logChanged();
    }
    lastLog_ = log;  // also when not shown: a change made while autoview is off stays unshown

    if (LogNeedsRotation(log.size)) {
        RotateMessageLog(dir_);
    }
}

void FileWatcher::Run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
        }
        Pass();
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; })) {
            return;
        }
    }
}

}  // namespace zorva
