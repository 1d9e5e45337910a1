/*
 * Both choices made here, whom to follow after announcements and whether to announce again after
 * hearing other masters, rest on the same PeerKey order, so instances that heard the same
 * addresses reach the same answer.
 */
#include "net/Election.h"

#include <algorithm>

#include "net/packet/PeerNode.h"

namespace zorva {

std::optional<std::uint32_t> ChooseAnnouncedMaster(const std::vector<std::uint32_t>& announcers) {
    if (announcers.empty()) {
        return std::nullopt;
    }
    return *std::min_element(
        announcers.begin(), announcers.end(),
        [](std::uint32_t a, std::uint32_t b) { return PeerKey(a) < PeerKey(b); });
}

MergeDecision DecideMerge(std::uint32_t self, const std::vector<std::uint32_t>& answered,
                          std::uint32_t earlierLastTime) {
    MergeDecision decision;
    std::vector<std::uint32_t> others;
    for (const std::uint32_t addr : answered) {
        // Zero must go as well as self: earlierLastTime uses 0 for "none", so an answer of 0 could
        // pass for a master already waited for.
        if (addr != self && addr != 0) {
            others.push_back(addr);
        }
    }
    if (others.empty()) {
        return decision;
    }
    const std::uint32_t first = *ChooseAnnouncedMaster(others);
    if (PeerKey(self) < PeerKey(first)) {
        decision.step = MergeStep::Announce;
        return decision;
    }
    decision.earlier = first;
    if (first == earlierLastTime) {
        decision.step = MergeStep::Announce;  // it waited a whole period in vain
    }
    return decision;
}

void AnnouncementWindow::Add(std::uint32_t announcer, Clock::time_point now) {
    // Later announcements do not move the closing time, so a steady stream of them cannot put off
    // the choice.
    if (announcers_.empty()) {
        closesAt_ = now + length_;
    }
    announcers_.push_back(announcer);
}

std::optional<std::uint32_t> AnnouncementWindow::TakeIfDue(Clock::time_point now) {
    if (announcers_.empty() || now < closesAt_) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> chosen = ChooseAnnouncedMaster(announcers_);
    announcers_.clear();
    return chosen;
}

}  // namespace zorva
