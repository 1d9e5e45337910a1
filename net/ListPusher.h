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
    void TakeRound(const std::vector<std::uint32_t>& alsoTo);
    void StartWaiting();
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
    std::map<std::uint32_t, Lane> lanes_;  // only the thread touches these
    std::thread thread_;
};

}  // namespace zorva
