#include "net/UdpResponder.h"

#include <cstring>

#include "net/ClientOps.h"
#include "net/Election.h"
#include "net/NodeContext.h"
#include "net/RoutedCircle.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

// `out`: the responder's socket for answers, kept open (a socket made for every answer
// cost a probe's answer as much as sending it).
void Answer(const NodeContext& ctx, const Socket& out, std::string_view command, std::uint32_t to,
            std::uint16_t port) {
    const PeerNode& node = ctx.node;
    const WireBytes wire =
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, node.Circle(), command, 0));
    if (out) {
        SendDatagram(out, to, port, wire.data(), wire.size());
    } else {
        SendDatagram(OpenUdpSocket(), to, port, wire.data(), wire.size());  // none could be made
    }
}

void FollowAnnouncer(NodeContext& ctx, std::uint32_t announcer) {
    if (announcer == ctx.node.dwLocalAddr) {
        ctx.pusher.ExpectJoinBurst();  // everybody who heard it joins now
    }
    AdoptMaster(ctx, announcer, /*mayBeSelf=*/true);
    ctx.node.SetState(kStateInNet);
    JoinMaster(ctx);
}

Socket BindRequestPort(NodeContext& ctx) {
    for (;;) {
        Socket s = OpenUdpSocket();
        if (s && BindAnyAddress(s, kRequestPort)) {
            return s;
        }
        // Somebody else holds the port; try again until it is free or the node stops.
        if (!ctx.stop.SleepFor(std::chrono::seconds(1))) {
            return Socket();
        }
    }
}

}  // namespace

bool IsOwnHostSource(std::uint32_t source, std::uint32_t localAddr) {
    return (source >> 24) == 127 || source == localAddr;
}

namespace {

// Carries out one request; false when it was a "quit" to obey.
// `to`: the address the request was sent to (0 when unknown).
bool HandleRequest(NodeContext& ctx, const Socket& out, AnnouncementWindow& window,
                   const WirePacket& packet, std::uint32_t from, std::uint32_t to) {
    PeerNode& node = ctx.node;
    const std::string circle = node.Circle();
    if (std::strncmp(packet.szCircle, circle.c_str(), kPacketTextMax) != 0) {
        return true;  // another circle: no answer
    }
    const std::string_view command = FieldText(packet.szCommand);
    if (command == cmd::kMasterQ) {
        // While announcements are being gathered this master may be about to follow
        // another one; the asker heard the same broadcast and follows the chosen one.
        if (node.bMaster != 0 && (ctx.legacyElection || !window.IsOpen())) {
            Answer(ctx, out, cmd::kIamMaster, from, kSearchReplyPort);
        } else if (const auto master = MasterToPointTo(ctx, from, to)) {
            AnswerWithMaster(ctx, *master, from);  // a circle across a router
        }
    } else if (command == cmd::kNewMaster) {
        if (PassesOverAnnouncement(ctx, from)) {
            return true;
        }
        ctx.lastAnnouncementAt = SteadyClock::now().time_since_epoch().count();
        ++ctx.announcementsHeard;
        if (ctx.legacyElection) {
            FollowAnnouncer(ctx, from);
        } else {
            window.Add(from, SteadyClock::now());
        }
    } else if (command == cmd::kIsPeerQ || command == cmd::kIsMasterQ) {
        Answer(ctx, out, cmd::kYesIam, from, kProbeReplyPort);
    } else if (command == cmd::kQuit) {
        // Nothing in the circle sends it; from another host it would silence the node.
        return !IsOwnHostSource(from, node.dwLocalAddr);
    }
    return true;
}

}  // namespace

int UdpResponder(NodeContext& ctx) {
    Socket socket = BindRequestPort(ctx);
    if (!socket) {
        return 0;
    }
    EnableDestinationInfo(socket);
    // Answers go from a port of their own, as the asker expects them from any port.
    const Socket answers = OpenUdpSocket();
    AnnouncementWindow window(ctx.timings.electionWindow);
    for (;;) {
        const Deadline deadline =
            window.IsOpen() ? window.ClosesAt() : DeadlineIn(std::chrono::hours(1));
        const WaitResult w = WaitReadable(socket.fd(), deadline, &ctx.stop);
        if (w == WaitResult::Stopped) {
            return 0;
        }
        // An error condition is cleared by the receive that reports it.
        if (w == WaitResult::Ready || w == WaitResult::Error) {
            WireBytes buffer{};
            std::uint32_t from = 0;
            std::uint32_t to = 0;
            if (ReceivePacket(socket, buffer.data(), buffer.size(), &from, &to) &&
                !HandleRequest(ctx, answers, window, PacketFromWire(buffer.data()), from, to)) {
                return 0;
            }
        }
        if (const auto chosen = window.TakeIfDue(SteadyClock::now())) {
            FollowAnnouncer(ctx, *chosen);
        }
    }
}

}  // namespace zorva
