// `zorva doctor` on test hosts: a clean segment, a port another program holds, a packet
// filter that drops the circle's requests, no interface at all, and hosts listed across a
// router. The doctor never disturbs the node beside it.

#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

// Looks in standard output alone; text on standard error does not count.
bool Has(const RunResult& r, const std::string& text) {
    return r.out.find(text) != std::string::npos;
}

// The doctor's lines that report a problem.
std::vector<std::string> Problems(const RunResult& r) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < r.out.size()) {
        // A last line without a newline ends at the end of the output; at then becomes size + 1
        // and the loop stops.
        const std::size_t end = std::min(r.out.find('\n', at), r.out.size());
        const std::string line = r.out.substr(at, end - at);
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        if (line.rfind("PROBLEM ", 0) == 0) lines.push_back(line);
        at = end + 1;
    }
    return lines;
}

std::string Shown(const RunResult& r) {
    return "exit code " + std::to_string(r.exitCode) + ", output:\n" + r.out + r.err;
}

// The command goes through the shell, so quoting inside it matters. ASSERT_EQ needs a void
// function and leaves just this helper: the calling test goes on after a failure.
void InNamespace(const Host& host, const std::string& command) {
    const std::string line = "ip netns exec " + host.ns() + " " + command;
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

class DoctorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    // Uses EXPECT rather than ASSERT because a function that returns a value cannot use the fatal
    // form. A run that hits the 60 s limit is therefore marked as failed, but its result still
    // reaches the caller.
    RunResult Doctor(Host& host, const Env& env = {}) {
        RunResult r = host.Run({"doctor"}, env, seconds(60));
        EXPECT_FALSE(r.timedOut);
        Measure(host.label() + " doctor run (s)", std::to_string(r.seconds));
        return r;
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(DoctorTest, CleanSegmentBesideARunningNode) {
    Host& master = net->AddHost(1, "alpha");
    Host& other = net->AddHost(2, "bravo");
    ASSERT_TRUE(StartInTurn({&master}));

    // Beside the running node: its ports, and itself as the master.
    const RunResult here = Doctor(master);
    EXPECT_EQ(here.exitCode, 0) << Shown(here);
    // The pid ties the doctor's findings to this very node, not just to some instance.
    const std::string pid = std::to_string(master.nodePid());
    EXPECT_TRUE(Has(here, "ok      instance: ZORVA runs on this host (pid " + pid + ")"))
        << here.out;
    EXPECT_TRUE(
        Has(here, "ok      UDP 8888 (requests): held by the running ZORVA (pid " + pid + ")"))
        << here.out;
    EXPECT_TRUE(
        Has(here, "ok      TCP 8888 (messages): held by the running ZORVA (pid " + pid + ")"))
        << here.out;
    EXPECT_TRUE(Has(
        here, "ok      interface: eth0 " + master.dotted() + "/24, the first interface that is up"))
        << here.out;
    EXPECT_TRUE(Has(here, "ok      broadcast: " + Dotted(net->Broadcast()))) << here.out;
    EXPECT_TRUE(Has(here, "the master of the segment answers: " + master.dotted() + " (this host)"))
        << here.out;
    EXPECT_TRUE(Has(here, "no problems found")) << here.out;

    // On another host the doctor takes no guard: a node started while it runs comes up and
    // joins, and the master noticed nothing but the questions.
    RunResult there;
    std::thread doctor([&] { there = Doctor(other); });
    // A head start, so that the node comes up while the doctor is already at work.
    std::this_thread::sleep_for(milliseconds(300));
    other.StartNode();
    doctor.join();
    EXPECT_EQ(there.exitCode, 0) << Shown(there);
    // The text stops at "after" because the time that follows differs from run to run.
    EXPECT_TRUE(Has(there, "the master of the segment answers: " + master.dotted() + " after"))
        << there.out;
    EXPECT_TRUE(Has(there, "TCP 8888 of the master " + master.dotted() + " takes connections"))
        << there.out;
    EXPECT_TRUE(WaitForLists({&master, &other}, {&master, &other}, seconds(10)));
    // The one event is from the node's own start: neither the doctor's questions nor the newcomer
    // caused another takeover.
    EXPECT_EQ(master.CountEvents("zorva: became master"), 1u);
    EXPECT_EQ(master.LastRole(), "master");
}

TEST_F(DoctorTest, PortsHeldByAnotherProgramAreNamed) {
    Host& host = net->AddHost(3, "charlie");
    // Both sockets sit in the host's namespace but belong to the test process, so that is the
    // program the doctor must name. They have to stay open until the doctor has run.
    UdpEndpoint squatter = host.Udp(8888);
    ASSERT_TRUE(squatter.ok());
    const Fd listener = ListenTcp(host.ns(), 8888);
    ASSERT_TRUE(listener.valid());
    const RunResult r = Doctor(host);
    EXPECT_EQ(r.exitCode, 1) << Shown(r);
    const std::string self = "net_tests (pid " + std::to_string(::getpid()) + ")";
    // Comparing the whole vector also checks the order and that nothing else is reported.
    EXPECT_EQ(Problems(r), (std::vector<std::string>{
                               "PROBLEM UDP 8888 (requests): held by another program: " + self,
                               "PROBLEM TCP 8888 (messages): held by another program: " + self,
                           }))
        << r.out;
    EXPECT_TRUE(Has(r, "ok      UDP 8889 (probe answers): free")) << r.out;
    EXPECT_TRUE(Has(r, "2 problems found")) << r.out;
}

TEST_F(DoctorTest, FirewallRuleThatDropsTheRequestsIsFound) {
    // Without the tool the rules cannot be set up, so the test is skipped instead of failing.
    if (::access("/usr/sbin/nft", X_OK) != 0) GTEST_SKIP() << "nft is not installed";
    Host& host = net->AddHost(4, "delta");
    InNamespace(host, "nft add table inet zorvatest");
    // The single quotes keep the shell from treating the semicolons and braces as its own syntax.
    // With policy accept, the chain itself drops nothing; only an explicit rule can.
    InNamespace(host,
                "nft add chain inet zorvatest input "
                "'{ type filter hook input priority 0; policy accept; }'");
    // The accept rule is a counterexample: it names port 8888 too, yet must not be reported, which
    // the count of one problem below confirms.
    InNamespace(host, "nft add rule inet zorvatest input tcp dport 8888 accept");
    InNamespace(host, "nft add rule inet zorvatest input udp dport 8888 drop");
    const RunResult r = Doctor(host);
    EXPECT_EQ(r.exitCode, 1) << Shown(r);
    const std::vector<std::string> problems = Problems(r);
    // Fatal, because problems[0] is read next.
    ASSERT_EQ(problems.size(), 1u) << r.out;
    // The number after "handle" is assigned when the rule is added, so the line is matched in two
    // pieces around it.
    EXPECT_NE(problems[0].find("PROBLEM firewall: nftables table inet zorvatest, chain input, rule "
                               "handle "),
              std::string::npos)
        << r.out;
    EXPECT_NE(problems[0].find(" drops incoming UDP 8888"), std::string::npos) << r.out;
    EXPECT_TRUE(Has(r, "hint: allow UDP 8888, 8889 and 9888 and TCP 8888")) << r.out;
}

TEST_F(DoctorTest, NoInterfaceAtAll) {
    Host& host = net->AddHost(5, "echo");
    InNamespace(host, "ip link set eth0 down");
    const RunResult r = Doctor(host);
    EXPECT_EQ(r.exitCode, 1) << Shown(r);
    // The lack of an address must show up as a single problem. That the master could not be asked
    // follows from it and is a note, which Problems does not collect.
    EXPECT_EQ(Problems(r),
              (std::vector<std::string>{"PROBLEM interface: no network interface that is up has "
                                        "an IPv4 address (loopback does not count)"}))
        << r.out;
    EXPECT_TRUE(Has(r, "note    master: nobody asked: there is no address to ask from")) << r.out;
}

TEST_F(DoctorTest, ChosenInterfaceThatDoesNotExist) {
    Host& host = net->AddHost(6, "foxtrot");
    // A wrong choice is a problem although the node can still run: the line must also name the
    // interface taken instead, here eth0 with its address.
    const RunResult r = Doctor(host, {{"ZORVA_INTERFACE", "nosuch0"}});
    EXPECT_EQ(r.exitCode, 1) << Shown(r);
    EXPECT_EQ(
        Problems(r),
        (std::vector<std::string>{"PROBLEM interface: \"nosuch0\" (chosen by "
                                  "ZORVA_INTERFACE=nosuch0) does not exist or has no IPv4 address; "
                                  "the node takes the first interface instead: eth0 " +
                                  host.dotted() + "/24"}))
        << r.out;
}

TEST_F(DoctorTest, ListedHostsAcrossTheRouter) {
    net->AddRoutedSegment();
    Host& a1 = net->AddHost(1, "alpha");
    Host& a2 = net->AddHost(2, "bravo");
    Host& far = net->AddHost(7, "golf", 1);
    // The order matters: a1 comes up first and becomes the master, a2 joins as its follower.
    ASSERT_TRUE(StartInTurn({&a1, &a2}));
    // No host is added with number 77, so nothing answers at this address.
    const std::string absent = Dotted(net->Addr(77));
    // Three entries parted by blanks, one of each kind: a running follower, an address without a
    // host, and the literal word a2, which is no address at all.
    const RunResult r = Doctor(far, {{"ZORVA_PEERS", a2.dotted() + " " + absent + " a2"}});
    EXPECT_EQ(r.exitCode, 1) << Shown(r);
    EXPECT_TRUE(Has(r, "ok      peer " + a2.dotted() + ": follows the master " + a1.dotted() +
                           " and names it (answered after "))
        << r.out;
    // a1 is not in the list; the doctor can learn of it from a2's answer and must then try its TCP
    // port across the router.
    EXPECT_TRUE(Has(r, "ok      peer " + a2.dotted() + ": TCP 8888 of the master " + a1.dotted() +
                           " takes connections"))
        << r.out;
    // The malformed entry is reported first although it stands last in the list.
    EXPECT_EQ(Problems(r), (std::vector<std::string>{
                               "PROBLEM peers: \"a2\" is not the IPv4 address of a host",
                               "PROBLEM peer " + absent +
                                   ": no answer to \"master?\" or \"ispeer?\" within 1.5 s",
                           }))
        << r.out;
    // Nobody on the far segment: that alone is no problem.
    EXPECT_TRUE(Has(r, "note    master: no master answers on the segment")) << r.out;
}

}  // namespace
}  // namespace zorva::nettest
