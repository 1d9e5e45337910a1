#include "net/Probe.h"

#include "net/MasterSearch.h"
#include "net/NodeContext.h"
#include "net/PortLock.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

// Sends `command` to `dest`:8888 and waits on `replyPort` for `answer`.
int AskAndWait(NodeContext& ctx, std::string_view command, std::string_view answer,
               std::uint32_t dest, std::uint16_t replyPort, int timeoutSeconds) {
    const PeerNode& node = ctx.node;
    Socket sender = OpenUdpSocket();
    Socket receiver = OpenUdpSocket();
    if (!receiver || !BindAnyAddress(receiver, replyPort)) {
        return kProbeNoAnswer;
    }
    const WireBytes wire =
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, node.Circle(), command, 0));
    SendDatagram(sender, dest, kRequestPort, wire.data(), wire.size());

    const Deadline deadline = DeadlineIn(std::chrono::seconds(timeoutSeconds));
    WireBytes reply{};
    std::uint32_t from = 0;
    switch (AwaitPacket(receiver, reply.data(), reply.size(), &from, deadline, &ctx.stop)) {
        case WaitResult::Ready:
            break;
        case WaitResult::Error:
            return kProbeSocketError;
        case WaitResult::Closed:
            return kProbeNotReadable;
        default:
            return kProbeNoAnswer;
    }
    const WirePacket packet = PacketFromWire(reply.data());
    return FieldText(packet.szCommand) == answer ? kProbeAnswered : kProbeNoAnswer;
}

}  // namespace

int ProbeNode(NodeContext& ctx, std::string_view command, std::uint32_t dest, int timeoutSeconds) {
    const std::string_view sent = command == cmd::kIsPeerQ ? cmd::kIsPeerQ : cmd::kIsMasterQ;
    // Waiting for the port counts against the probe's own limit only loosely: another
    // probe holds it for at most its own few seconds.
    PortLock lock(kProbeReplyPort, DeadlineIn(std::chrono::seconds(10)), &ctx.stop);
    if (!lock.held()) {
        return kProbeNoAnswer;
    }
    return AskAndWait(ctx, sent, cmd::kYesIam, dest, kProbeReplyPort, timeoutSeconds);
}

int ProbeMaster(NodeContext& ctx, std::uint32_t dest, int timeoutSeconds) {
    std::lock_guard lock(SearchPortMutex());
    return AskAndWait(ctx, cmd::kMasterQ, cmd::kIamMaster, dest, kSearchReplyPort, timeoutSeconds);
}

}  // namespace zorva
