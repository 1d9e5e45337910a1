#pragma once

// The master's participant list pushes, on a thread of their own.
//
// Every participant has a lane: one delivery at a time, and behind it only the newest list
// not yet sent. So the lists reach one participant in the order the table changed, it ends
// with the newest, and a participant that is slow, or accepts and never closes, holds up
// its own lane and nobody else's. All deliveries under way wait together in one poll.
//
// Requests are folded into rounds: a round takes one copy of the table and gives every
// participant in it the list built for it. A round follows the previous one after the push
// pause at the earliest, so that a burst of joins (a whole circle starting) costs a few
// rounds and not one per join; the first request after a quiet time goes at once. A
// request is never lost: one that comes while a round is being taken makes another round.
//
// The pause grows with the round (a few milliseconds a list, within bounds): while a large
// circle starts one node after the other, each round costs a connection per participant,
// and a flat pause would make the connections of the whole start grow with the square of
// the circle's size; a pause in proportion to it keeps them in proportion to the size.
//
// Right after the node has announced itself as master every node on the segment joins it
// within a few tens of milliseconds. The first round then waits until the joins stop
// coming (a short quiet, capped), so that such a burst costs one round and not a round
// for its first join and another one a push pause later for all the rest.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/Socket.h"

namespace zorva {

class NodeContext;
class ListDelivery;
struct NetTimings;

// The least pause after a round of `lists` lists before the next round.
std::chrono::milliseconds PushPauseAfter(const NetTimings& timings, std::size_t lists);

class ListPusher {
  public:
    explicit ListPusher(NodeContext& ctx);
    ~ListPusher();  // Stop()
    ListPusher(const ListPusher&) = delete;
    ListPusher& operator=(const ListPusher&) = delete;

    // Asks for the newest table to be pushed to everybody; returns at once.
    void Request();
    // The same, and the next round also goes to `dropped`, participants just taken out of
    // the table, once: the list tells them they are out (and a node dropped by mistake
    // joins again at once).
    void RequestAlsoTo(const std::vector<std::uint32_t>& dropped);

    // The node has just announced itself as master: the joins of the whole segment are
    // about to come, and the first round gathers them (see above).
    void ExpectJoinBurst();

    // Waits until nothing is left to do (no request, no delivery under way or waiting), or
    // the deadline passes; true when idle.
    bool WaitIdle(Deadline deadline);

    // Ends the thread; deliveries under way are abandoned. Also ends on the node's stop.
    void Stop();

  private:
    struct Lane {
        std::optional<std::string> waiting;  // the newest message not yet begun
        std::unique_ptr<ListDelivery> current;
    };

    void Run();
    // Gives every lane of the round its list; the number of lists.
    std::size_t TakeRound(const std::vector<std::uint32_t>& alsoTo);
    void StartWaiting();
    // When the joins of an expected burst are in (under mutex_); the epoch when none is held.
    Deadline GatheredBy() const;
    void Wake();

    NodeContext& ctx_;
    int wake_ = -1;  // eventfd: a request or a stop
    std::mutex mutex_;
    std::condition_variable idleChanged_;
    bool requested_ = false;
    std::vector<std::uint32_t> alsoTo_;  // for the next round only (under mutex_)
    bool busy_ = false;                  // the thread has work in hand (under mutex_)
    bool stopping_ = false;
    bool started_ = false;
    SteadyClock::time_point nextRound_{};
    // While a join burst is expected (until gatherUntil_), the first round waits: for the
    // first request and the latest one noted since (under mutex_).
    SteadyClock::time_point gatherUntil_{};
    std::optional<SteadyClock::time_point> firstHeld_;
    SteadyClock::time_point lastHeld_{};
    std::map<std::uint32_t, Lane> lanes_;  // only the thread touches these
    std::thread thread_;
};

}  // namespace zorva
