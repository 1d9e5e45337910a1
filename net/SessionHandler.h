#pragma once

// One exchange of the TCP session server: a packet, an optional body, an optional reply.
//
// An exchange is decided in two steps, so that the bytes can be gathered either by a
// thread that waits for them (SessionHandler) or by the listener's gate, which waits for
// many connections at once: PlanExchange looks at the packet alone, CarryOutExchange does
// the command's work once its body is in.

#include <cstdint>
#include <optional>
#include <string>

#include "net/SessionRules.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

class NodeContext;

struct ExchangePlan {
    bool run = false;  // false: close without a word and change nothing
    SessionCommand command = SessionCommand::GetUserName;
    bool readBody = false;        // a body of bodyLength bytes follows the packet
    std::int32_t bodyLength = 0;  // announced; read only when BodyLengthAcceptable
};

// The circle check, the command, and whether its body is read: "newlist" only from the
// master, a join only with a length that may be read; "getusername" has no body.
ExchangePlan PlanExchange(const NodeContext& ctx, const WirePacket& packet,
                          std::uint32_t clientAddr);

// Carries out a planned command. `body` is the whole body (nothing when it did not arrive
// whole, or was not read). A body's last byte is left in the connection until the work is
// done and taken only then: if the process dies before the record is logged, the system
// resets the connection instead of closing it in order, and the sender knows that its
// message was not delivered. A message that is not in the log within the log limit after
// `accepted` (when the connection was taken) is refused the same way, because its sender
// has stopped waiting by then.
void CarryOutExchange(NodeContext& ctx, const Socket& connection, std::uint32_t clientAddr,
                      SessionCommand command, const std::optional<std::string>& body,
                      Deadline accepted);

// Carries out the exchange on `connection`, which came from `clientAddr` (host order), and
// closes it. A connection that says nothing within the idle limit is dropped.
void SessionHandler(NodeContext& ctx, Socket connection, std::uint32_t clientAddr);

// Reads a body of `length` bytes within the body limit: all but the last byte are taken,
// the last one is looked at and left in the connection (see CarryOutExchange). Nothing
// when the length is refused or the body did not arrive whole. Memory grows with what
// arrives, not with what is announced.
std::optional<std::string> ReadBody(NodeContext& ctx, const Socket& connection,
                                    std::int32_t length);

// Looks at the next byte without taking it: 1 when one is there, 0 when the peer closed,
// -1 when none has come yet (or the connection failed: `failed` is then set).
int PeekOneByte(const Socket& connection, char* byte, bool* failed);

}  // namespace zorva
