#pragma once

// The two periodic checks: on a follower, whether its master is still master; on the
// master, whether every participant is still there.

namespace zorva {

class NodeContext;

// Every master check period (from the start of the previous check): a follower asks its
// master with a unicast "master?", which only a master answers ("iammaster" on 9888).
// Without an answer it searches again; when the search finds a master, it joins it. A
// master asks the whole segment "master?" and settles with any other master that answers
// (DecideMerge, not with the older election). Runs while g_bMasterWatchRun is set and the
// node is not stopping.
void MasterWatchdog(NodeContext& ctx);

// Every peer check period: the master probes every entry of its table ("ispeer?", 2 s),
// removes those that do not answer and then pushes the shortened list.
void PeerWatchdog(NodeContext& ctx);

// One check of each kind, as the watchdogs run them.
void CheckMaster(NodeContext& ctx);
void LookForOtherMasters(NodeContext& ctx);  // a master's part of CheckMaster
void SweepPeers(NodeContext& ctx);

}  // namespace zorva
