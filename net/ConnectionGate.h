#pragma once

// The front of the session server. One thread accepts the connections of port 8888 and
// gathers each one's packet and body as the bytes come, for all connections at once, so a
// connection that says nothing, or stops in the middle of its body, costs a descriptor
// and the bytes it sent, never a handler thread. Each exchange whose packet and body are
// in (or whose body failed: cut short or too slow) goes to the handler pool whole.
//
// The same limits apply as when a handler waited for the bytes itself: the packet must
// begin within the idle limit and be complete one idle limit later; a body must be whole
// within the body limit. A body's last byte is looked at but left in the connection for
// the handler (see CarryOutExchange).

#include <cstddef>

namespace zorva {

class HandlerPool;
class NodeContext;
class Socket;

struct GateLimits {
    // Connections accepted and not yet done: gathering, queued or being carried out. At
    // this number the gate stops accepting and the system's backlog holds the rest.
    std::size_t maxConnections = 4096;
    // Bodies longer than 8 KiB reserve their announced length against this budget before
    // they are read (until their exchange is done); one that does not fit waits unread in
    // the system's buffers, its body limit running. Short bodies are read at once. So the
    // bodies held stay below this budget plus 8 KiB per connection.
    std::size_t maxBufferedBytes = 64 * 1024 * 1024;
    // One source address's share of both, so that one host cannot take the server from
    // the others: a connection beyond its share is refused at once (reset), a long body
    // beyond it waits, without holding up the bodies of other hosts. A body always fits a
    // share that holds nothing else.
    std::size_t maxConnectionsPerSource = 256;
    std::size_t maxBufferedBytesPerSource = 16 * 1024 * 1024;
};

// Raises the soft limit of open descriptors towards the hard one (at most 65536) and
// returns how many connections the gate may hold: `wanted`, or fewer when the limit is
// lower, with room left for the node's other descriptors.
std::size_t PrepareConnectionRoom(std::size_t wanted);

// The limits for a gate that may hold `connections`: one source may hold a sixteenth of
// them (at least 64, at most all).
GateLimits LimitsForRoom(std::size_t connections);

// Runs until the node stops. `listener` is a listening, non-blocking socket.
void RunConnectionGate(NodeContext& ctx, HandlerPool& pool, const Socket& listener,
                       GateLimits limits);

}  // namespace zorva
