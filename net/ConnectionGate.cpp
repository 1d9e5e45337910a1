#include "net/ConnectionGate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "net/HandlerPool.h"
#include "net/NodeContext.h"
#include "net/SessionHandler.h"
#include "net/SessionRules.h"
#include "net/Socket.h"
#include "net/packet/WirePacket.h"

namespace zorva {

std::size_t PrepareConnectionRoom(std::size_t wanted) {
    constexpr rlim_t kCeiling = 65536;
    constexpr std::size_t kOwnDescriptors = 128;  // files, the UDP side, the system's own
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return wanted;
    }
    const rlim_t target = std::min<rlim_t>(limit.rlim_max, kCeiling);
    if (limit.rlim_cur < target) {
        limit.rlim_cur = target;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    const auto usable = static_cast<std::size_t>(limit.rlim_cur);
    const std::size_t room = usable > 2 * kOwnDescriptors ? usable - kOwnDescriptors : usable / 2;
    return std::max<std::size_t>(1, std::min(wanted, room));
}

GateLimits LimitsForRoom(std::size_t connections) {
    GateLimits limits;
    limits.maxConnections = connections;
    limits.maxConnectionsPerSource =
        std::min(connections, std::max<std::size_t>(64, connections / 16));
    return limits;
}

namespace {

using Clock = SteadyClock;

// Bodies up to this length are read at once. A longer one first reserves its whole
// announced length against the gate's budget and waits unread until it fits, so bodies
// that have begun can always finish, and no number of stalled ones can starve a short one.
constexpr std::size_t kShortBody = 8 * 1024;

// What the connections of the gate hold at the moment, in all and for each source address;
// shared with the exchanges handed over, which give their part back when they are done.
class Holdings {
  public:
    explicit Holdings(const GateLimits& limits) : limits_(limits) {}

    std::size_t Connections() const {
        std::lock_guard lock(mutex_);
        return connections_;
    }

    // Counts a new connection from `source`; false (nothing counted) when the source
    // already holds its share.
    bool AdmitConnection(std::uint32_t source) {
        std::lock_guard lock(mutex_);
        Share& share = shares_[source];
        if (share.connections >= limits_.maxConnectionsPerSource) {
            return false;
        }
        ++share.connections;
        ++connections_;
        return true;
    }

    void ReleaseConnection(std::uint32_t source) {
        std::lock_guard lock(mutex_);
        --connections_;
        --shares_[source].connections;
        ForgetIfEmpty(source);
    }

    enum class Room { Taken, SourceFull, BudgetFull };

    // Reserves a long body's announced length in the budget and in its source's share.
    Room ReserveBody(std::uint32_t source, std::size_t length) {
        std::lock_guard lock(mutex_);
        Share& share = shares_[source];
        if (share.reserved != 0 && share.reserved + length > limits_.maxBufferedBytesPerSource) {
            return Room::SourceFull;
        }
        if (reserved_ + length > limits_.maxBufferedBytes) {
            return Room::BudgetFull;
        }
        share.reserved += length;
        reserved_ += length;
        return Room::Taken;
    }

    void ReleaseBody(std::uint32_t source, std::size_t length) {
        if (length == 0) {
            return;
        }
        std::lock_guard lock(mutex_);
        reserved_ -= length;
        shares_[source].reserved -= length;
        ForgetIfEmpty(source);
    }

  private:
    struct Share {
        std::size_t connections = 0;
        std::size_t reserved = 0;  // announced lengths of its long bodies
    };

    void ForgetIfEmpty(std::uint32_t source) {
        const auto found = shares_.find(source);
        if (found != shares_.end() && found->second.connections == 0 &&
            found->second.reserved == 0) {
            shares_.erase(found);
        }
    }

