// The lock that serialises probes. It binds an abstract socket name made from the port
// number; the test uses a port number of its own (no port is bound).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "net/PortLock.h"
#include "net/StopSignal.h"

namespace zorva {
namespace {

using namespace std::chrono_literals;

// Takes PortLock objects in threads and forked children and checks who gets the lock, in what
// order and by which deadline. The constructor waits for a turn, held() tells whether it came, and
// the lock is given up when the object is destroyed or its process ends. The port is 20000 plus
// the process id modulo 40000, so at most 59999, which fits 16 bits; process 41234 gets 21234. The
// later tests add 1, 2 and 3 to keep their locks apart.
std::uint16_t TestPort() {
    return static_cast<std::uint16_t>(20000 + ::getpid() % 40000);
}

TEST(PortLock, OneHolderAtATimeAndAGivenUpTurnDoesNotBlockTheQueue) {
    const std::uint16_t port = TestPort();
    {
        PortLock first(port, DeadlineIn(1s), nullptr);
        ASSERT_TRUE(first.held());
        std::thread other([&] {
            PortLock second(port, DeadlineIn(50ms), nullptr);
            EXPECT_FALSE(second.held());
        });
        other.join();
        StopSignal stop;
        stop.Raise();
        // The signal is raised before the wait starts, so the turn can be given up long before the
        // 10 s deadline.
        PortLock stopped(port, DeadlineIn(10s), &stop);
        EXPECT_FALSE(stopped.held());
    }
    // Both given-up turns are skipped: the next comer gets the lock.
    PortLock again(port, DeadlineIn(1s), nullptr);
    EXPECT_TRUE(again.held());
}

TEST(PortLock, WaitersAreServedInTheirOrder) {
    const std::uint16_t port = TestPort() + 1;
    std::mutex m;
    std::vector<int> order;
    auto holder = std::make_unique<PortLock>(port, DeadlineIn(1s), nullptr);
    ASSERT_TRUE(holder->held());
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            PortLock lock(port, DeadlineIn(10s), nullptr);
            EXPECT_TRUE(lock.held());
            // The guard is declared after the lock and so destroyed before it: the number is
            // stored while the port lock is still held, and the order in the vector is the order
            // of the turns.
            std::lock_guard g(m);
            order.push_back(i);
        });
        std::this_thread::sleep_for(100ms);  // each one queues before the next comes
    }
    holder.reset();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(PortLock, AnotherProcessWaitsForTheHolder) {
    const std::uint16_t port = TestPort() + 2;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        PortLock lock(port, DeadlineIn(1s), nullptr);
        const char c = lock.held() ? 'y' : 'n';
        // The byte goes out after the lock is taken, so the parent cannot ask first.
        if (::write(ready[1], &c, 1) != 1) _exit(2);
        std::this_thread::sleep_for(300ms);
        // _exit runs no destructors, so the lock goes free because the process ends. Until then it
        // is held for about 300 ms, longer than the 50 ms of `early` and well within the 5 s of
        // `later`.
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, 'y');
    {
        PortLock early(port, DeadlineIn(50ms), nullptr);
        EXPECT_FALSE(early.held());
    }
    PortLock later(port, DeadlineIn(5s), nullptr);
    EXPECT_TRUE(later.held());
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(PortLock, ProcessTakingTurnsBackToBackLetsAWaitingProcessIn) {
    const std::uint16_t port = TestPort() + 3;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Turn after turn, as a sweep or a send to many recipients takes them.
        const auto end = std::chrono::steady_clock::now() + 2s;
        bool told = false;
        while (std::chrono::steady_clock::now() < end) {
            PortLock lock(port, DeadlineIn(5s), nullptr);
            if (!told) {
                const char c = 'y';
                told = ::write(ready[1], &c, 1) == 1;
            }
            // The sleep is inside the lock's scope, so the child holds it for nearly all of its 2
            // s and asks again right after letting go.
            std::this_thread::sleep_for(20ms);
        }
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    {
        // The 1 s deadline is shorter than the child's 2 s run, so success here means a turn
        // between the child's turns and not the child's end.
        PortLock mine(port, DeadlineIn(1s), nullptr);
        EXPECT_TRUE(mine.held()) << "the other process kept the lock turn after turn";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

}  // namespace
}  // namespace zorva
