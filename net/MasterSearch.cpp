#include "net/MasterSearch.h"

#include <algorithm>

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

namespace {

bool AnnouncedLately(const NodeContext& ctx, SteadyClock::time_point now) {
    if (ctx.announcementsHeard == 0) {
        return false;
    }
    // A search that began just after an announcement asked while the circle was still
    // choosing, so nobody answered; the responder has followed (or is about to follow)
    // the chosen master, and a claim of its own would start the choice over.
    const SteadyClock::time_point heard{SteadyClock::duration(ctx.lastAnnouncementAt.load())};
    return now - heard < std::chrono::seconds(1) + 2 * ctx.timings.electionWindow;
}

}  // namespace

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
    for (;;) {
        WireBytes reply{};
        std::uint32_t from = 0;
        // A datagram too short to be a packet is no answer: the wait goes on.
        switch (AwaitPacket(receiver, reply.data(), reply.size(), &from, deadline, &ctx.stop)) {
            case WaitResult::Timeout: {
                if (node.bMaster != 0) {
                    return false;  // it has become master meanwhile: nothing to claim
                }
                if (!ctx.legacyElection && (ctx.announcementsHeard != heardBefore ||
                                            AnnouncedLately(ctx, SteadyClock::now()))) {
                    return false;  // somebody announced meanwhile: no second claim
                }
                node.ClearPeers();
                const WireBytes announce = PacketToWire(
                    FillPacket(node.dwLocalAddr, node.dwLocalMask, circle, cmd::kNewMaster, 0));
                SendDatagram(sender, broadcast, kRequestPort, announce.data(), announce.size());
                return false;
            }
            case WaitResult::Ready: {
                // Its own responder answers when this node has just become master by its own
                // earlier announcement; a master never follows itself.
                if (from == node.dwLocalAddr && node.bMaster != 0) {
                    continue;
                }
                // Only the first other answer counts; the rest go with the socket.
                if (FieldText(PacketFromWire(reply.data()).szCommand) == cmd::kIamMaster) {
                    AdoptMaster(ctx, from, /*mayBeSelf=*/false);
                    return true;
                }
                return false;
            }
            default:
                return false;
        }
    }
}

std::vector<std::uint32_t> AskForMasters(NodeContext& ctx, std::chrono::milliseconds window) {
    PeerNode& node = ctx.node;
    std::vector<std::uint32_t> masters;
    std::lock_guard lock(SearchPortMutex());
    Socket sender = OpenUdpSocket();
    SetBroadcast(sender);
    Socket receiver = OpenUdpSocket();
    if (!receiver || !BindAnyAddress(receiver, kSearchReplyPort)) {
        return masters;
    }
    const std::uint32_t self = node.dwLocalAddr;
    const WireBytes ask =
        PacketToWire(FillPacket(self, node.dwLocalMask, node.Circle(), cmd::kMasterQ, 0));
    SendDatagram(sender, BroadcastAddress(self, node.dwLocalMask), kRequestPort, ask.data(),
                 ask.size());
    const Deadline deadline = DeadlineIn(window);
    for (;;) {
        WireBytes reply{};
        std::uint32_t from = 0;
        if (AwaitPacket(receiver, reply.data(), reply.size(), &from, deadline, &ctx.stop) !=
            WaitResult::Ready) {
            return masters;
        }
        if (from != self && FieldText(PacketFromWire(reply.data()).szCommand) == cmd::kIamMaster &&
            std::find(masters.begin(), masters.end(), from) == masters.end()) {
            masters.push_back(from);
        }
    }
}

void AnnounceSelf(NodeContext& ctx) {
    const PeerNode& node = ctx.node;
    Socket sender = OpenUdpSocket();
    SetBroadcast(sender);
    const WireBytes announce = PacketToWire(
        FillPacket(node.dwLocalAddr, node.dwLocalMask, node.Circle(), cmd::kNewMaster, 0));
    SendDatagram(sender, BroadcastAddress(node.dwLocalAddr, node.dwLocalMask), kRequestPort,
                 announce.data(), announce.size());
}

}  // namespace zorva
