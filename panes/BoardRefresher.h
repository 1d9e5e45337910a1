#pragma once

// Renders the board on a thread of its own, so that neither the window nor the file
// watcher waits for a large log or for another holder of the data-file lock. Requests
// made while a render runs are served by one more render afterwards; each finished
// render is handed to `shown` on the board thread, which passes it on to the window.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "panes/BoardRenderer.h"

namespace zorva {

class BoardRefresher {
  public:
    struct Rendered {
        BoardResult result;
        BoardNavigation target;
        // The page as written, when it is no larger than the limit given at construction
        // (the window puts a small page into the board on screen without a new load).
        std::optional<std::string> page;
        // A larger page that was only extended: its bytes from the first new record on,
        // when there are no more of them than that limit.
        std::optional<std::string> appended;
        std::uint64_t generation = 0;  // counts the renders, from 1
    };
    using ShownFn = std::function<void(Rendered)>;
    using CountFn = std::function<int()>;
    // Writes the board's page of `dir` with `count` records (-1 all).
    using RenderFn = std::function<BoardResult(const std::filesystem::path& dir, int count)>;

    // `count`: the records to show (-1 all), read afresh for every render. `render`: how
    // the page is made (the window's board of one page); RenderBoard when empty.
    BoardRefresher(std::filesystem::path dir, CountFn count, ShownFn shown,
                   std::uint64_t pageTextLimit, RenderFn render = {});
    ~BoardRefresher();  // Stop
    BoardRefresher(const BoardRefresher&) = delete;
    BoardRefresher& operator=(const BoardRefresher&) = delete;

    // From any thread; never waits for a render.
    void Request();
    // Waits for the render under way; later requests are dropped.
    void Stop();

    // The generation of the newest render finished so far.
    std::uint64_t LastGeneration() const;

  private:
    void Run();

    std::filesystem::path dir_;
    CountFn count_;
    ShownFn shown_;
    RenderFn render_;
    std::uint64_t pageTextLimit_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool pending_ = false;
    bool stop_ = false;
    std::uint64_t generation_ = 0;
    std::thread thread_;
};

}  // namespace zorva
