#pragma once

// What every network thread of one node shares: the node itself, its data folder, the stop
// request, the time limits, and the sink of operator events.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "net/ListPusher.h"
#include "net/PeerEncodings.h"
#include "net/RejoinPacer.h"
#include "net/RoutedCircle.h"
#include "net/StopSignal.h"
#include "net/packet/PeerNode.h"

namespace zorva {

struct NetTimings {
    std::chrono::milliseconds idleLimit{1000};   // a connection must start talking by then
    std::chrono::milliseconds bodyLimit{10000};  // a whole body must arrive by then
    // A received message is in the log this long after its connection was taken, or it is
    // refused: its sender waits sendLimit from its connect for the verdict, and the rest
    // is the margin for the close to reach it.
    std::chrono::milliseconds logLimit{8000};
    std::chrono::milliseconds connectLimit{3000};   // client connects
    std::chrono::milliseconds sendLimit{10000};     // client sends
    std::chrono::milliseconds replyLimit{3000};     // the join's "okmas"
    std::chrono::milliseconds electionWindow{300};  // announcements gathered before choosing
    // Least pause between two rounds of list pushes of a master; for a large round, this
    // much a list, up to pushPauseMax (see PushPauseAfter).
    std::chrono::milliseconds pushPause{500};
    std::chrono::milliseconds pushPausePerList{8};
    std::chrono::milliseconds pushPauseMax{1200};
    // Right after this node has announced itself the whole segment joins at once: the
    // first round waits until no join has come for joinQuiet, at most joinGatherLimit
    // after the first request, and only while joinBurstSpan after the announcement.
    std::chrono::milliseconds joinQuiet{20};
    std::chrono::milliseconds joinGatherLimit{150};
    std::chrono::milliseconds joinBurstSpan{1000};
    int masterCheckSeconds = 120;
    int peerCheckSeconds = 60;
};

using EventHandler = std::function<void(const std::string& line)>;

class NodeContext {
  public:
    NodeContext(PeerNode& peerNode, std::filesystem::path dataDir)
        : node(peerNode), dir(std::move(dataDir)) {}
    NodeContext(const NodeContext&) = delete;
    NodeContext& operator=(const NodeContext&) = delete;

    PeerNode& node;
    std::filesystem::path dir;
    StopSignal stop;
    NetTimings timings;
    // Follow the last "newmaster" heard and check the master with "ismaster?", as older
    // instances do (kept for comparison in tests).
    bool legacyElection = false;
    // "newmaster" announcements the responder has heard so far. A search that hears one
    // while it waits does not announce this node as well.
    std::atomic<std::uint64_t> announcementsHeard{0};
    // When the responder heard the last of them (steady clock, nanoseconds since its
    // epoch); meaningful once announcementsHeard is above 0.
    std::atomic<std::int64_t> lastAnnouncementAt{0};
    // The master before this one that answered this master's last look for other masters
    // (0 for none); see DecideMerge. Used by the master watchdog only.
    std::uint32_t mergeEarlierSeen = 0;
    // Hosts on other segments and what the node learns about them.
    RoutedCircle routed;
    // Sends the participant list to everybody; PushPeerList unless replaced.
    std::function<void(NodeContext&)> pushPeerList;
    // Which peers speak code page 932 (the setting "encoding" and what was learned).
    PeerEncodings encodings;
    // Joins the master again (state "innet" and JoinMaster on this thread unless replaced),
    // off the caller's thread in a running node (LocalNode::Rejoin): when what it reads
    // has changed (it learned that the master speaks code page 932), and when the master's
    // list left this node out.
    std::function<void(NodeContext&)> rejoinMaster;
    // Paces the joins made because the master's list left this node out.
    RejoinPacer rejoinPacer;
    // Asks a peer for its user name; AskUserName unless replaced.
    std::function<std::optional<std::string>(NodeContext&, std::uint32_t)> askUserName;

    void SetEventHandler(EventHandler handler);
    void Emit(const std::string& line);

    // True when `text` differs from the participant list text noted last (starts empty).
    bool NoteListText(const std::string& text);

  private:
    std::mutex eventMutex_;
    EventHandler events_;
    std::mutex listMutex_;
    std::string lastListText_;

  public:
    // The participant list pushes of this node (PushPeerList). Last, so that its thread has
    // ended before anything it uses goes.
    ListPusher pusher{*this};
};

// Takes `addr` as the master: this node is master when `addr` is its own address and
// `mayBeSelf` is set. Reports a change of role or master as an operator event.
void AdoptMaster(NodeContext& ctx, std::uint32_t addr, bool mayBeSelf);

}  // namespace zorva
