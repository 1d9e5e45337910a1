#include "net/MasterSearch.h"

#include <algorithm>

#include "net/NodeContext.h"
#include "net/PortLock.h"
#include "net/RoutedCircle.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

std::uint32_t BroadcastAddress(std::uint32_t localAddr, std::uint32_t localMask) {
    return (localAddr & localMask) | ~localMask;
}

namespace {

// Another program on this host (say `zorva doctor`) may wait for answers on the port
// too; the lock takes turns with it as with the other threads of this node.
Deadline SearchPortWait() {
    return DeadlineIn(std::chrono::seconds(10));
}

// The master an answer from `from` names: a contact asked by unicast may point to the
// master of its circle (see RoutedCircle.h); an answer to the broadcast names its sender.
std::uint32_t AnsweredMaster(NodeContext& ctx, std::uint32_t from, const WirePacket& answer,
                             const std::vector<std::uint32_t>& contacts) {
    if (std::find(contacts.begin(), contacts.end(), from) == contacts.end()) {
        return from;
    }
    const std::uint32_t master = MasterNamedByAnswer(from, answer);
    if (!OnOwnSegment(master, ctx.node.dwLocalAddr, ctx.node.dwLocalMask)) {
        ctx.routed.NotePointedMaster(master);
    }
    return master;
}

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
    PortLock lock(kSearchReplyPort, SearchPortWait(), &ctx.stop);
    if (!lock.held()) {
        return false;  // no answer could be heard: claiming the circle would be a guess
    }
    const std::uint32_t broadcast = BroadcastAddress(node.dwLocalAddr, node.dwLocalMask);
    Socket sender = OpenUdpSocket();
    SetBroadcast(sender);
    Socket receiver = OpenUdpSocket();
    if (!receiver || !BindAnyAddress(receiver, kSearchReplyPort)) {
        return false;  // answers could not be heard: silence would prove nothing
    }

    const std::string circle = node.Circle();
    const WireBytes ask =
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, circle, cmd::kMasterQ, 0));
    SendDatagram(sender, broadcast, kRequestPort, ask.data(), ask.size());
    const std::vector<std::uint32_t> contacts = RoutedContacts(ctx);
    SendToEach(sender, contacts, ask);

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
                SendToEach(sender, contacts, announce);
                return false;
            }
            case WaitResult::Ready: {
                // Its own responder answers when this node has just become master by its own
                // earlier announcement; a master never follows itself.
                if (from == node.dwLocalAddr && node.bMaster != 0) {
                    continue;
                }
                // Only the first other answer counts; the rest go with the socket.
                const WirePacket answer = PacketFromWire(reply.data());
                if (FieldText(answer.szCommand) != cmd::kIamMaster) {
                    return false;
                }
                const std::uint32_t master = AnsweredMaster(ctx, from, answer, contacts);
                // A contact that points back to this node, or to the master that this search
                // replaces, tells nothing new; wait for the others.
                if (master != from && (master == node.dwLocalAddr || master == node.dwMasterAddr)) {
                    continue;
                }
                AdoptMaster(ctx, master, /*mayBeSelf=*/false);
                return true;
            }
            default:
                return false;
        }
    }
}

std::vector<std::uint32_t> AskForMasters(NodeContext& ctx, std::chrono::milliseconds window) {
    PeerNode& node = ctx.node;
    std::vector<std::uint32_t> masters;
    PortLock lock(kSearchReplyPort, SearchPortWait(), &ctx.stop);
    if (!lock.held()) {
        return masters;
    }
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
    const std::vector<std::uint32_t> contacts = RoutedContacts(ctx);
    SendToEach(sender, contacts, ask);
    const Deadline deadline = DeadlineIn(window);
    for (;;) {
        WireBytes reply{};
        std::uint32_t from = 0;
        if (AwaitPacket(receiver, reply.data(), reply.size(), &from, deadline, &ctx.stop) !=
            WaitResult::Ready) {
            return masters;
        }
        const WirePacket answer = PacketFromWire(reply.data());
        if (FieldText(answer.szCommand) != cmd::kIamMaster) {
            continue;
        }
        const std::uint32_t master = AnsweredMaster(ctx, from, answer, contacts);
        if (master != self && std::find(masters.begin(), masters.end(), master) == masters.end()) {
            masters.push_back(master);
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
    SendToEach(sender, RoutedContacts(ctx), announce);
}

}  // namespace zorva
