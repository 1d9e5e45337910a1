#pragma once

// Serialises the use of one fixed reply port. Probes bind UDP 8889 for the length of one
// probe; another probe at the same time, in this process or in another one on the same
// host (say `zorva send` beside a running node), would take its answer. The lock is a
// mutex within the process and, between processes, an abstract Unix-domain socket name
// that only one process can hold at a time; the system drops it when the holder ends.

#include <cstdint>
#include <mutex>

#include "net/Socket.h"

namespace zorva {

class StopSignal;

class PortLock {
  public:
    // Waits for the lock until `deadline` or the stop; see held().
    PortLock(std::uint16_t port, Deadline deadline, const StopSignal* stop);
    ~PortLock() = default;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool held() const { return name_.valid(); }

  private:
    std::unique_lock<std::timed_mutex> processLock_;
    Socket name_;
};

}  // namespace zorva
