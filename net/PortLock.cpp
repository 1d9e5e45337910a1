#include "net/PortLock.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "net/StopSignal.h"

namespace zorva {

namespace {

std::timed_mutex& ProcessMutex(std::uint16_t port) {
    static std::mutex guard;
    static std::map<std::uint16_t, std::timed_mutex> mutexes;
    std::lock_guard lock(guard);
    return mutexes[port];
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

PortLock::PortLock(std::uint16_t port, Deadline deadline, const StopSignal* stop)
    : processLock_(ProcessMutex(port), std::defer_lock) {
    if (!processLock_.try_lock_until(deadline)) {
        return;
    }
    const std::string name = "ZorvaPortLock-" + std::to_string(port);
    for (;;) {
        name_ = BindAbstractName(name);
        if (name_ || SteadyClock::now() >= deadline || (stop != nullptr && stop->IsRaised())) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!name_) {
        processLock_.unlock();
    }
}

}  // namespace zorva
