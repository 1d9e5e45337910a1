#include "net/Probe.h"

#include <utility>

#include "net/NodeContext.h"
#include "net/PortLock.h"
#include "net/RoutedCircle.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

// Sends `command` to `dest`:8888 and waits on `replyPort` for `answer`; the packet that
// came, with its source, into `got` when given.
int AskAndWait(NodeContext& ctx, std::string_view command, std::string_view answer,
               std::uint32_t dest, std::uint16_t replyPort, int timeoutSeconds,
               std::pair<WirePacket, std::uint32_t>* got = nullptr) {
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
    if (got != nullptr) {
        *got = {packet, from};
    }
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
    PortLock lock(kSearchReplyPort, DeadlineIn(std::chrono::seconds(10)), &ctx.stop);
    if (!lock.held()) {
        return kProbeNoAnswer;
    }
    std::pair<WirePacket, std::uint32_t> got{};
    const int result = AskAndWait(ctx, cmd::kMasterQ, cmd::kIamMaster, dest, kSearchReplyPort,
                                  timeoutSeconds, &got);
    if (result == kProbeAnswered) {
        // A master that now follows one on another segment points to it (RoutedCircle.h):
        // it is no longer master, and the search that follows asks the one it names.
        const std::uint32_t named = MasterNamedByAnswer(got.second, got.first);
        if (named != got.second) {
            ctx.routed.NotePointedMaster(named);
            return kProbeNoAnswer;
        }
    }
    return result;
}

}  // namespace zorva
