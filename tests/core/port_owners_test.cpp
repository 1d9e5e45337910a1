// Who holds a port, read from a /proc tree laid out as the system lays it out.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestFolder.h"
#include "net/PortOwners.h"

namespace zorva {
namespace {

// Finds which process holds a port by joining two kinds of data in the layout of Linux's /proc:
// the socket tables give an inode for a port or an abstract name, and the descriptor links of the
// processes give a pid for an inode. The parsers are tried on the texts below, then the fixture
// writes the same texts into a temporary tree whose root goes to the lookups. A port counts as the
// instance's when its holder is the process that holds the guard name, so GuardHolder comes before
// FindPortUse.
const char* const kUdp =
    "   sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode ref pointer drops\n"
    "  101: 00000000:22B8 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
    "0 5001 2 0000000000000000 0\n"  // *:8888
    "  102: 0100007F:22B9 00000000:0000 07 00000000:00000000 00:00000000 00000000  1000        "
    "0 5002 2 0000000000000000 0\n"  // 127.0.0.1:8889
    "  103: 00000000:1F90 00000000:0000 07 00000000:00000000 00:00000000 00000000     0        "
    "0 5003 2 0000000000000000 0\n";  // *:8080

// Ports are hexadecimal: 22B8 is 8192 + 512 + 176 + 8 = 8888. Both rows have that local port, and
// only the state column tells the listener (0A) from the established connection (01).
const char* const kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n"
    "   0: 00000000:22B8 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
    "6001 1 0000000000000000 100 0 0 10 0\n"  // listening on 8888
    "   1: 0A00000A:22B8 0B00000A:D431 01 00000000:00000000 00:00000000 00000000     0        0 "
    "6002 1 0000000000000000 20 4 30 10 -1\n";  // a connection it accepted

// The address has 32 hexadecimal digits instead of 8, so the port has to be found by the colon and
// not by a fixed column. 26A0 is 9888.
const char* const kUdp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode ref pointer drops\n"
    "  201: 00000000000000000000000000000000:26A0 00000000000000000000000000000000:0000 07 "
    "00000000:00000000 00:00000000 00000000     0        0 7001 2 0000000000000000 0\n";  // 9888

// A leading @ marks an abstract name. The last row has no path at all, and a parser must get past
// it.
const char* const kUnix =
    "Num       RefCount Protocol Flags    Type St Inode Path\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 8001 @ZorvaMutexMS-07B\n"
    "0000000000000000: 00000002 00000000 00010000 0001 01 8002 @ZorvaPortLock-8889\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 8003 /run/some.sock\n"
    "0000000000000000: 00000003 00000000 00000000 0001 03 8004\n";

TEST(PortOwners, SocketsBoundToAPort) {
    EXPECT_EQ(SocketInodesOnPort(kUdp, 8888, Transport::Udp), std::vector<std::uint64_t>{5001});
    EXPECT_EQ(SocketInodesOnPort(kUdp, 8889, Transport::Udp), std::vector<std::uint64_t>{5002});
    EXPECT_TRUE(SocketInodesOnPort(kUdp, 9888, Transport::Udp).empty());
    // TCP: only a listener keeps another program from listening.
    EXPECT_EQ(SocketInodesOnPort(kTcp, 8888, Transport::Tcp), std::vector<std::uint64_t>{6001});
    EXPECT_EQ(SocketInodesOnPort(kUdp6, 9888, Transport::Udp), std::vector<std::uint64_t>{7001});
    // Lines that do not parse are skipped without an error, even one that starts like a row but
    // holds no address.
    EXPECT_TRUE(SocketInodesOnPort("garbage\n\n1: x y z\n", 8888, Transport::Udp).empty());
}

TEST(PortOwners, AbstractNames) {
    EXPECT_EQ(AbstractSocketInodes(kUnix, "ZorvaMutexMS-07B"), std::vector<std::uint64_t>{8001});
    EXPECT_EQ(AbstractSocketInodes(kUnix, "ZorvaPortLock-8889"), std::vector<std::uint64_t>{8002});
    // The whole name must match; a prefix of a held name finds nothing.
    EXPECT_TRUE(AbstractSocketInodes(kUnix, "ZorvaMutex").empty());
    EXPECT_TRUE(AbstractSocketInodes(kUnix, "/run/some.sock").empty());  // not abstract
}

// A /proc tree: the net files above and processes that hold some of the sockets.
class FakeProc : public ::testing::Test {
  protected:
    FakeProc() {
        std::filesystem::create_directories(proc / "net");
        Write("net/udp", kUdp);
        Write("net/udp6", kUdp6);
        Write("net/tcp", kTcp);
        Write("net/tcp6", "");
        Write("net/unix", kUnix);
        // By inode, this process holds the guard name (8001), UDP 8888 (5001), the TCP listener on
        // 8888 (6001) and a connection accepted there (6002).
        Process(410, "zorva-node", {8001, 5001, 6001, 6002});
        Process(520, "socat", {5002, 1234});
        Process(630, "bash", {});
        std::filesystem::create_directories(proc / "self");  // not a pid: passed over
    }
    void Write(const std::string& name, const std::string& text) { folder.Write(name, text); }
    void Process(int pid, const std::string& comm, const std::vector<std::uint64_t>& sockets) {
        const std::filesystem::path dir = proc / std::to_string(pid);
        std::filesystem::create_directories(dir / "fd");
        Write(std::to_string(pid) + "/comm", comm + "\n");
        int fd = 3;
        // Descriptor 0 leads to something other than a socket, so a scan has to pass over links of
        // another form.
        std::filesystem::create_symlink("/dev/null", dir / "fd" / "0");
        for (const std::uint64_t inode : sockets) {
            // The target is a text such as "socket:[5001]" and no existing file, so the link must
            // be read and not followed.
            std::filesystem::create_symlink("socket:[" + std::to_string(inode) + "]",
                                            dir / "fd" / std::to_string(fd++));
        }
    }
    testing::TempFolder folder;
    // Initialised from `folder`, so it must stay declared after it.
    std::filesystem::path proc = folder.path();
};

TEST_F(FakeProc, PortsByWhoHoldsThem) {
    const std::optional<int> instance = GuardHolder("ZorvaMutexMS-07B", proc);
    // The value is dereferenced in the loop below, so a missing holder has to end the test here.
    ASSERT_EQ(instance, 410);
    const struct {
        std::uint16_t port;
        Transport transport;
        PortState state;
        std::vector<int> pids;
    } cases[] = {
        {8888, Transport::Udp, PortState::HeldByInstance, {410}},
        {8888, Transport::Tcp, PortState::HeldByInstance, {410}},
        {8889, Transport::Udp, PortState::HeldByOther, {520}},
        {9888, Transport::Udp, PortState::HeldUnknown, {}},  // nobody readable holds 7001
        {8080, Transport::Tcp, PortState::Free, {}},
    };
    for (const auto& c : cases) {
        // UDP 8889 leads to inode 5002, then to process 520, which is not 410, so another program
        // holds it. TCP 8080 is free although UDP 8080 is in use, because each transport is looked
        // up in its own tables.
        const PortUse use = FindPortUse(c.port, c.transport, *instance, proc);
        EXPECT_EQ(use.state, c.state) << c.port;
        std::vector<int> pids;
        for (const SocketOwner& o : use.owners) pids.push_back(o.pid);
        EXPECT_EQ(pids, c.pids) << c.port;
    }
    // Without an instance, its ports are another program's.
    const PortUse withoutGuard = FindPortUse(8888, Transport::Udp, 0, proc);
    EXPECT_EQ(withoutGuard.state, PortState::HeldByOther);
    ASSERT_EQ(withoutGuard.owners.size(), 1u);
    EXPECT_EQ(withoutGuard.owners[0].program, "zorva-node");
}

TEST_F(FakeProc, GuardHolderAndNames) {
    EXPECT_TRUE(AbstractNameHeld("ZorvaMutexMS-07B", proc));
    EXPECT_FALSE(AbstractNameHeld("Other", proc));
    EXPECT_EQ(GuardHolder("Other", proc), std::nullopt);
    // The owners do not come in the order of the inodes given: 6002 belongs to 410, which is
    // listed before 520. The accepted connection counts here, since this lookup goes by inode and
    // not by socket state.
    const auto owners = OwnersOfSockets({5002, 6002}, proc);
    ASSERT_EQ(owners.size(), 2u);
    EXPECT_EQ(owners[0].pid, 410);
    EXPECT_EQ(owners[1].program, "socat");
}

}  // namespace
}  // namespace zorva
