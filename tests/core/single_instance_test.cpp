// The guard is an abstract socket name, which belongs to the network namespace: the test
// runs in a child process in a namespace of its own, so it never meets a real instance.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/SingleInstance.h"

namespace zorva {
namespace {

TEST(SingleInstance, OneHolderPerNamespace) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root for a network namespace of its own";
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNET) != 0) _exit(10);
        {
            SingleInstanceGuard first;
            if (!first.Acquire()) _exit(11);
            if (!first.Acquire()) _exit(12);  // holding it already counts
            SingleInstanceGuard second;
            if (second.Acquire()) _exit(13);
        }
        SingleInstanceGuard after;  // the first holder has gone
        if (!after.Acquire()) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace zorva
