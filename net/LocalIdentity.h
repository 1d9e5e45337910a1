#pragma once

// The node's own address, netmask and computer name, as the system reports them.

#include <cstdint>
#include <optional>
#include <string>

namespace zorva {

struct PeerNode;

struct InterfaceAddress {
    std::uint32_t addr = 0;  // host order
    std::uint32_t mask = 0;
};

// The first interface that is up, is not loopback and has an IPv4 address.
std::optional<InterfaceAddress> FirstInterfaceAddress();

// The host name when it has at most 62 characters, else empty.
std::string ComputerName();

// Fills the node's address, netmask and user name. Without a usable interface it shows the
// box "Failed" / "Error" and leaves the addresses 0 and the user name empty.
void ReadLocalIdentity(PeerNode& node);

}  // namespace zorva
