#include "panes/ui/BackgroundRender.h"

namespace zorva {

BackgroundRender::~BackgroundRender() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

void BackgroundRender::Start(Work work, Done done) {
    if (thread_.joinable()) {
        // The rendering still running stops at its next record.
        thread_.request_stop();
        thread_.join();
    }
    const int generation = ++generation_;
    busy_ = true;
    thread_ = std::jthread(
        [this, generation, work = std::move(work), done = std::move(done)](std::stop_token stop) {
            BoardResult result = work(stop);
            if (stop.stop_requested()) {
                return;
            }
            // The context outlives this thread (it owns this object, whose end waits for it);
            // a call still queued when the context goes is dropped with it.
            QMetaObject::invokeMethod(
                context_,
                [this, generation, done, result] {
                    if (generation != generation_) {
                        return;  // a newer request has taken over
                    }
                    busy_ = false;
                    done(result);
                },
                Qt::QueuedConnection);
        });
}

}  // namespace zorva