    mutable std::mutex mutex_;
    const GateLimits limits_;
    std::size_t connections_ = 0;
    std::size_t reserved_ = 0;  // announced lengths of the long bodies
    std::unordered_map<std::uint32_t, Share> shares_;
};

class Gate {
  public:
    Gate(NodeContext& ctx, HandlerPool& pool, const Socket& listener, GateLimits limits)
        : ctx_(ctx),
          pool_(pool),
          listener_(listener),
          limits_(limits),
          holdings_(std::make_shared<Holdings>(limits)) {}
    ~Gate() {
        for (auto& [fd, c] : open_) {
            Forget(c);
        }
        if (epoll_ >= 0) {
            ::close(epoll_);
        }
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    void Run();

  private:
    enum class Stage { First, Header, Body };
    struct Connection {
        Socket socket;
        std::uint32_t client = 0;
        Deadline accepted{};
        Stage stage = Stage::First;
        std::multimap<Deadline, int>::iterator timer;
        unsigned char head[kWirePacketSize] = {};
        std::size_t headHave = 0;
        ExchangePlan plan;
        std::size_t bodyBeforeLast = 0;  // the body's bytes taken now: all but the last
        std::string body;
        std::size_t reserved = 0;  // of the budget, for a long body
        bool waiting = false;      // a long body that waits for room in the budget
    };

    bool Watch(int fd, std::uint32_t events, int op);
    void SetTimer(Connection& c, Deadline when);
    void AcceptWaiting();
    void Advance(int fd, std::uint32_t events);
    // One step on a connection; false when it was let go (dropped or handed over).
    bool ReadHead(Connection& c);
    bool ReadBodyPart(Connection& c);
    void Drop(int fd);
    void HandOver(int fd, bool bodyWhole);
    void Forget(Connection& c);
    void ExpireDue();
    Holdings::Room Reserve(Connection& c);
    void ResumeWaiting();
    int WaitMs() const;

    NodeContext& ctx_;
    HandlerPool& pool_;
    const Socket& listener_;
    GateLimits limits_;
    std::shared_ptr<Holdings> holdings_;
    int epoll_ = -1;
    bool accepting_ = true;
    Deadline acceptPausedUntil_{};
    std::unordered_map<int, Connection> open_;
    std::multimap<Deadline, int> timers_;
    std::vector<int> waiting_;  // in order of arrival
    char scratch_[64 * 1024];
};

bool Gate::Watch(int fd, std::uint32_t events, int op) {
    epoll_event e{};
    e.events = events;
    e.data.fd = fd;
    return ::epoll_ctl(epoll_, op, fd, op == EPOLL_CTL_DEL ? nullptr : &e) == 0;
}

void Gate::SetTimer(Connection& c, Deadline when) {
    if (c.timer != timers_.end()) {
        timers_.erase(c.timer);
    }
    c.timer = timers_.emplace(when, c.socket.fd());
}

int Gate::WaitMs() const {
    Deadline next = Clock::now() + std::chrono::hours(1);
    if (!timers_.empty()) {
        next = std::min(next, timers_.begin()->first);
    }
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count() + 1;
    int wait = ms < 0 ? 0 : static_cast<int>(std::min<long long>(ms, 3600 * 1000));
    // Paused accepting and waiting bodies are looked at again soon.
    if (!accepting_ || !waiting_.empty()) {
        wait = std::min(wait, 20);
    }
    return wait;
}

void Gate::Run() {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll_ < 0 || !Watch(listener_.fd(), EPOLLIN, EPOLL_CTL_ADD) ||
        !Watch(ctx_.stop.Fd(), EPOLLIN, EPOLL_CTL_ADD)) {
        return;
    }
    epoll_event events[128];
    while (!ctx_.stop.IsRaised()) {
        const bool room =
            holdings_->Connections() < limits_.maxConnections && Clock::now() >= acceptPausedUntil_;
        if (room != accepting_) {
            accepting_ = room;
            Watch(listener_.fd(), room ? std::uint32_t{EPOLLIN} : 0u, EPOLL_CTL_MOD);
        }
        ResumeWaiting();
        const int n = ::epoll_wait(epoll_, events, 128, WaitMs());
        if (n < 0 && errno != EINTR) {
            return;
        }
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == ctx_.stop.Fd()) {
                return;
            }
            if (fd == listener_.fd()) {
                AcceptWaiting();
            } else {
                Advance(fd, events[i].events);
            }
        }
        ExpireDue();
    }
}

