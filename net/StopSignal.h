#pragma once

// A one-way stop request shared by the node's threads. Raising it wakes every sleep on it
// at once and makes every socket wait that watches it (through its descriptor) return.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zorva {

class StopSignal {
  public:
    using Clock = std::chrono::steady_clock;

    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    bool IsRaised() const { return raised_.load(); }

    // A descriptor that becomes readable, and stays so, once the signal is raised.
    int Fd() const { return fd_; }

    // Sleeps until `deadline`; false when the signal was raised first (or already).
    bool SleepUntil(Clock::time_point deadline);
    bool SleepFor(Clock::duration duration) { return SleepUntil(Clock::now() + duration); }

  private:
    std::atomic<bool> raised_{false};
    int fd_ = -1;
    std::mutex mutex_;
    std::condition_variable wake_;
};

}  // namespace zorva
