/*
 * Decides under a mutex whether a list calls for a join, measuring each pause from the last join
 * granted.
 */
#include "net/RejoinPacer.h"

#include <algorithm>

namespace zorva {

bool RejoinPacer::OnList(bool listsThisNode, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (listsThisNode) {
        lastJoin_.reset();
        pause_ = kFirstPause;
        return false;
    }
    if (lastJoin_) {
        if (now - *lastJoin_ < pause_) {
            return false;
        }
        // Lists omitting the node at 0, 2, 5 and 6 seconds give joins at 0, 2 and 6.
        pause_ = std::min<Clock::duration>(2 * pause_, kLongestPause);
    }
    lastJoin_ = now;
    return true;
}

}  // namespace zorva
