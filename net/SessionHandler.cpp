#include "net/SessionHandler.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "net/ClientOps.h"
#include "net/NodeContext.h"
#include "net/SessionRules.h"
#include "net/WireText.h"
#include "net/packet/WirePacket.h"
#include "store/MessageLog.h"
#include "store/PeerListFile.h"
#include "store/ReceivedRecords.h"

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
             const std::optional<std::string>& body) {
    // A join whose name did not arrive whole is still taken, under a placeholder name.
    ctx.node.SetPeer(client, body ? NameFromPeer(ctx, client, *body) : std::string("user"));
    const WireBytes okmas = ReplyPacket(ctx, cmd::kOkMas, 0);
    Reply(ctx, connection,
          std::string_view(reinterpret_cast<const char*>(okmas.data()), okmas.size()));
    if (ctx.node.bMaster != 0) {
        PushList(ctx);
    }
}

// A list from the master that leaves this node out: it was dropped (by mistake, or while
// it did not answer for a moment), so it joins again rather than wait for its next check.
void RejoinIfLeftOut(NodeContext& ctx, const std::vector<PeerEntry>& entries) {
    PeerNode& node = ctx.node;
    const std::uint32_t self = node.dwLocalAddr;
    const bool listed = std::any_of(entries.begin(), entries.end(),
                                    [self](const PeerEntry& e) { return e.addr == self; });
    if (node.State() != kStateInNet || !ctx.rejoinPacer.OnList(listed, RejoinPacer::Clock::now())) {
        return;  // not joined yet (bring-up joins), listed, or joined again just now
    }
    ctx.Emit("not in the master's list: joins again");
    RejoinMaster(ctx);  // the state is "innet" already
}

void OnNewList(NodeContext& ctx, std::uint32_t client, const std::optional<std::string>& body) {
    if (!body) {
        return;
    }
    std::vector<std::uint32_t> askNames;
    const std::string text = ListFromMaster(ctx, client, BodyText(*body), &askNames);
    if (WritePeerListFile(text, ctx.dir)) {
        return;
    }
    const std::vector<PeerEntry> entries = ParsePeerList(text);
    if (ctx.NoteListText(text)) {
        ctx.Emit("participants changed: " + std::to_string(entries.size()));
    }
    AskNames(ctx, askNames);  // names this list gave in code page 932 (mixed circles only)
    RejoinIfLeftOut(ctx, entries);
}

void OnTextMes(NodeContext& ctx, const Socket& connection, std::uint32_t client,
               const std::optional<std::string>& body, Deadline logBy) {
    // One pipeline: the body's text (read into UTF-8 at the wire), its framing into whole
    // records, the log, the event. Only whole records go into the log, so that its framing
    // can never break.
    const std::string text = body ? TextFromPeer(ctx, client, BodyText(*body)) : std::string();
    const std::optional<ReceivedRecords> records =
        body ? ReceivedRecords::Frame(text) : std::nullopt;
    if (!records || AppendReceivedRecords(*records, ctx.dir, logBy)) {
        ResetOnClose(connection);  // tells a waiting sender that nothing was logged
        return;
    }
    ctx.Emit(ReceivedMessageEvent(records->FirstSender(), records->Count()));
}

void OnGetUserName(NodeContext& ctx, const Socket& connection, std::uint32_t client) {
    Reply(ctx, connection,
          NameMessage(ctx, client, ReplyPacket(ctx, cmd::kRetUserName, kUserNameField)));
}

void OnRetUserName(NodeContext& ctx, std::uint32_t client, const std::optional<std::string>& body) {
    if (body && ctx.node.RenamePeer(client, NameFromPeer(ctx, client, *body))) {
        PushList(ctx);
    }
}

}  // namespace

int PeekOneByte(const Socket& connection, char* byte, bool* failed) {
    *failed = false;
    for (;;) {
        const ssize_t n = ::recv(connection.fd(), byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n >= 0) {
            return static_cast<int>(n);
        }
        if (errno == EINTR) {
            continue;
        }
        *failed = errno != EAGAIN && errno != EWOULDBLOCK;
        return -1;
    }
}

