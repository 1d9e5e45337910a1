#pragma once

// When a node that the master's list leaves out joins the master again. The first such
// list gets a join at once, so that a node removed by mistake is back within a moment. A
// master that keeps leaving the node out (one that files it under another address, say)
// must not be flooded: at most one join per list, and after each join a pause that doubles,
// from two seconds up to about a minute, during which such lists get none. A list that
// names the node starts over.

#include <chrono>
#include <mutex>
#include <optional>

namespace zorva {

class RejoinPacer {
  public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::seconds kFirstPause{2};
    static constexpr std::chrono::seconds kLongestPause{64};

    // A list from the master has arrived; `listsThisNode` tells whether it names this node.
    // True when the node should join again now.
    bool OnList(bool listsThisNode, Clock::time_point now);

  private:
    std::mutex mutex_;
    std::optional<Clock::time_point> lastJoin_;
    Clock::duration pause_ = kFirstPause;
};

}  // namespace zorva
