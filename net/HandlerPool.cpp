/*
 * Callers append jobs to one deque and the worker threads take them from the front, serving each
 * outside the lock. One mutex guards the queue and the stop flag. Workers short of jobs and
 * callers short of room wait on the same condition variable, so a notify_one could wake the wrong
 * kind. The stop flag is never cleared, and Join returns only once it is set.
 */
#include "net/HandlerPool.h"

#include <algorithm>

#include "net/NodeContext.h"
#include "net/SessionHandler.h"

namespace zorva {

// A capacity of 0 becomes 1, since no count is below 0 and WaitForRoom would block until the stop.
HandlerPool::HandlerPool(NodeContext& ctx, std::size_t threads, std::size_t queueCapacity)
    : ctx_(ctx), capacity_(queueCapacity == 0 ? 1 : queueCapacity) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { Work(); });
    }
}

HandlerPool::~HandlerPool() {
    RequestStop();
    Join();
}

// With capacity 2, five gathered jobs and one raw one still leave room for a raw one.
std::size_t HandlerPool::RawJobs() const {
    return static_cast<std::size_t>(
        std::count_if(queue_.begin(), queue_.end(), [](const Job& job) { return !job.gathered; }));
}

bool HandlerPool::WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || RawJobs() < capacity_; });
    return !stopping_;
}

void HandlerPool::Submit(Socket connection, std::uint32_t clientAddr) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(Job{std::move(connection), clientAddr, std::nullopt});
    }
    changed_.notify_all();
}

void HandlerPool::SubmitGathered(GatheredExchange exchange) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;  // closed unserved; its release runs here
        }
        queue_.push_back(Job{Socket(), 0, std::move(exchange)});
    }
    changed_.notify_all();
}

void HandlerPool::RequestStop() {
    // Declared outside the locked block, so the dropped jobs are destroyed, and their releases
    // run, after the mutex is free.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    changed_.notify_all();
}

void HandlerPool::Join() {
    for (std::thread& t : threads_) {
        if (t.joinable()) {
            t.join();
        }
    }
}

void HandlerPool::Work() {
    for (;;) {
        // Scoped to one pass, so the job's release is let go before the next wait.
        Job job;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        changed_.notify_all();  // room for the listener
        if (job.gathered) {
            GatheredExchange& e = *job.gathered;
            CarryOutExchange(ctx_, e.connection, e.clientAddr, e.command, e.body, e.accepted);
        } else {
            SessionHandler(ctx_, std::move(job.connection), job.clientAddr);
        }
    }
}

}  // namespace zorva
