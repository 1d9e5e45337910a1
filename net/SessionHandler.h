#pragma once

// One exchange of the TCP session server: a packet, an optional body, an optional reply.

#include <cstdint>
#include <optional>
#include <string>

#include "net/Socket.h"

namespace zorva {

class NodeContext;

// Carries out the exchange on `connection`, which came from `clientAddr` (host order), and
// closes it. A connection that says nothing within the idle limit is dropped.
void SessionHandler(NodeContext& ctx, Socket connection, std::uint32_t clientAddr);

// Reads a body of `length` bytes within the body limit. Nothing when the length is refused
// or the body did not arrive whole. Memory grows with what arrives, not with what is
// announced.
std::optional<std::string> ReadBody(NodeContext& ctx, const Socket& connection,
                                    std::int32_t length);

}  // namespace zorva
