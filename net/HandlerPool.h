#pragma once

// A fixed set of threads that carry out the session server's exchanges. The listener's
// gate (ConnectionGate.h) gathers each connection's packet and body without a thread and
// hands over whole exchanges, so a handler thread is never held by a peer that is slow to
// talk. A connection may also be handed over raw (Submit): its handler then waits for the
// bytes itself, up to the idle and body limits, and while all threads are busy and the
// queue is full WaitForRoom holds the caller back.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/SessionRules.h"
#include "net/Socket.h"

namespace zorva {

class NodeContext;

// An exchange whose packet and body (nothing when the body did not arrive whole) are in.
struct GatheredExchange {
    Socket connection;
    std::uint32_t clientAddr = 0;
    SessionCommand command = SessionCommand::GetUserName;
    std::optional<std::string> body;
    Deadline accepted = SteadyClock::now();  // when the connection was taken
    // Let go once the exchange is done: gives the gate back the room it took.
    std::shared_ptr<void> release;
};

class HandlerPool {
  public:
    HandlerPool(NodeContext& ctx, std::size_t threads, std::size_t queueCapacity);
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Blocks until a raw connection can be queued; false once the pool is stopping.
    bool WaitForRoom();
    void Submit(Socket connection, std::uint32_t clientAddr);

    // Queues a gathered exchange at once; the gate bounds how many there are.
    void SubmitGathered(GatheredExchange exchange);

    // Stops taking work; queued connections are closed unserved. Join waits for the
    // threads, which finish their current exchange (each ends at once on the node's stop).
    void RequestStop();
    void Join();

  private:
    struct Job {
        Socket connection;
        std::uint32_t clientAddr = 0;
        std::optional<GatheredExchange> gathered;
    };
    void Work();
    std::size_t RawJobs() const;  // under mutex_

    NodeContext& ctx_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorva
