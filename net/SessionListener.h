#pragma once

// The thread that accepts the TCP connections of port 8888.

namespace zorva {

class HandlerPool;
class NodeContext;

// Listens with the system's usual backlog and hands each accepted connection, with its
// own client address, straight to the pool. Runs until the node stops.
void SessionListener(NodeContext& ctx, HandlerPool& pool);

}  // namespace zorva
