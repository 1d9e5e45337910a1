#include "net/PortLock.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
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

    void Leave() {
        {
            std::lock_guard lock(mutex_);
            ++serving_;
            while (abandoned_.erase(serving_) != 0) {
                ++serving_;
            }
            lastLeft_ = SteadyClock::now();
        }
        changed_.notify_all();
    }

    SteadyClock::time_point LastLeft() {
        std::lock_guard lock(mutex_);
        return lastLeft_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t next_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> abandoned_;
    SteadyClock::time_point lastLeft_{};
};

TicketQueue& QueueOf(std::uint16_t port) {
    static std::mutex guard;
    static std::map<std::uint16_t, TicketQueue> queues;
    std::lock_guard lock(guard);
    return queues[port];
}

Socket BindAbstractName(const std::string& name) {
    Socket s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        return s;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // An abstract name: a leading NUL, then the name, not NUL-terminated.
    std::memcpy(sa.sun_path + 1, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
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
    const auto pauseEnds = queue.LastLeft() + kPauseBetweenTurns;
    if (SteadyClock::now() < pauseEnds) {
        std::this_thread::sleep_until(pauseEnds);
    }
    const std::string name = "ZorvaPortLock-" + std::to_string(port);
    for (;;) {
        name_ = BindAbstractName(name);
        if (name_ || SteadyClock::now() >= deadline || (stop != nullptr && stop->IsRaised())) {
            break;
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

PortLock::~PortLock() {
    name_.Close();
    if (processTurn_) {
        QueueOf(port_).Leave();
    }
}

}  // namespace zorva
