#include "net/Watchdogs.h"

#include "net/ClientOps.h"
#include "net/Election.h"
#include "net/MasterSearch.h"
#include "net/NodeContext.h"
#include "net/Probe.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {

template <typename Check>
void RunPeriodically(NodeContext& ctx, const std::atomic<bool>& runFlag, int periodSeconds,
                     Check check) {
    const auto period = std::chrono::seconds(periodSeconds < 1 ? 1 : periodSeconds);
    auto next = StopSignal::Clock::now() + period;
    while (runFlag && !ctx.stop.IsRaised()) {
        if (!ctx.stop.SleepUntil(next) || !runFlag) {
            return;
        }
        // Periods run from the start of one check to the start of the next; a check that
        // took longer than a period is followed by the next one at once.
        next = StopSignal::Clock::now() + period;
        check();
    }
}

}  // namespace

void LookForOtherMasters(NodeContext& ctx) {
    PeerNode& node = ctx.node;
    const std::uint64_t heard = ctx.announcementsHeard;
    const std::vector<std::uint32_t> others = AskForMasters(ctx, std::chrono::seconds(1));
    if (ctx.stop.IsRaised() || node.bMaster == 0 || ctx.announcementsHeard != heard) {
        // Stopping, or another node has announced itself meanwhile: the responder follows
        // the one the circle chooses, and a second announcement now could split it (older
        // instances follow the last one they hear).
        return;
    }
    const MergeDecision decision = DecideMerge(node.dwLocalAddr, others, ctx.mergeEarlierSeen);
    ctx.mergeEarlierSeen = decision.earlier;
    if (decision.step == MergeStep::Announce) {
        // Everybody follows the announcer that comes first (or the only one); this node
        // keeps its table, and the others' participants join it. A master it waited for
        // stays noted: if the announcement is lost, the next look announces again.
        AnnounceSelf(ctx);
    }
}

void CheckMaster(NodeContext& ctx) {
    PeerNode& node = ctx.node;
    if (node.bMaster != 0) {
        if (!ctx.legacyElection) {
            LookForOtherMasters(ctx);
        }
        return;
    }
    const std::uint32_t master = node.dwMasterAddr;
    if (ctx.legacyElection) {
        // Every instance answers "ismaster?", so this only notices a master that is gone.
        if (ProbeNode(ctx, cmd::kIsMasterQ, master, 3) != kProbeAnswered && !ctx.stop.IsRaised()) {
            FindMaster(ctx);
        }
        return;
    }
    const std::uint64_t heard = ctx.announcementsHeard;
    if (ProbeMaster(ctx, master, 3) == kProbeAnswered || ctx.stop.IsRaised() ||
        ctx.announcementsHeard != heard || node.bMaster != 0 || node.dwMasterAddr != master) {
        // Still master, stopping, or a new master has been announced or taken meanwhile
        // (this node itself, say, when its previous check announced it).
        return;
    }
    // The master is gone or follows somebody else. A master found now may not know this
    // node yet, so join it; without one, the node announces itself and its responder
    // joins whoever the circle follows.
    if (FindMaster(ctx, heard) && !ctx.stop.IsRaised()) {
        node.SetState(kStateInNet);
        JoinMaster(ctx);
    }
}

void SweepPeers(NodeContext& ctx) {
    PeerNode& node = ctx.node;
    if (node.bMaster == 0) {
        return;
    }
    std::vector<std::uint32_t> removed;
    // Each entry present when the sweep begins is probed once; no lock is held meanwhile.
    for (const auto& entry : node.PeersCopy()) {
        const std::uint32_t addr = PeerAddr(entry.first);
        node.dwTargetAddr = addr;
        const int result = ProbeNode(ctx, cmd::kIsPeerQ, addr, 2);
        if (ctx.stop.IsRaised()) {
            return;  // an interrupted probe proves nothing
        }
        if (result != kProbeAnswered) {
            node.RemovePeer(addr);
            removed.push_back(addr);
        }
    }
    if (!removed.empty()) {
        if (ctx.pushPeerList) {
            ctx.pushPeerList(ctx);
        } else {
            PushPeerListAlsoTo(ctx, removed);
        }
    }
}

void MasterWatchdog(NodeContext& ctx) {
    RunPeriodically(ctx, g_bMasterWatchRun, ctx.timings.masterCheckSeconds,
                    [&ctx] { CheckMaster(ctx); });
}

void PeerWatchdog(NodeContext& ctx) {
    RunPeriodically(ctx, g_bPeerWatchRun, ctx.timings.peerCheckSeconds,
                    [&ctx] { SweepPeers(ctx); });
}

}  // namespace zorva
