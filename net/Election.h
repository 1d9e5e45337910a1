#pragma once

// Choosing the master among "newmaster" announcements heard at about the same moment.
//
// When several instances start together, each announces itself, and each host hears its
// own announcement first. Following whichever came last can leave every instance following
// another one and none of them master. Instead the responder gathers the announcements of a
// short window that opens with the first one, and every instance follows the same sender:
// the first in peer table order (addresses compared as signed 32-bit numbers).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace zorva {

// The announcer every instance follows: the first in table order. Nothing when empty.
std::optional<std::uint32_t> ChooseAnnouncedMaster(const std::vector<std::uint32_t>& announcers);

// Two masters in one circle: after a split segment heals, each half has kept or elected
// its own. Every master check period a master asks the segment "master?" and hears the
// other masters answer. The one that comes first in table order of all of them announces
// itself again ("newmaster"), and everybody, the other masters and their followers, follows
// it as after any announcement. A master that hears one before it waits one period for
// that announcement. If the same one still answers at its next look, that master does not
// settle masters this way (it is an older instance, which only ever follows announcements),
// and this one announces itself instead: the older master and all its followers follow the
// broadcast too. A master never gives up silently, since an older follower, which checks
// its master with "ismaster?" (answered by every instance), would never notice and would
// stay outside every list.
enum class MergeStep { Stay, Announce };

struct MergeDecision {
    MergeStep step = MergeStep::Stay;
    std::uint32_t earlier = 0;  // the first master before this one that answered, if any
};

// `self`: this master. `answered`: the other masters that answered this look.
// `earlierLastTime`: MergeDecision::earlier of the previous look (0 for none).
MergeDecision DecideMerge(std::uint32_t self, const std::vector<std::uint32_t>& answered,
                          std::uint32_t earlierLastTime);

class AnnouncementWindow {
  public:
    using Clock = std::chrono::steady_clock;

    explicit AnnouncementWindow(Clock::duration length) : length_(length) {}

    // Notes an announcement; the first one opens the window.
    void Add(std::uint32_t announcer, Clock::time_point now);
    bool IsOpen() const { return !announcers_.empty(); }
    Clock::time_point ClosesAt() const { return closesAt_; }

    // Once the window has closed: the chosen master, and the window is empty again.
    std::optional<std::uint32_t> TakeIfDue(Clock::time_point now);

  private:
    Clock::duration length_;
    Clock::time_point closesAt_{};
    std::vector<std::uint32_t> announcers_;
};

}  // namespace zorva
