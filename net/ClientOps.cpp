#include "net/ClientOps.h"

#include <algorithm>

#include "app/MessageBox.h"
#include "net/NodeContext.h"
#include "net/Probe.h"
#include "net/Socket.h"
#include "net/WireText.h"
#include "net/packet/WirePacket.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

// The circle name as `to` reads it.
std::string CircleFor(const NodeContext& ctx, std::uint32_t to) {
    return TextToPeer(ctx, to, ctx.node.Circle(), kPacketTextMax);
}

// One packet and `body` followed by its NUL.
std::string BuildMessage(const NodeContext& ctx, std::string_view circle, std::string_view command,
                         std::string_view body) {
    const PeerNode& node = ctx.node;
    const WireBytes head =
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, circle, command,
                                static_cast<std::int32_t>(body.size() + 1)));
    std::string message(reinterpret_cast<const char*>(head.data()), head.size());
    message.append(body);
    message.push_back('\0');
    return message;
}

// Connects and sends within the limits. With `confirm`, also waits for the receiver to
// close the connection after its work: a receiver that refuses the message, or dies before
// it has logged it, resets the connection instead, and one that has not closed within the
// limit may never log it; only an orderly close counts as delivered.
bool Deliver(NodeContext& ctx, std::uint32_t to, std::string_view bytes, bool confirm) {
    const Socket s = ConnectTcp(to, kRequestPort, DeadlineIn(ctx.timings.connectLimit), &ctx.stop);
    const Deadline deadline = DeadlineIn(ctx.timings.sendLimit);
    if (!s || !SendAll(s, bytes, deadline, &ctx.stop)) {
        return false;
    }
    return !confirm || FinishAndAwaitClose(s, deadline, &ctx.stop) == PeerEnd::Closed;
}

}  // namespace

void RejoinMaster(NodeContext& ctx) {
    if (ctx.rejoinMaster) {
        ctx.rejoinMaster(ctx);
        return;
    }
    ctx.node.SetState(kStateInNet);
    JoinMaster(ctx);
}

void JoinMaster(NodeContext& ctx) {
    PeerNode& node = ctx.node;
    const std::uint32_t master = node.dwMasterAddr;
    const Socket s =
        ConnectTcp(master, kRequestPort, DeadlineIn(ctx.timings.connectLimit), &ctx.stop);
    if (!s || node.State() != kStateInNet) {
        return;
    }
    const std::string message = NameMessage(
        ctx, master,
        PacketToWire(FillPacket(node.dwLocalAddr, node.dwLocalMask, CircleFor(ctx, master),
                                cmd::kInNet, static_cast<std::int32_t>(kUserNameField))));
    if (!SendAll(s, message, DeadlineIn(ctx.timings.sendLimit), &ctx.stop)) {
        return;
    }
    char reply[kWirePacketSize];
    ReceiveSome(s, reply, sizeof reply, DeadlineIn(ctx.timings.replyLimit), &ctx.stop);
}

std::string BuildListMessage(const NodeContext& ctx, std::string_view listText) {
    return BuildMessage(ctx, ctx.node.Circle(), cmd::kNewList, listText);
}

std::string BuildListMessageFor(const NodeContext& ctx, const PeerTable& peers, std::uint32_t to) {
    return BuildMessage(ctx, CircleFor(ctx, to), cmd::kNewList, ListTextFor(ctx, peers, to));
}

void PushPeerList(NodeContext& ctx) {
    ctx.pusher.Request();
}

void PushPeerListAlsoTo(NodeContext& ctx, const std::vector<std::uint32_t>& dropped) {
    ctx.pusher.RequestAlsoTo(dropped);
}

int SendTextMessage(NodeContext& ctx, std::uint32_t target, std::string_view record) {
    if (ProbeNode(ctx, cmd::kIsPeerQ, target, 3) != kProbeAnswered) {
        ShowMessageBox(kTimeOutText, kSendErrorCaption);
        return 1;
    }
    const std::string bytes =
        BuildMessage(ctx, CircleFor(ctx, target), cmd::kTextMes, TextToPeer(ctx, target, record));
    if (!Deliver(ctx, target, bytes, /*confirm=*/true)) {
        ShowMessageBox(kNotDeliveredText, kSendErrorCaption);
        return 1;
    }
    return 0;
}

std::optional<std::string> AskUserName(NodeContext& ctx, std::uint32_t peer) {
    const Socket s =
        ConnectTcp(peer, kRequestPort, DeadlineIn(ctx.timings.connectLimit), &ctx.stop);
    if (!s) {
        return std::nullopt;
    }
    const WireBytes head = PacketToWire(FillPacket(ctx.node.dwLocalAddr, ctx.node.dwLocalMask,
                                                   CircleFor(ctx, peer), cmd::kGetUserName, 0));
    const std::string_view request(reinterpret_cast<const char*>(head.data()), head.size());
    if (!SendAll(s, request, DeadlineIn(ctx.timings.sendLimit), &ctx.stop)) {
        return std::nullopt;
    }
    char reply[kWirePacketSize + kUserNameField] = {};
    const std::size_t got =
        ReceiveAll(s, reply, sizeof reply, DeadlineIn(ctx.timings.replyLimit), &ctx.stop);
    if (got != sizeof reply ||
        FieldText(PacketFromWire(reinterpret_cast<unsigned char*>(reply)).szCommand) !=
            cmd::kRetUserName) {
        return std::nullopt;
    }
    return std::string(reply + kWirePacketSize, kUserNameField);
}

}  // namespace zorva
