#include "net/SessionHandler.h"

#include <cstring>

#include "net/ClientOps.h"
#include "net/NodeContext.h"
#include "net/SessionRules.h"
#include "net/packet/WirePacket.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

void PushList(NodeContext& ctx) {
    if (ctx.pushPeerList) {
        ctx.pushPeerList(ctx);
    } else {
        PushPeerList(ctx);
    }
}

WireBytes ReplyPacket(const NodeContext& ctx, std::string_view command, std::int32_t length) {
    const PeerNode& node = ctx.node;
    return PacketToWire(
        FillPacket(node.dwLocalAddr, node.dwLocalMask, node.Circle(), command, length));
}

void Reply(NodeContext& ctx, const Socket& connection, std::string_view bytes) {
    SendAll(connection, bytes, DeadlineIn(ctx.timings.sendLimit), &ctx.stop);
}

void OnInNet(NodeContext& ctx, const Socket& connection, std::uint32_t client,
             std::int32_t length) {
    if (!BodyLengthAcceptable(length)) {
        return;
    }
    const std::optional<std::string> body = ReadBody(ctx, connection, length);
    // A join whose name did not arrive whole is still taken, under a placeholder name.
    ctx.node.SetPeer(client, body ? PeerNameFromBody(*body) : std::string("user"));
    const WireBytes okmas = ReplyPacket(ctx, cmd::kOkMas, 0);
    Reply(ctx, connection,
          std::string_view(reinterpret_cast<const char*>(okmas.data()), okmas.size()));
    if (ctx.node.bMaster != 0) {
        PushList(ctx);
    }
}

void OnNewList(NodeContext& ctx, const Socket& connection, std::uint32_t client,
               std::int32_t length) {
    if (client != ctx.node.dwMasterAddr) {
        return;  // only the master publishes the list
    }
    const std::optional<std::string> body = ReadBody(ctx, connection, length);
    if (!body) {
        return;
    }
    const std::string text(BodyText(*body));
    if (WritePeerListFile(text, ctx.dir)) {
        return;
    }
    if (ctx.NoteListText(text)) {
        ctx.Emit("participants changed: " + std::to_string(ParsePeerList(text).size()));
    }
}

void OnTextMes(NodeContext& ctx, const Socket& connection, std::int32_t length) {
    const std::optional<std::string> body = ReadBody(ctx, connection, length);
    // Only whole records go into the log, so that its framing can never break.
    const std::string_view text = body ? BodyText(*body) : std::string_view();
    if (!body || !IsWholeRecords(text) || AppendMessageLog(text, ctx.dir)) {
        ResetOnClose(connection);  // tells a waiting sender that nothing was logged
        return;
    }
    for (const MessageRecord& record : ParseMessageRecords(text)) {
        ctx.Emit("message received from " + record.sender);
    }
}

void OnGetUserName(NodeContext& ctx, const Socket& connection) {
    char reply[kWirePacketSize + kUserNameField] = {};
    const WireBytes head = ReplyPacket(ctx, cmd::kRetUserName, kUserNameField);
    std::memcpy(reply, head.data(), head.size());
    const std::string name = ctx.node.UserName();
    std::memcpy(reply + kWirePacketSize, name.data(), std::min(name.size(), kUserNameMax));
    Reply(ctx, connection, std::string_view(reply, sizeof reply));
}

void OnRetUserName(NodeContext& ctx, const Socket& connection, std::uint32_t client,
                   std::int32_t length) {
    const std::optional<std::string> body = ReadBody(ctx, connection, length);
    if (body && ctx.node.RenamePeer(client, PeerNameFromBody(*body))) {
        PushList(ctx);
    }
}

}  // namespace

std::optional<std::string> ReadBody(NodeContext& ctx, const Socket& connection,
                                    std::int32_t length) {
    if (!BodyLengthAcceptable(length)) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(length);
    const Deadline deadline = DeadlineIn(ctx.timings.bodyLimit);
    constexpr std::size_t kChunk = 64 * 1024;
    std::string body;
    body.reserve(std::min(wanted, kChunk));
    while (body.size() < wanted) {
        const std::size_t have = body.size();
        const std::size_t step = std::min(wanted - have, kChunk);
        body.resize(have + step);
        const std::size_t got =
            ReceiveAll(connection, body.data() + have, step, deadline, &ctx.stop);
        if (got < step) {
            return std::nullopt;  // closed, failed or out of time before the end
        }
    }
    return body;
}

void SessionHandler(NodeContext& ctx, Socket connection, std::uint32_t clientAddr) {
    const Deadline idle = DeadlineIn(ctx.timings.idleLimit);
    if (WaitReadable(connection.fd(), idle, &ctx.stop) != WaitResult::Ready) {
        return;
    }
    WireBytes head{};
    // The packet itself must follow within the idle limit too.
    if (ReceiveAll(connection, reinterpret_cast<char*>(head.data()), head.size(),
                   DeadlineIn(ctx.timings.idleLimit), &ctx.stop) != head.size()) {
        return;
    }
    const WirePacket packet = PacketFromWire(head.data());
    if (!CircleAccepted(FieldText(packet.szCircle), ctx.node.Circle())) {
        return;
    }
    const std::optional<SessionCommand> command = MatchSessionCommand(FieldText(packet.szCommand));
    if (!command) {
        return;
    }
    switch (*command) {
        case SessionCommand::InNet:
            OnInNet(ctx, connection, clientAddr, packet.nPayloadLength);
            break;
        case SessionCommand::NewList:
            OnNewList(ctx, connection, clientAddr, packet.nPayloadLength);
            break;
        case SessionCommand::TextMes:
            OnTextMes(ctx, connection, packet.nPayloadLength);
            break;
        case SessionCommand::GetUserName:
            OnGetUserName(ctx, connection);
            break;
        case SessionCommand::RetUserName:
            OnRetUserName(ctx, connection, clientAddr, packet.nPayloadLength);
            break;
    }
}

}  // namespace zorva
