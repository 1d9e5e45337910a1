// The handler pool bounds the threads and the queue: idle connections are dropped after the
// idle limit, and while everything is busy the listener waits instead of piling up work.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "TestFolder.h"
#include "net/HandlerPool.h"
#include "net/NodeContext.h"

namespace zorva {
namespace {

struct Pair {
    int client = -1;
    Socket server;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        client = fds[0];
        server = Socket(fds[1]);
    }
    ~Pair() { ::close(client); }
    // True once the server side has been closed.
    bool ServerClosed() const {
        char c;
        return ::recv(client, &c, 1, MSG_DONTWAIT) == 0;
    }
};

TEST(HandlerPool, IdleConnectionsHoldTheThreadsOnlyForTheIdleLimit) {
    using namespace std::chrono;
    testing::TempFolder folder;
    PeerNode node;
    ResetNode(node);
    NodeContext ctx(node, folder.path());
    ctx.timings.idleLimit = milliseconds(300);
    HandlerPool pool(ctx, /*threads=*/2, /*queueCapacity=*/1);

    Pair idle[3];
    const auto start = steady_clock::now();
    for (Pair& p : idle) {
        ASSERT_TRUE(pool.WaitForRoom());
        pool.Submit(std::move(p.server), 0);
    }
    // Two are being served and one waits: no room until a thread has dropped its own.
    ASSERT_TRUE(pool.WaitForRoom());
    EXPECT_GE(steady_clock::now() - start, milliseconds(250));
    for (int i = 0; i < 100 && !(idle[0].ServerClosed() && idle[1].ServerClosed()); ++i) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_TRUE(idle[0].ServerClosed());
    EXPECT_TRUE(idle[1].ServerClosed());

    // At the stop, whatever still waits is closed unserved.
    Pair late;
    pool.Submit(std::move(late.server), 0);
    ctx.stop.Raise();
    pool.RequestStop();
    pool.Join();
    EXPECT_TRUE(late.ServerClosed());
    EXPECT_FALSE(pool.WaitForRoom());
}

}  // namespace
}  // namespace zorva
