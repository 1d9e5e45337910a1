#pragma once

// Looking for the master of the circle by broadcast, and announcing oneself when there is
// none.

#include <chrono>
#include <cstdint>
#include <vector>

namespace zorva {

class NodeContext;

// The broadcast address of the node's segment.
std::uint32_t BroadcastAddress(std::uint32_t localAddr, std::uint32_t localMask);

// Broadcasts "master?" (and sends it to the routed contacts, see RoutedCircle.h) and waits
// 1 s for "iammaster" on port 9888. An answer makes its
// sender the master (this node a follower) and returns true; this node's own answer (it
// has just become master) is passed over. Without an answer the peer table is emptied and
// "newmaster" is broadcast, unless the node has become master meanwhile; the responder
// takes it from there.
// Unless the node follows the last announcement it hears: when another node has announced
// itself since `heardBefore` (a value of ctx.announcementsHeard), or just before the
// search (within its second and two election windows), this node does not announce too; its
// responder follows the one the circle chooses.
bool FindMaster(NodeContext& ctx, std::uint64_t heardBefore);
bool FindMaster(NodeContext& ctx);  // counts from the start of the search

// Broadcasts "master?" and gathers, for `window`, the senders of every "iammaster" that
// comes back; this node's own answer is left out. How a master finds other masters.
std::vector<std::uint32_t> AskForMasters(NodeContext& ctx, std::chrono::milliseconds window);

// Broadcasts "newmaster" for this node, and sends it to the routed contacts; the
// responders of the circle take it from there.
void AnnounceSelf(NodeContext& ctx);

}  // namespace zorva
