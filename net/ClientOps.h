#pragma once

// The client side of the TCP exchanges: joining the master, pushing the participant list
// and delivering a message. Every connect and send has a time limit.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/TranslatableText.h"
#include "net/packet/PeerNode.h"

namespace zorva {

class NodeContext;

inline constexpr std::string_view kTimeOutText = ZORVA_TRANSLATE("MessageBox", "time out");
inline constexpr std::string_view kSendErrorCaption = ZORVA_TRANSLATE("MessageBox", "err");
inline constexpr std::string_view kNotDeliveredText =
    ZORVA_TRANSLATE("MessageBox", "send error: the message was not delivered");

// Announces this node and its user name to the master ("innet", when the state is
// "innet") and reads the "okmas" answer, which it ignores.
void JoinMaster(NodeContext& ctx);
// Joins the master again: through the context's rejoinMaster when it is set, otherwise as
// state "innet" and JoinMaster on this thread.
void RejoinMaster(NodeContext& ctx);

// The "newlist" message for a list text: the packet and the text with its NUL.
std::string BuildListMessage(const NodeContext& ctx, std::string_view listText);
// The "newlist" message of `peers` for `to`, in the encoding `to` reads.
std::string BuildListMessageFor(const NodeContext& ctx, const PeerTable& peers, std::uint32_t to);

// Asks for the participant list to go to every participant of the table and returns at
// once; the node's ListPusher delivers it (see ListPusher.h): each participant on its own,
// the newest table always last, bursts of requests folded into a few rounds.
void PushPeerList(NodeContext& ctx);

// PushPeerList, and this once also to `dropped`, participants just taken out of the table
// because they did not answer: the list that leaves it out makes a node that was dropped
// by mistake join again at once.
void PushPeerListAlsoTo(NodeContext& ctx, const std::vector<std::uint32_t>& dropped);

// Probes `target` ("ispeer?", 3 s), then delivers `record` in one "textmes" connection.
// 0 when delivered. 1 when not: the box "time out" / "err" after a failed probe, the box
// kNotDeliveredText / "err" when the connect or the send failed after a good probe.
int SendTextMessage(NodeContext& ctx, std::uint32_t target, std::string_view record);

// Asks `peer` for its user name ("getusername") and returns the 64-byte name field of its
// "retusername" answer; nothing when no whole answer came.
std::optional<std::string> AskUserName(NodeContext& ctx, std::uint32_t peer);

}  // namespace zorva
