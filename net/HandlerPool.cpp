#include "net/HandlerPool.h"

#include "net/NodeContext.h"
#include "net/SessionHandler.h"

namespace zorva {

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

bool HandlerPool::WaitForRoom() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return stopping_ || queue_.size() < capacity_; });
    return !stopping_;
}

void HandlerPool::Submit(Socket connection, std::uint32_t clientAddr) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back(Job{std::move(connection), clientAddr});
    }
    changed_.notify_all();
}

void HandlerPool::RequestStop() {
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
        SessionHandler(ctx_, std::move(job.connection), job.clientAddr);
    }
}

}  // namespace zorva
