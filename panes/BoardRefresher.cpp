/*
 * Runs a worker thread that renders the board on request and hands each result to a callback.
 * Request sets `pending_` and wakes Run, which clears it before rendering, so requests made
 * meanwhile merge into one further render. The mutex covers only the flags and the generation; the
 * callbacks run without it and may call Request themselves.
 */
#include "panes/BoardRefresher.h"

#include <fstream>
#include <iterator>

#include "store/DataFiles.h"

namespace zorva {

namespace {

// The bytes of `file` from `from` on, when there are at most `limit` of them.
std::optional<std::string> ReadFileFrom(const std::filesystem::path& file, std::uint64_t from,
                                        std::uint64_t limit) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // `size < from` is tested first so that the subtraction cannot wrap. With size 900 and limit
    // 200, reading from 700 is allowed and from 699 is not.
    if (error || size < from || size - from > limit) {
        return std::nullopt;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in || !in.seekg(static_cast<std::streamoff>(from))) {
        return std::nullopt;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Checked again, as the file may have grown since its size was taken.
    if (in.bad() || text.size() > limit) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

// `thread_` is declared last and so starts last, when the members Run uses are ready.
BoardRefresher::BoardRefresher(std::filesystem::path dir, CountFn count, ShownFn shown,
                               std::uint64_t pageTextLimit, RenderFn render)
    : dir_(std::move(dir)),
      count_(std::move(count)),
      shown_(std::move(shown)),
      render_(std::move(render)),
      pageTextLimit_(pageTextLimit),
      thread_([this] { Run(); }) {}

BoardRefresher::~BoardRefresher() {
    Stop();
}

void BoardRefresher::Request() {
    {
        std::lock_guard lock(mutex_);
        if (stop_) {
            return;
        }
        pending_ = true;
    }
    wake_.notify_one();
}

void BoardRefresher::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    // A callback may call Stop on the board thread, which cannot join itself. The loop then ends
    // after the callback returns, and a later Stop from another thread does the join.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

std::uint64_t BoardRefresher::LastGeneration() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

void BoardRefresher::Run() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return pending_ || stop_; });
            // Stop wins over a waiting request, which is dropped.
            if (stop_) {
                return;
            }
            pending_ = false;  // a request from now on asks for one more render
        }
        Rendered rendered;
        const int count = count_ ? count_() : 10;
        rendered.result = render_ ? render_(dir_, count) : RenderBoard(count, dir_);
        rendered.target = BoardNavigationTarget(dir_, rendered.result.lastAnchor);
        // Nothing but this thread writes the page, so it is still the one just made.
        const std::filesystem::path page = DataPath(dir_, kBoardPageName);
        rendered.page = ReadFileFrom(page, 0, pageTextLimit_);
        // For a page over the limit that was extended, only the bytes from the first new record on
        // are read.
        if (!rendered.page && rendered.result.appendedAt) {
            rendered.appended = ReadFileFrom(page, *rendered.result.appendedAt, pageTextLimit_);
        }
        {
            std::lock_guard lock(mutex_);
            // Counted before the callback runs, so LastGeneration already includes this render
            // when `shown_` is called.
            rendered.generation = ++generation_;
        }
        if (shown_) {
            shown_(std::move(rendered));
        }
    }
}

}  // namespace zorva
