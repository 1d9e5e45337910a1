#pragma once

// One page rendering at a time on a thread of its own, so that the window never waits for
// a large file. A new request stops the one still running (its result is dropped); the
// result of the newest comes back on the window's thread.

#include <QObject>
#include <functional>
#include <stop_token>
#include <thread>

#include "panes/BoardRenderer.h"

namespace zorva {

class BackgroundRender {
  public:
    using Work = std::function<BoardResult(std::stop_token stop)>;
    using Done = std::function<void(const BoardResult& result)>;

    // `context`: the window object on whose thread `done` runs, and which owns this object.
    explicit BackgroundRender(QObject* context) : context_(context) {}
    ~BackgroundRender();  // stops the rendering in progress and waits for it
    BackgroundRender(const BackgroundRender&) = delete;
    BackgroundRender& operator=(const BackgroundRender&) = delete;

    void Start(Work work, Done done);
    bool Busy() const { return busy_; }

  private:
    QObject* context_;
    std::jthread thread_;
    int generation_ = 0;
    bool busy_ = false;  // read and written on the window's thread only
};

}  // namespace zorva