void Gate::AcceptWaiting() {
    while (holdings_->Connections() < limits_.maxConnections) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listener_.fd(), reinterpret_cast<sockaddr*>(&from), &length,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // Out of descriptors or memory: a short breath instead of a spin.
                acceptPausedUntil_ = Clock::now() + std::chrono::milliseconds(10);
            }
            return;
        }
        Socket incoming(fd);
        const std::uint32_t client = ntohl(from.sin_addr.s_addr);
        if (!holdings_->AdmitConnection(client)) {
            // Its host holds its share already. Taken from the backlog all the same, so
            // that the connections of other hosts behind it come in; the reset tells a
            // sender that its message was refused.
            ResetOnClose(incoming);
            continue;
        }
        Connection& c = open_[fd];
        c.socket = std::move(incoming);
        c.client = client;
        c.accepted = Clock::now();
        c.timer = timers_.end();
        SetTimer(c, DeadlineIn(ctx_.timings.idleLimit));
        if (!Watch(fd, EPOLLIN, EPOLL_CTL_ADD)) {
            Drop(fd);
        }
    }
}

void Gate::Advance(int fd, std::uint32_t events) {
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        return;
    }
    Connection& c = found->second;
    if (c.waiting) {
        // Only a failure is reported while it waits for room: the body can no longer come.
        if ((events & (EPOLLERR | EPOLLHUP)) != 0) {
            HandOver(fd, /*bodyWhole=*/false);
        }
        return;
    }
    if (c.stage != Stage::Body) {
        if (!ReadHead(c) || c.stage != Stage::Body) {
            return;
        }
    }
    ReadBodyPart(c);
}

bool Gate::ReadHead(Connection& c) {
    const int fd = c.socket.fd();
    for (;;) {
        const ssize_t n = ::recv(fd, c.head + c.headHave, sizeof c.head - c.headHave, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            Drop(fd);  // closed or failed before the packet was whole
            return false;
        }
        if (c.stage == Stage::First) {
            // It has begun to talk: the rest of the packet must follow within the limit.
            c.stage = Stage::Header;
            SetTimer(c, DeadlineIn(ctx_.timings.idleLimit));
        }
        c.headHave += static_cast<std::size_t>(n);
        if (c.headHave < sizeof c.head) {
            continue;
        }
        c.plan = PlanExchange(ctx_, PacketFromWire(c.head), c.client);
        if (!c.plan.run) {
            Drop(fd);
            return false;
        }
        if (!c.plan.readBody || !BodyLengthAcceptable(c.plan.bodyLength)) {
            HandOver(fd, /*bodyWhole=*/false);
            return false;
        }
        if (c.plan.bodyLength == 0) {
            HandOver(fd, /*bodyWhole=*/true);
            return false;
        }
        c.stage = Stage::Body;
        c.bodyBeforeLast = static_cast<std::size_t>(c.plan.bodyLength) - 1;
        SetTimer(c, DeadlineIn(ctx_.timings.bodyLimit));
        if (Reserve(c) != Holdings::Room::Taken) {
            c.waiting = true;
            waiting_.push_back(fd);
            Watch(fd, 0, EPOLL_CTL_MOD);
            return false;
        }
        return true;
    }
}

bool Gate::ReadBodyPart(Connection& c) {
    const int fd = c.socket.fd();
    while (c.body.size() < c.bodyBeforeLast) {
        const std::size_t want = std::min(c.bodyBeforeLast - c.body.size(), sizeof scratch_);
        const ssize_t n = ::recv(fd, scratch_, want, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            HandOver(fd, /*bodyWhole=*/false);  // cut short by a close or a failure
            return false;
        }
        if (c.body.empty() && c.bodyBeforeLast < sizeof scratch_) {
            c.body.reserve(c.bodyBeforeLast + 1);
        }
        c.body.append(scratch_, static_cast<std::size_t>(n));
    }
    char last = 0;
    bool failed = false;
    const int seen = PeekOneByte(c.socket, &last, &failed);
    if (seen == 1) {
        c.body.push_back(last);
        HandOver(fd, /*bodyWhole=*/true);
        return false;
    }
    if (seen == 0 || failed) {
        HandOver(fd, /*bodyWhole=*/false);
        return false;
    }
    return true;
}

