// A host on two segments takes part in the circle of the interface chosen for it.

#include <gtest/gtest.h>

#include <cstdlib>

#include "net/AddressText.h"
#include "store/PeerListFile.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

// Plugs `host` into the segment of `other` with a second interface "eth1" that has the
// address `other.Addr(octet)`. Removing the namespaces removes it again.
void PlugSecondInterface(const Host& host, const TestNet& other, int octet) {
    // For octet 9 the hub's end is "m9". The pair is created directly inside the two namespaces,
    // so the name has to be free in the hub's namespace and never shows up in the root one.
    const std::string hubEnd = "m" + std::to_string(octet);
    // The order counts: the pair must exist before its ends can be set up. "brd +" lets ip derive
    // the broadcast address from the /24, so that directed broadcasts work on eth1 too.
    const std::string commands[] = {
        "ip link add " + hubEnd + " netns " + other.hub() + " type veth peer name eth1 netns " +
            host.ns(),
        "ip -n " + other.hub() + " link set " + hubEnd + " master br0 up",
        "ip -n " + host.ns() + " addr add " + AddrToDotted(other.Addr(octet)) +
            "/24 brd + dev eth1",
        "ip -n " + host.ns() + " link set eth1 up",
    };
    for (const std::string& command : commands) {
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
}

// True when the peer list holds exactly these addresses, in whatever order: {A, B} matches a list
// of B, A. The size check comes first because the loop alone would accept a list with an extra
// participant, such as one from the wrong segment.
bool ListHolds(const Host& host, const std::vector<std::uint32_t>& addrs) {
    const auto entries = ParsePeerList(host.PeerListBytes());
    if (entries.size() != addrs.size()) {
        return false;
    }
    for (std::uint32_t addr : addrs) {
        bool found = false;
        for (const auto& e : entries) {
            found = found || e.addr == addr;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

class InterfaceChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        a_ = std::make_unique<TestNet>();
        b_ = std::make_unique<TestNet>();
        // `both_` is left stopped here because each test starts it with its own choice of
        // interface. The two others must be masters first, so that it finds a running circle on
        // either side.
        onA_ = &a_->AddHost(1, "alpha");
        onB_ = &b_->AddHost(1, "bravo");
        both_ = &a_->AddHost(9, "multi");
        PlugSecondInterface(*both_, *b_, 9);
        onA_->StartNode();
        onB_->StartNode();
        ASSERT_TRUE(onA_->WaitEvent("zorva: became master", seconds(10)));
        ASSERT_TRUE(onB_->WaitEvent("zorva: became master", seconds(10)));
    }
    void TearDown() override {
        // The nets are still null when SetUp ended before making them, and TearDown runs even
        // then.
        if (HasFailure() && a_ && b_) {
            a_->DumpState();
            b_->DumpState();
        }
    }
    std::unique_ptr<TestNet> a_;
    std::unique_ptr<TestNet> b_;
    Host* onA_ = nullptr;
    Host* onB_ = nullptr;
    Host* both_ = nullptr;
};

TEST_F(InterfaceChoiceTest, ChosenByNameJoinsThatSegmentsCircle) {
    both_->StartNode({{"ZORVA_INTERFACE", "eth1"}});
    const std::uint32_t bSide = b_->Addr(9);
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ListHolds(*both_, {onB_->addr(), bSide});
        },
        seconds(10)))
        << both_->PeerListBytes();
    EXPECT_TRUE(WaitUntil([&] { return ListHolds(*onB_, {onB_->addr(), bSide}); }, seconds(10)));
    // Checked without waiting, after both lists on the other segment are complete.
    EXPECT_TRUE(ListHolds(*onA_, {onA_->addr()}));  // the other segment never sees it
    EXPECT_TRUE(both_->HasEvent("zorva: follows master " + onB_->dotted()));
}

TEST_F(InterfaceChoiceTest, ChosenByAddressInTheSettingsFile) {
    // Opening with "wb" replaces the whole settings file, so the user name given to AddHost is
    // written again beside the interface. It must be closed before the node starts and reads it.
    const std::string ini =
        "[Zorva]\r\nusername=multi\r\ninterface=" + AddrToDotted(b_->Addr(9)) + "\r\n";
    {
        std::FILE* f = std::fopen((both_->dir() / "Zorva.ini").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(ini.data(), 1, ini.size(), f);
        std::fclose(f);
    }
    both_->StartNode();
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ListHolds(*onB_, {onB_->addr(), b_->Addr(9)});
        },
        seconds(10)));
}

TEST_F(InterfaceChoiceTest, UnknownInterfaceIsReportedAndTheFirstOneIsUsed) {
    // The fallback is eth0, on the first segment, so the node has to appear in that circle under
    // its own `addr()`.
    both_->StartNode({{"ZORVA_INTERFACE", "nosuch0"}});
    EXPECT_TRUE(WaitUntil(
        [&] {
            return ListHolds(*onA_, {onA_->addr(), both_->addr()});
        },
        seconds(10)));
    EXPECT_NE(both_->NodeStderr().find("\"nosuch0\" does not exist or has no IPv4 address"),
              std::string::npos)
        << both_->NodeStderr();
}

}  // namespace
}  // namespace zorva::nettest
