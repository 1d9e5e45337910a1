#pragma once

// The thread that turns changes of the data files into screen updates. It looks at
// iplist.txt and message.txt in passes: a changed list calls listChanged; a changed log
// calls logChanged when autoView() is on (a change seen while it is off is not shown
// later), then logTouched; a log that has reached its size limit is rotated (LogRotator: a
// failing rotation is told once and tried again after growing pauses). The callbacks run on
// the watcher's thread and must not block on the window's thread (the window posts them on).
//
// A pass comes at once when the system reports a write to one of the two files (inotify on
// the folder), but never sooner than 10 ms after the previous pass, so that a burst of
// writes costs one pass. Besides, a pass comes once a second as a fallback (for changes
// that report nothing, such as a time set by hand), and every 100 ms where the folder
// reports no changes: inotify refused, or a file system that other machines write to
// behind the kernel's back (NFS, SMB, FUSE ...).
//
// A file counts as changed when its last-write time (nanoseconds) differs from the one
// seen on the previous pass, or when, at the same time value, its size or its identity
// (the file was replaced) differs: file times may be coarser than two quick writes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "store/LogRotation.h"

namespace zorva {

class FileWatcher {
  public:
    struct Callbacks {
        std::function<void()> listChanged;
        std::function<bool()> autoView;
        std::function<void()> logChanged;
        // Every change of the log, shown or not (the window counts unread messages).
        std::function<void()> logTouched;
    };

    // What the watcher compares between passes; all zero for a missing file.
    struct FileStamp {
        std::int64_t mtimeNs = 0;
        std::uint64_t size = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileStamp&) const = default;
    };
    static FileStamp StampOf(const std::filesystem::path& file);

    // The passes without a reported write: `pollPeriod` where the folder reports its
    // changes, `blindPeriod` where it does not (tests use others).
    FileWatcher(std::filesystem::path dir, Callbacks callbacks,
                std::chrono::milliseconds pollPeriod = std::chrono::seconds(1),
                std::chrono::milliseconds blindPeriod = std::chrono::milliseconds(100));
    ~FileWatcher();  // RequestStop and WaitStopped
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    void Start();
    void RequestStop();  // noticed at once, or after the pass under way
    void WaitStopped();

    // One pass, as the thread makes it (for callers that drive the watcher themselves).
    void Pass();

    // Whether writes to files of `dir` by this machine and by others all reach inotify:
    // the folder can be watched, a watch reports an access made just now, and its file
    // system is not one that other machines change (`RemoteFileSystem`).
    static bool ReportsChanges(const std::filesystem::path& dir);
    // Whether a file system of this type (statfs f_type) may change without the local
    // kernel knowing: network and cluster file systems, and FUSE.
    static bool RemoteFileSystem(std::int64_t fsType);

  private:
    void Run();

    std::filesystem::path dir_;
    LogRotator rotator_;
    Callbacks callbacks_;
    std::chrono::milliseconds pollPeriod_;
    std::chrono::milliseconds blindPeriod_;
    FileStamp lastList_;
    FileStamp lastLog_;
    // Waits until `deadline` for a write to one of the data files: true when one came.
    bool WaitForWrite(int changesFd, std::chrono::steady_clock::time_point deadline);
    bool StopRequested();

    std::mutex mutex_;
    bool stop_ = false;
    int wakeFd_ = -1;  // readable once a stop is requested
    std::thread thread_;
};

}  // namespace zorva
