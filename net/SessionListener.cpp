#include "net/SessionListener.h"

#include "net/HandlerPool.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

void SessionListener(NodeContext& ctx, HandlerPool& pool) {
    Socket listener;
    while (!(listener = OpenTcpListener(kRequestPort, nullptr))) {
        // The port is taken; try again until it is free or the node stops.
        if (!ctx.stop.SleepFor(std::chrono::seconds(1))) {
            return;
        }
    }
    for (;;) {
        if (!pool.WaitForRoom()) {
            return;
        }
        const WaitResult w =
            WaitReadable(listener.fd(), DeadlineIn(std::chrono::hours(1)), &ctx.stop);
        if (w == WaitResult::Stopped) {
            return;
        }
        if (w != WaitResult::Ready) {
            continue;
        }
        std::uint32_t client = 0;
        Socket connection = AcceptConnection(listener, &client);
        if (connection) {
            pool.Submit(std::move(connection), client);
        } else if (!ctx.stop.SleepFor(std::chrono::milliseconds(10))) {
            return;  // accept failed (out of descriptors, say): a short breath, not a spin
        }
    }
}

}  // namespace zorva
