// The window-free node through a join, messages both ways, a failover and an orderly end
// on SIGTERM, checked for leaks: under valgrind's memcheck in a normal build, by
// LeakSanitizer in a sanitizer build (where the program carries it).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "tests/faults-net/FaultHarness.h"
#include "tests/net/CircleSteps.h"

namespace zorva::faulttest {
namespace {

using nettest::Measure;
using nettest::WaitForLists;

#ifdef ZORVA_PROGRAM_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

bool HaveValgrind() {
    return ::access("/usr/bin/valgrind", X_OK) == 0;
}

// "master" or "follower A.B.C.D" from the last role event in a node's output.
std::string LastRoleIn(const std::string& err) {
    const auto became = err.rfind("zorva: became master");
    const auto follows = err.rfind("zorva: follows master ");
    if (became == std::string::npos && follows == std::string::npos) return "none";
    if (follows == std::string::npos || (became != std::string::npos && became > follows)) {
        return "master";
    }
    const auto start = follows + std::string("zorva: follows master ").size();
    return "follower " + err.substr(start, err.find('\n', start) - start);
}

class LeakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        if (!kSanitized && !HaveValgrind()) GTEST_SKIP() << "valgrind is not installed";
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(LeakTest, LongNodeThroughJoinMessagesFailoverAndExitLeaksNothing) {
    Host& master = net->AddHost(10);
    Host& checked = net->AddHost(20);  // the node under the leak check
    Host& other = net->AddHost(30);
    std::vector<std::string> prefix;
    nettest::Env env;
    if (kSanitized) {
        env.push_back({"ASAN_OPTIONS", "detect_leaks=1:abort_on_error=0"});
        env.push_back({"LSAN_OPTIONS", "exitcode=23"});
    } else {
        prefix = {"valgrind", "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                  "--show-leak-kinds=definite,indirect", "--error-exitcode=99",
                  // `zorva --headless` of the build with the window becomes zorva-node.
                  "--trace-children=yes", "--child-silent-after-fork=yes"};
    }
    ASSERT_TRUE(nettest::StartInTurn({&master}));
    ManualNode node(checked, prefix, {"--headless"}, env, net->folder() / "checked");
    ASSERT_GT(node.pid(), 0);
    // Under valgrind everything is slow: a long wait for its join.
    ASSERT_TRUE(WaitForLists({&master, &checked}, {&master, &checked}, seconds(90)))
        << node.Stderr();
    other.StartNode();
    ASSERT_TRUE(
        WaitForLists({&master, &checked, &other}, {&master, &checked, &other}, seconds(60)));

    // Messages to it and from its host, each way.
    EXPECT_EQ(master.Send({&checked}, "to the checked node").exitCode, 0);
    EXPECT_EQ(other.Send({&checked}, "again to it").exitCode, 0);
    EXPECT_EQ(checked.Send({&other}, "from its host").exitCode, 0);
    EXPECT_TRUE(nettest::WaitUntil(
        [&] { return checked.LogBytes().find("again to it<BR>") != std::string::npos; },
        seconds(30)));

    // Failover: the master is killed; one of the two takes over, the other follows.
    master.StopNode(SIGKILL);
    EXPECT_TRUE(WaitForLists({&checked, &other}, {&checked, &other}, seconds(90))) << node.Stderr();
    EXPECT_EQ(other.Send({&checked}, "after the failover").exitCode, 0);
    std::this_thread::sleep_for(seconds(4));  // a few watchdog rounds in the new roles

    const int status = node.Stop(SIGTERM, seconds(120));
    const std::string err = node.Stderr();
    ASSERT_NE(status, -1) << "the node did not end on SIGTERM\n" << err;
    EXPECT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "leak or error reported:\n" << err;
    EXPECT_EQ(err.find("LeakSanitizer"), std::string::npos) << err;
    if (!kSanitized) {
        EXPECT_NE(err.find("ERROR SUMMARY: 0 errors"), std::string::npos) << err;
        // "in use at exit: N bytes in M blocks" and the totals, for the record.
        const auto heap = err.find("in use at exit:");
        const auto line = err.find('\n', err.find("total heap usage:"));
        Measure(
            "valgrind's heap summary of the node",
            heap == std::string::npos
                ? std::string("none")
                : err.substr(heap, line == std::string::npos ? std::string::npos : line - heap));
        Measure("node's role after the failover", LastRoleIn(err));
    }
    Measure("leak check by", kSanitized ? "LeakSanitizer" : "valgrind memcheck");
}

}  // namespace
}  // namespace zorva::faulttest
