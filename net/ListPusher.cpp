#include "net/ListPusher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

#include "net/ClientOps.h"
#include "net/NodeContext.h"
#include "net/WireText.h"
#include "net/packet/WirePacket.h"

namespace zorva {

namespace {
constexpr std::size_t kStartThreads = 4;
}  // namespace

// One list on its way to one participant: connect, send everything, end the sending
// direction and wait for the participant's orderly close, which says that it has written
// the list. Non-blocking throughout; the pusher's poll drives it.
class ListDelivery {
  public:
    // False when it has ended already (the connect failed at once, say).
    bool Begin(std::uint32_t to, std::string bytes, const NetTimings& timings) {
        bytes_ = std::move(bytes);
        sendLimit_ = timings.sendLimit;
        bool connected = false;
        socket_ = StartConnectTcp(to, kRequestPort, &connected);
        if (!socket_) {
            return false;
        }
        stage_ = Stage::Connecting;
        deadline_ = DeadlineIn(timings.connectLimit);
        if (!connected) {
            // Over a local link the handshake is mostly done by the time connect returns:
            // the list goes at once, and the participant takes it while the pusher is
            // still connecting to the others of the round.
            pollfd p{socket_.fd(), POLLOUT, 0};
            if (::poll(&p, 1, 0) != 1) {
                return true;
            }
            return !Advance(p.revents, SteadyClock::now());
        }
        return !Advance(POLLOUT, SteadyClock::now());
    }

    int fd() const { return socket_.fd(); }
    short Events() const { return stage_ == Stage::Closing ? POLLIN : POLLOUT; }
    Deadline deadline() const { return deadline_; }

    // One step after the poll; true when the delivery has ended, in order or not.
    bool Advance(short revents, Deadline now) {
        if (stage_ == Stage::Connecting) {
            if (revents == 0) {
                return GiveUpIfLate(now);
            }
            if (!ConnectSucceeded(socket_)) {
                return true;
            }
            stage_ = Stage::Sending;
            deadline_ = now + sendLimit_;  // sending and the close share one limit
        }
        if (stage_ == Stage::Sending) {
            const Progress p = SendSome();
            if (p != Progress::Finished) {
                return p == Progress::Failed || GiveUpIfLate(now);
            }
            if (::shutdown(socket_.fd(), SHUT_WR) != 0) {
                return true;
            }
            stage_ = Stage::Closing;
        }
        const Progress p = DrainUntilClosed();
        return p != Progress::Waiting || GiveUpIfLate(now);
    }

  private:
    enum class Stage { Connecting, Sending, Closing };
    enum class Progress { Waiting, Finished, Failed };

    Progress SendSome() {
        while (sent_ < bytes_.size()) {
            const ssize_t n = ::send(socket_.fd(), bytes_.data() + sent_, bytes_.size() - sent_,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                sent_ += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                return Progress::Waiting;
            } else {
                return Progress::Failed;
            }
        }
        return Progress::Finished;
    }

    Progress DrainUntilClosed() {
        char scratch[256];
        for (;;) {
            const ssize_t n = ::recv(socket_.fd(), scratch, sizeof scratch, MSG_DONTWAIT);
            if (n == 0) {
                return Progress::Finished;
            }
            if (n > 0) {
                continue;  // nothing is expected; whatever comes is dropped
            }
            if (errno == EINTR) {
                continue;
            }
            return errno == EAGAIN || errno == EWOULDBLOCK ? Progress::Waiting : Progress::Failed;
        }
    }

    bool GiveUpIfLate(Deadline now) {
        if (now < deadline_) {
            return false;
        }
        // A reset, so that the participant's side of it ends too.
        ResetOnClose(socket_);
        return true;
    }

    Socket socket_;
    Stage stage_ = Stage::Connecting;
    std::string bytes_;
    std::size_t sent_ = 0;
    std::chrono::milliseconds sendLimit_{0};
    Deadline deadline_{};
};

std::chrono::milliseconds PushPauseAfter(const NetTimings& timings, std::size_t lists) {
    const auto scaled = timings.pushPausePerList * static_cast<std::int64_t>(lists);
    return std::clamp(scaled, timings.pushPause, std::max(timings.pushPause, timings.pushPauseMax));
}

ListPusher::ListPusher(NodeContext& ctx)
    : ctx_(ctx), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ListPusher::~ListPusher() {
    Stop();
    if (wake_ >= 0) {
        ::close(wake_);
    }
}

void ListPusher::Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void ListPusher::Request() {
    RequestAlsoTo({});
}

void ListPusher::RequestAlsoTo(const std::vector<std::uint32_t>& dropped) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        requested_ = true;
        alsoTo_.insert(alsoTo_.end(), dropped.begin(), dropped.end());
        const auto now = SteadyClock::now();
        if (now < gatherUntil_) {
            if (!firstHeld_) {
                firstHeld_ = now;
            }
            lastHeld_ = now;
        }
        if (!started_) {
            started_ = true;
            thread_ = std::thread([this] { Run(); });
        }
    }
    Wake();
}

void ListPusher::ExpectJoinBurst() {
    std::lock_guard lock(mutex_);
    gatherUntil_ = SteadyClock::now() + ctx_.timings.joinBurstSpan;
    firstHeld_.reset();
}

bool ListPusher::WaitIdle(Deadline deadline) {
    std::unique_lock lock(mutex_);
    return idleChanged_.wait_until(lock, deadline, [this] { return !requested_ && !busy_; });
}

