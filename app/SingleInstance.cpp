/*
 * Uses a bound abstract socket as a lock: the bind fails while the name is taken, and closing the
 * descriptor gives the name up.
 */
#include "app/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace zorva {

SingleInstanceGuard::~SingleInstanceGuard() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SingleInstanceGuard::Acquire() {
    if (fd_ >= 0) {
        return true;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero, which marks the name as abstract. The length then
    // covers just that byte and the 16 of the name, as further zeros would count as part of it.
    std::memcpy(sa.sun_path + 1, kSingleInstanceName.data(), kSingleInstanceName.size());
    const auto length =
        static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + kSingleInstanceName.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), length) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    return true;
}

}  // namespace zorva
