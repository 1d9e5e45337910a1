#pragma once

// A fixed set of threads that serve accepted connections, one whole exchange each. The
// listener hands every connection over with its own client address; while all threads are
// busy and the queue is full it stops accepting, and the system's backlog holds the rest.
// So a flood of idle connections (each dropped after the idle limit) costs a bounded
// number of threads and descriptors.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "net/Socket.h"

namespace zorva {

class NodeContext;

class HandlerPool {
  public:
    HandlerPool(NodeContext& ctx, std::size_t threads, std::size_t queueCapacity);
    ~HandlerPool();
    HandlerPool(const HandlerPool&) = delete;
    HandlerPool& operator=(const HandlerPool&) = delete;

    // Blocks until a connection can be queued; false once the pool is stopping.
    bool WaitForRoom();
    void Submit(Socket connection, std::uint32_t clientAddr);

    // Stops taking work; queued connections are closed unserved. Join waits for the
    // threads, which finish their current exchange (each ends at once on the node's stop).
    void RequestStop();
    void Join();

  private:
    struct Job {
        Socket connection;
        std::uint32_t clientAddr = 0;
    };
    void Work();

    NodeContext& ctx_;
    std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace zorva
