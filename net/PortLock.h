#pragma once

// Serialises the use of one fixed reply port. Probes bind UDP 8889 for the length of one
// probe; another probe at the same time, in this process or in another one on the same
// host (say `zorva send` beside a running node), would take its answer. Within the process
// the lock is first come, first served, so a send never starves behind a long sweep.
// Between processes it is an abstract Unix-domain socket name that only one process can
// hold at a time and that the system drops when the holder ends. A process that waits for
// the name connects to it, which tells the holder; a holder that was told so leaves a
// short pause before its process takes the name again, so that the other process gets its
// turn. Turns that nobody else waits for follow each other at once.

#include <cstdint>

#include "net/Socket.h"

namespace zorva {

class StopSignal;

class PortLock {
  public:
    // Waits for the lock until `deadline` or the stop; see held().
    PortLock(std::uint16_t port, Deadline deadline, const StopSignal* stop);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool held() const { return name_.valid(); }

  private:
    std::uint16_t port_;
    bool processTurn_ = false;
    Socket name_;
};

}  // namespace zorva
