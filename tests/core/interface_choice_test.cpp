/*
 * Checks how one setting text picks a local IPv4 address, and where that text comes from. The
 * choice runs over a fixed table, so the machine's own interfaces play no part. The second test
 * changes state of the whole process, the environment variable and the settings path, and so
 * clears both at its end.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestFolder.h"
#include "app/Settings.h"
#include "net/AddressText.h"
#include "net/LocalIdentity.h"

namespace zorva {
namespace {

// eth0 is listed twice, so the order of the table decides which address its name gives.
const std::vector<InterfaceEntry> kInterfaces = {
    {"docker0", {DottedToAddr("172.17.0.1"), DottedToAddr("255.255.0.0")}},
    {"eth0", {DottedToAddr("192.168.1.20"), DottedToAddr("255.255.255.0")}},
    {"eth0", {DottedToAddr("10.0.0.20"), DottedToAddr("255.0.0.0")}},
    {"wlan0", {DottedToAddr("192.168.50.7"), DottedToAddr("255.255.255.0")}},
};

TEST(InterfaceChoice, ByNameOrAddress) {
    struct Case {
        const char* setting;
        const char* expected;  // nullptr: no match
    } cases[] = {
        {"eth0", "192.168.1.20"},  // a name takes its first IPv4 address
        {"wlan0", "192.168.50.7"},
        {"10.0.0.20", "10.0.0.20"},  // an address picks exactly that one
        {"172.17.0.1", "172.17.0.1"},
        {"eth9", nullptr},
        {"10.0.0.21", nullptr},
        {"", nullptr},
        {"192.168.1", nullptr},
    };
    for (const Case& c : cases) {
        const auto chosen = SelectInterface(kInterfaces, c.setting);
        if (c.expected == nullptr) {
            EXPECT_FALSE(chosen.has_value()) << c.setting;
        } else {
            ASSERT_TRUE(chosen.has_value()) << c.setting;
            EXPECT_EQ(AddrToDotted(chosen->addr), c.expected) << c.setting;
        }
    }
    EXPECT_EQ(SelectInterface(kInterfaces, "wlan0")->mask, DottedToAddr("255.255.255.0"));
}

TEST(InterfaceChoice, EnvironmentOverridesTheSetting) {
    testing::TempFolder folder;
    InitSettingsPath(folder.path());
    ::unsetenv("ZORVA_INTERFACE");
    EXPECT_EQ(InterfaceSetting(), "");
    ASSERT_FALSE(WriteSettingString("interface", "eth0"));
    EXPECT_EQ(InterfaceSetting(), "eth0");
    ::setenv("ZORVA_INTERFACE", "wlan0", 1);
    EXPECT_EQ(InterfaceSetting(), "wlan0");
    ::setenv("ZORVA_INTERFACE", "", 1);  // empty: the setting holds
    EXPECT_EQ(InterfaceSetting(), "eth0");
    ::unsetenv("ZORVA_INTERFACE");
    // The path outlives the test but the folder does not, so it must not stay pointed there.
    InitSettingsPath();
}

}  // namespace
}  // namespace zorva
