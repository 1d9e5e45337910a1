/*
 * Finds the IPv4 address, netmask and name under which this node appears on the network. The
 * system's interfaces are filtered into a list, from which the environment or the settings may
 * pick one by name or by address; otherwise the first entry is taken. Addresses and masks are
 * turned into host order as they are read and stay so. The outcome goes into the PeerNode together
 * with the host name, and is the same choice that the other callers of these functions see.
 */
#include "net/LocalIdentity.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/MessageBox.h"
#include "app/Settings.h"
#include "app/TranslatableText.h"
#include "net/packet/PeerNode.h"

namespace zorva {

namespace {

// %1: the interface the settings name.
constexpr std::string_view kUnknownInterfaceText =
    ZORVA_TRANSLATE("MessageBox",
                    "The network interface \"%1\" does not exist or has no IPv4 address; the "
                    "first interface is used instead.");

}  // namespace

std::vector<InterfaceEntry> UsableInterfaces() {
    std::vector<InterfaceEntry> found;
    ifaddrs* list = nullptr;
    // A failed call leaves no list to free, and its empty result looks to the callers like a host
    // without an interface.
    if (::getifaddrs(&list) != 0) {
        return found;
    }
    for (const ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        // The null test comes first, because an interface without an address has no family to
        // read. An interface with two IPv4 addresses passes twice and gives two entries of the
        // same name.
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET ||
            (ifa->ifa_flags & IFF_UP) == 0 || (ifa->ifa_flags & IFF_LOOPBACK) != 0) {
            continue;
        }
        InterfaceEntry e;
        e.name = ifa->ifa_name != nullptr ? ifa->ifa_name : "";
        e.address.addr =
            ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_addr)->sin_addr.s_addr);
        // Without a netmask the mask stays 0, which makes the broadcast address all ones.
        if (ifa->ifa_netmask != nullptr) {
            e.address.mask =
                ntohl(reinterpret_cast<const sockaddr_in*>(ifa->ifa_netmask)->sin_addr.s_addr);
        }
        found.push_back(std::move(e));
    }
    ::freeifaddrs(list);
    return found;
}

std::optional<InterfaceAddress> FirstInterfaceAddress() {
    const std::vector<InterfaceEntry> interfaces = UsableInterfaces();
    if (interfaces.empty()) {
        return std::nullopt;
    }
    return interfaces.front().address;
}

// Names are compared before addresses. When several entries share a name, the first in the
// system's order wins.
std::optional<InterfaceAddress> SelectInterface(const std::vector<InterfaceEntry>& interfaces,
                                                std::string_view setting) {
    for (const InterfaceEntry& e : interfaces) {
        if (e.name == setting) {
            return e.address;
        }
    }
    in_addr parsed{};
    const std::string text(setting);
    // Only a complete dotted address parses, and it must be one this host has; nothing is returned
    // for any other text.
    if (::inet_pton(AF_INET, text.c_str(), &parsed) == 1) {
        const std::uint32_t wanted = ntohl(parsed.s_addr);
        for (const InterfaceEntry& e : interfaces) {
            if (e.address.addr == wanted) {
                return e.address;
            }
        }
    }
    return std::nullopt;
}

std::string InterfaceSetting() {
    // A variable that is set but empty counts as unset, so the settings file decides.
    if (const char* env = std::getenv("ZORVA_INTERFACE"); env != nullptr && *env != '\0') {
        return env;
    }
    return ReadSettingString("interface", "", 256);
}

std::string ComputerName() {
    // The zeroed array and the byte held back keep the name terminated even when it fills the
    // rest.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    const std::size_t length = std::strlen(name);
    return length <= 62 ? std::string(name, length) : std::string();
}

void ReadLocalIdentity(PeerNode& node) {
    std::optional<InterfaceAddress> found;
    if (const std::string chosen = InterfaceSetting(); !chosen.empty()) {
        found = SelectInterface(UsableInterfaces(), chosen);
        if (!found) {
            ShowMessageBox(MessageText(kUnknownInterfaceText, {chosen}),
                           ZORVA_TRANSLATE("MessageBox", "ZORVA"));
        }
    }
    if (!found) {
        found = FirstInterfaceAddress();
    }
    if (!found) {
        ShowMessageBox(ZORVA_TRANSLATE("MessageBox", "Failed"),
                       ZORVA_TRANSLATE("MessageBox", "Error"));
        return;
    }
    node.dwLocalAddr = found->addr;
    node.dwLocalMask = found->mask;
    node.SetUserName(ComputerName());
}

}  // namespace zorva
