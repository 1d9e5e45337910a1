/*
 * Carries one stop request two ways: a flag with a condition variable for sleepers, and an eventfd
 * for waits on descriptors.
 */
#include "net/StopSignal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace zorva {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StopSignal::~StopSignal() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void StopSignal::Raise() {
    {
        // Without the lock, a sleeper that had just tested the flag could miss the notify and
        // sleep on.
        std::lock_guard lock(mutex_);
        raised_ = true;
    }
    wake_.notify_all();
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        // Nobody reads the counter, so the descriptor stays readable from now on.
        [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

bool StopSignal::SleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    // The flag is tested once more at the deadline, so a raise by then still gives false.
    return !wake_.wait_until(lock, deadline, [this] { return raised_.load(); });
}

}  // namespace zorva
