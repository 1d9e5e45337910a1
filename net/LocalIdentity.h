#pragma once

// The node's own address, netmask and computer name, as the system reports them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

struct PeerNode;

struct InterfaceAddress {
    std::uint32_t addr = 0;  // host order
    std::uint32_t mask = 0;
};

// One IPv4 address of an interface that is up and is not loopback.
struct InterfaceEntry {
    std::string name;
    InterfaceAddress address;
};

// Every such address, in the system's order.
std::vector<InterfaceEntry> UsableInterfaces();

// The first interface that is up, is not loopback and has an IPv4 address.
std::optional<InterfaceAddress> FirstInterfaceAddress();

// The interface the user chose: `setting` is an interface name (its first IPv4 address)
// or one of the IPv4 addresses in dotted form. Nothing when no usable interface matches.
std::optional<InterfaceAddress> SelectInterface(const std::vector<InterfaceEntry>& interfaces,
                                                std::string_view setting);

// The chosen interface: $ZORVA_INTERFACE when set, else the key "interface" of Zorva.ini;
// empty when neither names one.
std::string InterfaceSetting();

// The host name when it has at most 62 characters, else empty.
std::string ComputerName();

// Fills the node's address, netmask and user name. A chosen interface (InterfaceSetting)
// that does not exist or has no IPv4 address is reported, and the first interface is
// taken instead. Without a usable interface it shows the box "Failed" / "Error" and
// leaves the addresses 0 and the user name empty.
void ReadLocalIdentity(PeerNode& node);

}  // namespace zorva
