#include "store/FileWatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string_view>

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

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr auto kLeastGap = std::chrono::milliseconds(10);

// Milliseconds until `deadline`, rounded up so that a wait never ends just before it.
int MillisecondsUntil(SteadyClock::time_point deadline) {
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) {
        return 0;
    }
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Reads every queued event; true when one of them concerns a data file (or events were
// lost, which may have hidden one).
bool DrainChanges(int changesFd) {
    bool relevant = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(changesFd, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return relevant;
        }
        for (ssize_t at = 0; at < n;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            // The name is NUL-padded to its length.
            const char* name = buffer + at + sizeof event;
            const std::string_view file(name, ::strnlen(name, event.len));
            if ((event.mask & IN_Q_OVERFLOW) != 0 || file == kPeerListName ||
                file == kMessageLogName) {
                relevant = true;
            }
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
}

std::filesystem::path FolderOf(const std::filesystem::path& dir) {
    return dir.empty() ? std::filesystem::path(".") : dir;
}

// Watches the folder for writes and replacements; -1 when the system refuses (the passes
// of the fallback period then do all the work).
int WatchFolder(const std::filesystem::path& dir) {
    const int fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    if (::inotify_add_watch(fd, FolderOf(dir).c_str(), IN_CLOSE_WRITE | IN_MODIFY | IN_MOVED_TO) <
        0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool FileWatcher::RemoteFileSystem(std::int64_t fsType) {
    // The magic numbers of <linux/magic.h> and of the file systems' own sources.
    constexpr std::int64_t kRemote[] = {
        0x6969,      // NFS
        0x517B,      // SMB
        0xFF534D42,  // CIFS
        0xFE534D42,  // SMB2 (ksmbd, cifs with SMB2)
        0x01021997,  // 9P (v9fs)
        0x65735546,  // FUSE (sshfs and others)
        0x00C36400,  // Ceph
        0x73757245,  // Coda
        0x5346414F,  // AFS
        0x6B414653,  // kAFS
        0x7461636F,  // OCFS2
        0x01161970,  // GFS2
        0x0BD00BD0,  // Lustre
    };
    // f_type is a signed word: a magic number with its top bit set may come negative.
    const std::int64_t type = fsType & 0xFFFFFFFF;
    for (const std::int64_t remote : kRemote) {
        if (type == remote) {
            return true;
        }
    }
    return false;
}

bool FileWatcher::ReportsChanges(const std::filesystem::path& dir) {
    const std::filesystem::path folder = FolderOf(dir);
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0 ||
        RemoteFileSystem(static_cast<std::int64_t>(fs.f_type))) {
        return false;
    }
    // A watch of its own, so that the test's event never reaches the watcher: opening the
    // folder must be reported before open() returns.
    const int probe = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (probe < 0) {
        return false;
    }
    bool reported = false;
    if (::inotify_add_watch(probe, folder.c_str(), IN_OPEN) >= 0) {
        const int opened = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (opened >= 0) {
            ::close(opened);
            pollfd p{probe, POLLIN, 0};
            reported = ::poll(&p, 1, 100) > 0;
        }
    }
    ::close(probe);
    return reported;
}

FileWatcher::FileWatcher(std::filesystem::path dir, Callbacks callbacks,
                         std::chrono::milliseconds pollPeriod,
                         std::chrono::milliseconds blindPeriod)
    : dir_(std::move(dir)),
      rotator_(dir_),
      callbacks_(std::move(callbacks)),
      pollPeriod_(pollPeriod),
      blindPeriod_(blindPeriod),
      wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

FileWatcher::~FileWatcher() {
    RequestStop();
    WaitStopped();
    if (wakeFd_ >= 0) {
        ::close(wakeFd_);
    }
}

void FileWatcher::Start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    std::uint64_t pending = 0;
    while (wakeFd_ >= 0 && ::read(wakeFd_, &pending, sizeof pending) > 0) {
        // a stop requested before this start is over
    }
    thread_ = std::thread([this] { Run(); });
}

void FileWatcher::RequestStop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    const std::uint64_t one = 1;
    if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
        // The counter is full, so the watcher has been woken already.
    }
}

bool FileWatcher::StopRequested() {
    std::lock_guard lock(mutex_);
    return stop_;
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

    // The board first: its render runs on a thread of its own and is what the user waits
    // for, while logTouched reads the new records here before the window hears of them.
    const FileStamp log = StampOf(DataPath(dir_, kMessageLogName));
    if (log != lastLog_ && callbacks_.autoView && callbacks_.autoView() && callbacks_.logChanged) {
        callbacks_.logChanged();
    }
    if (log != lastLog_ && callbacks_.logTouched) {
        callbacks_.logTouched();
    }
    lastLog_ = log;  // also when not shown: a change made while autoview is off stays unshown

    rotator_.Check(log.size);
}

bool FileWatcher::WaitForWrite(int changesFd, SteadyClock::time_point deadline) {
    for (;;) {
        const int timeout = MillisecondsUntil(deadline);
        if (timeout == 0) {
            return false;
        }
        pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {changesFd, POLLIN, 0}};
        const int n = ::poll(fds, changesFd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            std::this_thread::sleep_until(deadline);  // never a busy loop
            return false;
        }
        if (n == 0 || (fds[0].revents & POLLIN) != 0) {
            return false;  // the period is over, or a stop was requested
        }
        if (DrainChanges(changesFd)) {
            return true;
        }
        // Only other files changed (the board page, the settings): wait on.
    }
}

void FileWatcher::Run() {
    const int changes = WatchFolder(dir_);
    const std::chrono::milliseconds period =
        changes >= 0 && ReportsChanges(dir_) ? pollPeriod_ : blindPeriod_;
    while (!StopRequested()) {
        Pass();
        const SteadyClock::time_point passed = SteadyClock::now();
        if (!WaitForWrite(changes, passed + period)) {
            continue;
        }
        // A data file was written: the next pass comes at once, but not sooner than the
        // least gap after this one, and takes every write made meanwhile along.
        pollfd stop{wakeFd_, POLLIN, 0};
        if (const int wait = MillisecondsUntil(passed + kLeastGap); wait > 0) {
            ::poll(&stop, 1, wait);
        }
        DrainChanges(changes);
    }
    if (changes >= 0) {
        ::close(changes);
    }
}

}  // namespace zorva
