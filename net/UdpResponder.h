#pragma once

// The thread that answers the circle's UDP requests on port 8888.

#include <cstdint>

namespace zorva {

class NodeContext;

// Runs until the node stops or a "quit" from this host arrives; returns 0.
int UdpResponder(NodeContext& ctx);

// "quit" is obeyed only from this host: its own address or loopback.
bool IsOwnHostSource(std::uint32_t source, std::uint32_t localAddr);

}  // namespace zorva
