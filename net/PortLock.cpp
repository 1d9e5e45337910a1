#include "net/PortLock.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "net/StopSignal.h"

namespace zorva {

namespace {

constexpr auto kPollStep = std::chrono::milliseconds(5);
constexpr auto kPauseBetweenTurns = std::chrono::milliseconds(15);

// First come, first served among the threads of this process.
class TicketQueue {
  public:
    bool Enter(Deadline deadline, const StopSignal* stop) {
        std::unique_lock lock(mutex_);
        const std::uint64_t mine = next_++;
        for (;;) {
            if (serving_ == mine) {
                return true;
            }
            const bool stopped = stop != nullptr && stop->IsRaised();
            if (stopped || SteadyClock::now() >= deadline) {
                abandoned_.insert(mine);
                return false;
            }
            // Short waits, so that a raised stop is seen without a notification.
            changed_.wait_until(lock, std::min(deadline, SteadyClock::now() + kPollStep * 4));
        }
    }

    // `wanted`: another process asked for the name during the turn that ends.
    void Leave(bool wanted) {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
            while (abandoned_.erase(serving_) != 0) {
                ++serving_;
            }
            lastLeft_ = SteadyClock::now();
            lastWanted_ = wanted;
        }
        changed_.notify_all();
    }

    // When the last turn ended, if another process wanted the name meanwhile.
    std::optional<SteadyClock::time_point> LastLeftWanted() {
        std::lock_guard lock(mutex_);
        return lastWanted_ ? std::optional(lastLeft_) : std::nullopt;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> abandoned_;
    SteadyClock::time_point lastLeft_{};
    bool lastWanted_ = false;
};

TicketQueue& QueueOf(std::uint16_t port) {
    static std::mutex guard;
    static std::map<std::uint16_t, TicketQueue> queues;
    std::lock_guard lock(guard);
    return queues[port];
}

sockaddr_un AbstractAddress(const std::string& name, socklen_t* length) {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // An abstract name: a leading NUL, then the name, not NUL-terminated.
    std::memcpy(sa.sun_path + 1, name.data(), name.size());
    *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return sa;
}

// Holds the name. It also listens, so that a process waiting for the name can say so by
// connecting (see Knock).
Socket BindAbstractName(const std::string& name) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        return s;
    }
    socklen_t length = 0;
    const sockaddr_un sa = AbstractAddress(name, &length);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
        return Socket();
    }
    ::listen(s.fd(), 16);
    return s;
}

// A connection to the holder of the name: the holder learns that another process waits,
// and the connection ends the moment the holder lets go. Invalid when the holder does not
// listen (or has just let go).
Socket Knock(const std::string& name) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s) {
        return s;
    }
    socklen_t length = 0;
    const sockaddr_un sa = AbstractAddress(name, &length);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
        return Socket();
    }
    return s;
}

}  // namespace

PortLock::PortLock(std::uint16_t port, Deadline deadline, const StopSignal* stop) : port_(port) {
    TicketQueue& queue = QueueOf(port);
    if (!queue.Enter(deadline, stop)) {
        return;
    }
    processTurn_ = true;
    // Another process asked for the name during this process's last turn: give it the
    // time to take the name before this process takes it again. Without one, turns follow
    // each other at once.
    if (const auto left = queue.LastLeftWanted()) {
        const auto pauseEnds = *left + kPauseBetweenTurns;
        if (SteadyClock::now() < pauseEnds) {
            std::this_thread::sleep_until(pauseEnds);
        }
    }
    const std::string name = "ZorvaPortLock-" + std::to_string(port);
    Socket knock;
    for (;;) {
        name_ = BindAbstractName(name);
        if (name_ || SteadyClock::now() >= deadline || (stop != nullptr && stop->IsRaised())) {
            break;
        }
        if (!knock) {
            knock = Knock(name);
        }
        // Until the holder lets go (the knock ends) or a poll step has passed.
        pollfd p{knock.fd(), POLLIN, 0};
        if (::poll(&p, knock ? 1 : 0, static_cast<int>(kPollStep.count())) > 0) {
            knock.Close();
        }
    }
}

PortLock::~PortLock() {
    bool wanted = false;
    if (name_) {
        pollfd p{name_.fd(), POLLIN, 0};
        wanted = ::poll(&p, 1, 0) > 0;  // a knock is waiting to be accepted
    }
    name_.Close();
    if (processTurn_) {
        QueueOf(port_).Leave(wanted);
    }
}

}  // namespace zorva
