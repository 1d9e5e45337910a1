#include "net/LocalIdentity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "app/MessageBox.h"
#include "net/packet/PeerNode.h"

namespace zorva {

std::optional<InterfaceAddress> FirstInterfaceAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<InterfaceAddress> found;
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET ||
            (ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        InterfaceAddress a;
        a.addr = ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr);
        if (ifa->ifa_netmask != nullptr) {
            a.mask = ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr);
        }
        found = a;
        break;
    }
    ::freeifaddrs(list);
    return found;
}

std::string ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    const std::size_t length = std::strlen(name);
    return length <= 62 ? std::string(name, length) : std::string();
}

void ReadLocalIdentity(PeerNode& node) {
    const std::optional<InterfaceAddress> found = FirstInterfaceAddress();
    if (!found) {
        ShowMessageBox("Failed", "Error");
        return;
    }
    node.dwLocalAddr = found->addr;
    node.dwLocalMask = found->mask;
    node.SetUserName(ComputerName());
}

}  // namespace zorva