Holdings::Room Gate::Reserve(Connection& c) {
    const auto length = static_cast<std::size_t>(c.plan.bodyLength);
    if (length <= kShortBody) {
        return Holdings::Room::Taken;
    }
    const Holdings::Room room = holdings_->ReserveBody(c.client, length);
    if (room == Holdings::Room::Taken) {
        c.reserved = length;
    }
    return room;
}

void Gate::Forget(Connection& c) {
    holdings_->ReleaseBody(c.client, c.reserved);
    c.reserved = 0;
    holdings_->ReleaseConnection(c.client);
}

void Gate::Drop(int fd) {
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        return;
    }
    Watch(fd, 0, EPOLL_CTL_DEL);
    if (found->second.timer != timers_.end()) {
        timers_.erase(found->second.timer);
    }
    Forget(found->second);
    open_.erase(found);  // closes it
}

void Gate::HandOver(int fd, bool bodyWhole) {
    const auto found = open_.find(fd);
    if (found == open_.end()) {
        return;
    }
    Connection& c = found->second;
    Watch(fd, 0, EPOLL_CTL_DEL);
    if (c.timer != timers_.end()) {
        timers_.erase(c.timer);
    }
    GatheredExchange exchange;
    exchange.clientAddr = c.client;
    exchange.command = c.plan.command;
    exchange.accepted = c.accepted;
    std::size_t kept = 0;
    if (bodyWhole) {
        kept = c.reserved;
        exchange.body = std::move(c.body);
    } else {
        holdings_->ReleaseBody(c.client, c.reserved);  // a failed body is not carried further
    }
    const std::uint32_t client = c.client;
    exchange.connection = std::move(c.socket);
    open_.erase(found);
    std::shared_ptr<Holdings> holdings = holdings_;
    exchange.release = std::shared_ptr<void>(nullptr, [holdings, client, kept](void*) {
        holdings->ReleaseBody(client, kept);
        holdings->ReleaseConnection(client);
    });
    pool_.SubmitGathered(std::move(exchange));
}

void Gate::ExpireDue() {
    const Deadline now = Clock::now();
    while (!timers_.empty() && timers_.begin()->first <= now) {
        const int fd = timers_.begin()->second;
        const auto found = open_.find(fd);
        if (found == open_.end()) {
            timers_.erase(timers_.begin());
            continue;
        }
        if (found->second.stage == Stage::Body) {
            HandOver(fd, /*bodyWhole=*/false);  // too slow: given up, as a cut body
        } else {
            Drop(fd);  // said nothing, or not its whole packet, within the idle limit
        }
    }
}

void Gate::ResumeWaiting() {
    // First come, first served: a long body never overtakes one that waits before it for
    // room in the budget. One that waits for its own host's share holds up nobody else.
    std::vector<int> still;
    std::size_t next = 0;
    for (; next < waiting_.size(); ++next) {
        const auto found = open_.find(waiting_[next]);
        if (found == open_.end() || !found->second.waiting) {
            continue;  // gone meanwhile (given up, or its descriptor now serves another)
        }
        Connection& c = found->second;
        const Holdings::Room room = Reserve(c);
        if (room == Holdings::Room::BudgetFull) {
            break;
        }
        if (room == Holdings::Room::SourceFull) {
            still.push_back(waiting_[next]);
            continue;
        }
        c.waiting = false;
        Watch(waiting_[next], EPOLLIN, EPOLL_CTL_MOD);
    }
    still.insert(still.end(), waiting_.begin() + static_cast<std::ptrdiff_t>(next), waiting_.end());
    waiting_.swap(still);
}

}  // namespace

void RunConnectionGate(NodeContext& ctx, HandlerPool& pool, const Socket& listener,
                       GateLimits limits) {
    Gate gate(ctx, pool, listener, limits);
    gate.Run();
}

}  // namespace zorva
