// The test segment itself: hosts reach each other, see only their own interface, and
// everything made is gone again afterwards, also when the test process is stopped by a
// signal or was killed outright in an earlier run.

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "tests/net/CleanupRegistry.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

std::set<std::string> RootInterfaces() {
    std::set<std::string> names;
    if (struct if_nameindex* list = ::if_nameindex()) {
        for (struct if_nameindex* i = list; i->if_index != 0; ++i) names.insert(i->if_name);
        ::if_freenameindex(list);
    }
    return names;
}

bool NamespaceExists(const std::string& name) {
    return std::filesystem::exists("/run/netns/" + name);
}

struct FirstInterface {
    std::string name;
    std::uint32_t addr = 0;
    std::uint32_t mask = 0;
    int count = 0;  // interfaces that are up, not loopback, with an IPv4 address
};

// What a program started in the namespace finds as its first usable interface.
FirstInterface FirstInterfaceIn(const std::string& ns) {
    FirstInterface found;
    std::thread look([&] {
        int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) return;
        ::close(fd);
        ifaddrs* list = nullptr;
        if (::getifaddrs(&list) != 0) return;
        for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
            if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
            if (found.count++ == 0) {
                found.name = i->ifa_name;
                found.addr = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr);
                found.mask = ntohl(reinterpret_cast<sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr);
            }
        }
        ::freeifaddrs(list);
    });
    look.join();
    return found;
}

TEST(TestSegment, HostsSeeOnlyTheirOwnInterfaceAndReachEachOther) {
    ZORVA_NEED_NETNS();
    TestNet net;
    Host& a = net.AddHost(10);
    Host& b = net.AddHost(20);

    for (Host* h : {&a, &b}) {
        FirstInterface first = FirstInterfaceIn(h->ns());
        EXPECT_EQ(first.count, 1) << h->label();
        EXPECT_EQ(first.name, "eth0") << h->label();
        EXPECT_EQ(Dotted(first.addr), h->dotted());
        EXPECT_EQ(Dotted(first.mask), "255.255.255.0");
    }

    // Unicast: the receiver sees the sender's own address as source.
    UdpEndpoint receiver = b.Udp(8888);
    UdpEndpoint sender = a.Udp(0, true);
    ASSERT_TRUE(receiver.ok());
    ASSERT_TRUE(sender.ok());
    ASSERT_TRUE(sender.SendTo(b.addr(), 8888, "unicast"));
    auto got = receiver.Receive(milliseconds(2000));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, "unicast");
    EXPECT_EQ(got->from, a.addr());
    EXPECT_EQ(got->to, b.addr());

    // Directed broadcast reaches the other host, marked with the broadcast destination.
    ASSERT_TRUE(sender.SendTo(net.Broadcast(), 8888, "broadcast"));
    got = receiver.Receive(milliseconds(2000));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, "broadcast");
    EXPECT_EQ(got->to, net.Broadcast());

    // The sending host hears its own broadcast too, as the nodes rely on.
    UdpEndpoint own = a.Udp(8888);
    ASSERT_TRUE(own.ok());
    ASSERT_TRUE(sender.SendTo(net.Broadcast(), 8888, "self"));
    got = own.Receive(milliseconds(2000));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->bytes, "self");

    // TCP both ways on one connection.
    Fd listener = ListenTcp(b.ns(), 8888);
    ASSERT_TRUE(listener.valid());
    Fd client = a.Connect(b);
    ASSERT_TRUE(client.valid());
    std::uint32_t from = 0;
    Fd server = AcceptTcp(listener.get(), milliseconds(2000), &from);
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(from, a.addr());
    ASSERT_TRUE(SendAll(client.get(), "ping"));
    EXPECT_EQ(ReadUpTo(server.get(), 4, milliseconds(2000)), "ping");
    ASSERT_TRUE(SendAll(server.get(), "pong"));
    server.reset();
    ReadResult answer = ReadUntilClosed(client.get(), milliseconds(2000));
    EXPECT_TRUE(answer.closed);
    EXPECT_EQ(answer.bytes, "pong");
}

TEST(TestSegment, PortsOfTheCircleStayInsideTheHostsNamespace) {
    ZORVA_NEED_NETNS();
    TestNet net;
    Host& a = net.AddHost(10);
    Host& b = net.AddHost(20);
    // The same port bound in two hosts at once: each namespace has its own.
    UdpEndpoint first = a.Udp(8888);
    UdpEndpoint second = b.Udp(8888);
    EXPECT_TRUE(first.ok());
    EXPECT_TRUE(second.ok());
    // A second bind in the same host fails, as for two nodes on one machine.
    UdpEndpoint again = a.Udp(8888);
    EXPECT_FALSE(again.ok());
}

