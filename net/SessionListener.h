#pragma once

// The thread that accepts the TCP connections of port 8888.

namespace zorva {

class HandlerPool;
class NodeContext;

// Listens with the system's usual backlog and runs the connection gate, which gathers each
// connection's exchange and hands it whole to the pool. Runs until the node stops.
void SessionListener(NodeContext& ctx, HandlerPool& pool);

}  // namespace zorva