std::optional<std::string> ReadBody(NodeContext& ctx, const Socket& connection,
                                    std::int32_t length) {
    if (!BodyLengthAcceptable(length)) {
        return std::nullopt;
    }
    const auto wanted = static_cast<std::size_t>(length);
    if (wanted == 0) {
        return std::string();
    }
    const Deadline deadline = DeadlineIn(ctx.timings.bodyLimit);
    constexpr std::size_t kChunk = 64 * 1024;
    std::string body;
    body.reserve(std::min(wanted, kChunk));
    // Everything but the last byte is taken now.
    while (body.size() < wanted - 1) {
        const std::size_t have = body.size();
        const std::size_t step = std::min(wanted - 1 - have, kChunk);
        body.resize(have + step);
        const std::size_t got =
            ReceiveAll(connection, body.data() + have, step, deadline, &ctx.stop);
        if (got < step) {
            return std::nullopt;  // closed, failed or out of time before the end
        }
    }
    for (;;) {
        char last = 0;
        bool failed = false;
        const int seen = PeekOneByte(connection, &last, &failed);
        if (seen == 1) {
            body.push_back(last);
            return body;
        }
        if (seen == 0 || failed) {
            return std::nullopt;
        }
        const WaitResult w = WaitReadable(connection.fd(), deadline, &ctx.stop);
        if (w != WaitResult::Ready && w != WaitResult::Closed) {
            return std::nullopt;
        }
    }
}

ExchangePlan PlanExchange(const NodeContext& ctx, const WirePacket& packet,
                          std::uint32_t clientAddr) {
    ExchangePlan plan;
    if (!CircleAccepted(FieldText(packet.szCircle), ctx.node.Circle())) {
        return plan;
    }
    const std::optional<SessionCommand> command = MatchSessionCommand(FieldText(packet.szCommand));
    if (!command) {
        return plan;
    }
    plan.command = *command;
    plan.bodyLength = packet.nPayloadLength;
    switch (*command) {
        case SessionCommand::InNet:
            // A join with a length that cannot be read is not answered at all.
            plan.run = BodyLengthAcceptable(packet.nPayloadLength);
            plan.readBody = true;
            break;
        case SessionCommand::NewList:
            // Only the master publishes the list; nobody else's body is even read.
            plan.run = clientAddr == ctx.node.dwMasterAddr;
            plan.readBody = true;
            break;
        case SessionCommand::TextMes:
        case SessionCommand::RetUserName:
            plan.run = true;
            plan.readBody = true;
            break;
        case SessionCommand::GetUserName:
            plan.run = true;
            break;
    }
    return plan;
}

void CarryOutExchange(NodeContext& ctx, const Socket& connection, std::uint32_t clientAddr,
                      SessionCommand command, const std::optional<std::string>& body,
                      Deadline accepted) {
    switch (command) {
        case SessionCommand::InNet:
            OnInNet(ctx, connection, clientAddr, body);
            break;
        case SessionCommand::NewList:
            OnNewList(ctx, clientAddr, body);
            break;
        case SessionCommand::TextMes:
            OnTextMes(ctx, connection, clientAddr, body, accepted + ctx.timings.logLimit);
            break;
        case SessionCommand::GetUserName:
            OnGetUserName(ctx, connection, clientAddr);
            break;
        case SessionCommand::RetUserName:
            OnRetUserName(ctx, clientAddr, body);
            break;
    }
    if (body && !body->empty()) {
        // The work is done: now the last byte may go, and the close is an orderly one.
        char last;
        [[maybe_unused]] const ssize_t n = ::recv(connection.fd(), &last, 1, MSG_DONTWAIT);
    }
}

void SessionHandler(NodeContext& ctx, Socket connection, std::uint32_t clientAddr) {
    const Deadline accepted = SteadyClock::now();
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
    const ExchangePlan plan = PlanExchange(ctx, PacketFromWire(head.data()), clientAddr);
    if (!plan.run) {
        return;
    }
    const std::optional<std::string> body =
        plan.readBody ? ReadBody(ctx, connection, plan.bodyLength) : std::nullopt;
    CarryOutExchange(ctx, connection, clientAddr, plan.command, body, accepted);
}

}  // namespace zorva