void ListPusher::Stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    Wake();
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t ListPusher::TakeRound(const std::vector<std::uint32_t>& alsoTo) {
    const PeerTable peers = ctx_.node.PeersCopy();
    for (auto& [addr, lane] : lanes_) {
        lane.waiting.reset();  // a list older than this round is never sent now
    }
    // Each participant reads the list in its own encoding: at most two texts a round.
    std::optional<std::string> messages[2];
    const auto messageFor = [&](std::uint32_t addr) {
        std::optional<std::string>& m =
            messages[EncodingForPeer(ctx_, addr) == WireEncoding::Cp932 ? 1 : 0];
        if (!m) {
            m = BuildListMessageFor(ctx_, peers, addr);
        }
        return *m;
    };
    for (const auto& entry : peers) {
        const std::uint32_t addr = PeerAddr(entry.first);
        lanes_[addr].waiting = messageFor(addr);
    }
    std::size_t lists = peers.size();
    for (const std::uint32_t addr : alsoTo) {
        if (peers.count(PeerKey(addr)) == 0) {
            lanes_[addr].waiting = messageFor(addr);
            ++lists;
        }
    }
    return lists;
}

void ListPusher::StartWaiting() {
    // Connecting costs the caller the kernel's work of both ends of a local link (about
    // 0.1 ms a list here), so a large round is begun on a few threads at once.
    std::vector<std::pair<std::uint32_t, Lane*>> starting;
    for (auto& [addr, lane] : lanes_) {
        if (!lane.current && lane.waiting) {
            starting.emplace_back(addr, &lane);
        }
    }
    const auto begin = [this, &starting](std::size_t from, std::size_t step) {
        for (std::size_t k = from; k < starting.size(); k += step) {
            Lane& lane = *starting[k].second;
            auto delivery = std::make_unique<ListDelivery>();
            if (delivery->Begin(starting[k].first, std::move(*lane.waiting), ctx_.timings)) {
                lane.current = std::move(delivery);
            }
            lane.waiting.reset();
        }
    };
    constexpr std::size_t kListsPerThread = 32;
    const std::size_t threads = std::min<std::size_t>(
        kStartThreads, (starting.size() + kListsPerThread - 1) / kListsPerThread);
    std::vector<std::thread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        try {
            helpers.emplace_back(begin, t, threads);
        } catch (const std::system_error&) {
            begin(t, threads);  // no thread to be had: this share on this one
        }
    }
    begin(0, std::max<std::size_t>(threads, 1));
    for (std::thread& h : helpers) {
        h.join();
    }
    for (auto it = lanes_.begin(); it != lanes_.end();) {
        if (!it->second.current && !it->second.waiting) {
            it = lanes_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

int PollMs(Deadline until) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
    if (left <= 0) {
        return 0;
    }
    return left >= INT_MAX ? INT_MAX : static_cast<int>(left) + 1;
}

}  // namespace

Deadline ListPusher::GatheredBy() const {
    if (!firstHeld_) {
        return {};
    }
    return std::min(*firstHeld_ + ctx_.timings.joinGatherLimit, lastHeld_ + ctx_.timings.joinQuiet);
}

void ListPusher::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        Deadline wakeAt = SteadyClock::now() + std::chrono::hours(1);
        bool round = false;
        Deadline roundAt{};
        std::vector<std::uint32_t> alsoTo;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || ctx_.stop.IsRaised()) {
                break;
            }
            if (requested_) {
                const auto now = SteadyClock::now();
                const Deadline goAt = std::max(nextRound_, GatheredBy());
                if (now >= goAt) {
                    // Every change made before this point is in the copy taken now; a
                    // request made from here on comes with a change the copy may lack.
                    requested_ = false;
                    alsoTo.swap(alsoTo_);
                    busy_ = true;
                    round = true;
                    roundAt = now;
                    if (firstHeld_) {
                        firstHeld_.reset();  // the burst is in this round
                        gatherUntil_ = {};
                    }
                } else {
                    wakeAt = goAt;
                }
            }
        }
        if (round) {
            const std::size_t lists = TakeRound(alsoTo);
            std::lock_guard lock(mutex_);
            nextRound_ = roundAt + PushPauseAfter(ctx_.timings, lists);
        }
        StartWaiting();

        // Every lane left has a delivery under way.
        fds.assign({{wake_, POLLIN, 0}, {ctx_.stop.Fd(), POLLIN, 0}});
        for (auto& [addr, lane] : lanes_) {
            fds.push_back({lane.current->fd(), lane.current->Events(), 0});
            wakeAt = std::min(wakeAt, lane.current->deadline());
        }
        {
            std::lock_guard lock(mutex_);
            busy_ = !lanes_.empty();
            if (!busy_ && !requested_) {
                idleChanged_.notify_all();
            }
        }
        if (::poll(fds.data(), fds.size(), PollMs(wakeAt)) < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        }
        const Deadline now = SteadyClock::now();
        std::size_t k = 0;
        for (auto& [addr, lane] : lanes_) {
            const short revents = fds[2 + k].revents;
            ++k;
            if ((revents != 0 || now >= lane.current->deadline()) &&
                lane.current->Advance(revents, now)) {
                lane.current.reset();  // the next list for this participant may go
            }
        }
    }
    lanes_.clear();
    std::lock_guard lock(mutex_);
    stopping_ = true;
    requested_ = false;
    alsoTo_.clear();
    busy_ = false;
    idleChanged_.notify_all();
}

}  // namespace zorva