TEST(TestSegment, EverythingMadeIsRemovedAfterwards) {
    ZORVA_NEED_NETNS();
    std::set<std::string> rootBefore = RootInterfaces();
    std::vector<std::string> namespaces;
    std::filesystem::path folder;
    {
        TestNet net;
        namespaces.push_back(net.hub());
        for (int octet : {10, 11, 12}) namespaces.push_back(net.AddHost(octet).ns());
        folder = net.folder();
        for (const auto& ns : namespaces) EXPECT_TRUE(NamespaceExists(ns)) << ns;
        EXPECT_TRUE(std::filesystem::exists(folder / "h10" / "Zorva.ini"));
        EXPECT_EQ(RootInterfaces(), rootBefore) << "interfaces appeared in the root namespace";
    }
    for (const auto& ns : namespaces) EXPECT_FALSE(NamespaceExists(ns)) << ns;
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(RootInterfaces(), rootBefore);
}

TEST(TestSegment, TwoSegmentsAtOnceDoNotCollide) {
    ZORVA_NEED_NETNS();
    TestNet one;
    TestNet two;
    EXPECT_NE(one.hub(), two.hub());
    EXPECT_NE(one.folder(), two.folder());
    Host& a = one.AddHost(10);
    Host& b = two.AddHost(10);
    EXPECT_NE(a.ns(), b.ns());
    // A broadcast on one segment does not reach the other.
    Host& a2 = one.AddHost(11);
    UdpEndpoint listenTwo = b.Udp(8888);
    UdpEndpoint listenOne = a2.Udp(8888);
    UdpEndpoint sender = a.Udp(0, true);
    ASSERT_TRUE(sender.SendTo(one.Broadcast(), 8888, "only here"));
    EXPECT_TRUE(listenOne.Receive(milliseconds(2000)).has_value());
    EXPECT_FALSE(listenTwo.Receive(milliseconds(300)).has_value());
}

TEST(TestSegment, SignalToTheTestProcessStillRemovesEverything) {
    ZORVA_NEED_NETNS();
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeFds[0]);
        TestNet* net = new TestNet;  // never destroyed: only the signal can clean up
        Host& h = net->AddHost(10);
        pid_t sleeper = ::fork();
        if (sleeper == 0) {
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        RegisterProcess(sleeper);
        std::string report = net->hub() + "\n" + h.ns() + "\n" + net->folder().string() + "\n" +
                             std::to_string(sleeper) + "\n";
        (void)!::write(pipeFds[1], report.data(), report.size());
        ::close(pipeFds[1]);
        ::raise(SIGTERM);
        ::_exit(3);  // not reached
    }
    ::close(pipeFds[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;

    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < report.size()) {
        std::size_t end = report.find('\n', at);
        lines.push_back(report.substr(at, end - at));
        at = end + 1;
    }
    ASSERT_EQ(lines.size(), 4u) << report;
    EXPECT_FALSE(NamespaceExists(lines[0]));
    EXPECT_FALSE(NamespaceExists(lines[1]));
    EXPECT_FALSE(std::filesystem::exists(lines[2]));
    pid_t sleeper = static_cast<pid_t>(std::stol(lines[3]));
    EXPECT_NE(::kill(sleeper, 0), 0) << "the registered process survived";
}

TEST(TestSegment, LeftoversOfAKilledRunAreRemovedByTheNext) {
    ZORVA_NEED_NETNS();
    // A pid that certainly belongs to no process any more.
    pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);

    std::string staleNs = std::string(kNamespacePrefix) + std::to_string(dead) + "-1-hub";
    std::string liveNs = std::string(kNamespacePrefix) + std::to_string(::getpid()) + "-999-hub";
    auto staleFolder = std::filesystem::temp_directory_path() /
                       (std::string(kFolderPrefix) + std::to_string(dead) + "-1-abc");
    std::filesystem::create_directories(staleFolder / "h10");
    RegisterNamespace(liveNs);
    // Tests running beside this one clear leftovers of dead runs too, and may take this
    // namespace away while it is being made: then make it again.
    bool made = false;
    for (int attempt = 0; attempt < 5 && !made; ++attempt) {
        made = std::system(("ip netns add " + staleNs + " 2>/dev/null").c_str()) == 0;
        if (!made) {
            std::system(("ip netns del " + staleNs + " 2>/dev/null").c_str());
        }
    }
    ASSERT_TRUE(made) << "cannot make " << staleNs;
    ASSERT_EQ(std::system(("ip netns add " + liveNs).c_str()), 0);

    RemoveLeftovers();
    EXPECT_FALSE(NamespaceExists(staleNs));
    EXPECT_FALSE(std::filesystem::exists(staleFolder));
    EXPECT_TRUE(NamespaceExists(liveNs)) << "a namespace of a living run was removed";

    RemoveNamespace(liveNs);
    UnregisterNamespace(liveNs);
    RemoveNamespace(staleNs);
    std::error_code ec;
    std::filesystem::remove_all(staleFolder, ec);
}

}  // namespace
}  // namespace zorva::nettest
