/*
 * Reads file events from one non-blocking inotify descriptor: the constructor opens it, Watch adds
 * folders to it, and Wait polls once and then drains what is queued into a list.
 */
#include "bench/netbench/FolderEvents.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <stdexcept>

namespace zorva::bench {

FolderEvents::FolderEvents() : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ < 0) {
        throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
    }
}

FolderEvents::~FolderEvents() {
    ::close(fd_);
}

int FolderEvents::Watch(const std::filesystem::path& dir, std::uint32_t mask) {
    const int wd = ::inotify_add_watch(fd_, dir.c_str(), mask);
    if (wd < 0) {
        throw std::runtime_error("inotify watch of " + dir.string() + ": " + std::strerror(errno));
    }
    return wd;
}

std::vector<FolderEvents::Event> FolderEvents::Wait(std::chrono::milliseconds limit) {
    std::vector<Event> events;
    pollfd p{fd_, POLLIN, 0};
    // poll takes an int and waits without end on a negative one, so the limit is held between 0
    // and INT_MAX.
    const auto ms = limit.count() < 0 ? 0 : limit.count() > INT_MAX ? INT_MAX : limit.count();
    if (::poll(&p, 1, static_cast<int>(ms)) <= 0) {
        return events;
    }
    // One stamp for the whole batch, taken before reading, so parsing does not delay it.
    const Clock::time_point at = Clock::now();
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Once the queue is empty the non-blocking read fails, which ends the loop.
        if (n <= 0) {
            break;
        }
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + off);
            Event event;
            event.at = at;
            event.watch = e->wd;
            event.mask = e->mask;
            if (e->len > 0) {
                event.name = e->name;
            }
            events.push_back(std::move(event));
            // Records vary in length: len counts the name with its NUL padding, 0 without a name.
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return events;
}

}  // namespace zorva::bench
