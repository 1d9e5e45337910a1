#include "net/SessionListener.h"

#include "net/ConnectionGate.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

void SessionListener(NodeContext& ctx, HandlerPool& pool) {
    const GateLimits limits = LimitsForRoom(PrepareConnectionRoom(GateLimits{}.maxConnections));
    Socket listener;
    while (!(listener = OpenTcpListener(kRequestPort, nullptr))) {
        // The port is taken; try again until it is free or the node stops.
        if (!ctx.stop.SleepFor(std::chrono::seconds(1))) {
            return;
        }
    }
    RunConnectionGate(ctx, pool, listener, limits);
}

}  // namespace zorva
