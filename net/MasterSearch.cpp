#include "net/MasterSearch.h"

#include "net/NodeContext.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

std::uint32_t BroadcastAddress(std::uint32_t localAddr, std::uint32_t localMask) {
    return (localAddr & localMask) | ~localMask;
}

std::mutex& SearchPortMutex() {
    static std::mutex m;
    return m;
}

bool FindMaster(NodeContext& ctx) {
    return FindMaster(ctx, ctx.announcementsHeard);
}

bool FindMaster(NodeContext& ctx, std::uint64_t heardBefore) {
    PeerNode& node = ctx.node;
    std::lock_guard lock(SearchPortMutex());
    const std::uint32_t broadcast = BroadcastAddress(node.dwLocalAddr, node.dwLocalMask);
    Socket sender = OpenUdpSocket();
    SetBroadcast(sender);
    Socket receiver = OpenUdpSocket();
    BindAnyAddress(receiver, kSearchReplyPort);

    const std::string circle = node.Circle();
    const WireBytes ask =
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, circle, cmd::kMasterQ, 0));
    SendDatagram(sender, broadcast, kRequestPort, ask.data(), ask.size());

    const Deadline deadline = DeadlineIn(std::chrono::seconds(1));
    switch (WaitReadable(receiver.fd(), deadline, &ctx.stop)) {
        case WaitResult::Timeout: {
            if (!ctx.legacyElection && ctx.announcementsHeard != heardBefore) {
                return false;  // somebody announced meanwhile: no second claim
            }
            node.ClearPeers();
            const WireBytes announce = PacketToWire(
                FillPacket(node.dwLocalAddr, node.dwLocalMask, circle, cmd::kNewMaster, 0));
            SendDatagram(sender, broadcast, kRequestPort, announce.data(), announce.size());
            return false;
        }
        case WaitResult::Ready: {
            WireBytes reply{};
            std::uint32_t from = 0;
            // Only the first answer counts; the rest go with the socket.
            if (GatherDatagrams(receiver, reply.data(), reply.size(), &from,
                                DeadlineIn(std::chrono::seconds(1)),
                                &ctx.stop) == WaitResult::Ready &&
                FieldText(PacketFromWire(reply.data()).szCommand) == cmd::kIamMaster) {
                if (!ctx.legacyElection && from == node.dwLocalAddr && node.bMaster != 0) {
                    // Our own responder answered: this node became master while the
                    // search waited. Following oneself would leave the circle masterless.
                    return false;
                }
                AdoptMaster(ctx, from, /*mayBeSelf=*/false);
                return true;
            }
            return false;
        }
        default:
            return false;
    }
}

}  // namespace zorva
