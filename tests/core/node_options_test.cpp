/*
 * Checks how a node's options are read from environment variables: the defaults, the accepted
 * range of the check periods and the election switch. The environment belongs to the whole process
 * and outlives a test, so the fixture unsets the three variables after each one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "net/LocalNode.h"

namespace zorva {
namespace {

class NodeOptionsTest : public ::testing::Test {
  protected:
    void TearDown() override {
        ::unsetenv("ZORVA_MASTER_CHECK_SECONDS");
        ::unsetenv("ZORVA_PEER_CHECK_SECONDS");
        ::unsetenv("ZORVA_LEGACY_ELECTION");
    }
};

TEST_F(NodeOptionsTest, DefaultsWithoutEnvironment) {
    // Called by hand because the fixture cleans up only afterwards; a variable inherited from the
    // calling shell would otherwise spoil the defaults.
    TearDown();
    const NodeOptions o = NodeOptionsFromEnvironment("/data");
    EXPECT_EQ(o.dir, "/data");
    EXPECT_EQ(o.masterCheckSeconds, 120);
    EXPECT_EQ(o.peerCheckSeconds, 60);
    EXPECT_FALSE(o.legacyElection);
}

TEST_F(NodeOptionsTest, PeriodsFromEnvironmentAndBadValuesIgnored) {
    struct Case {
        const char* text;
        int expected;
    };
    // The whole text has to be a number from 1 to 86400. Anything else falls back to the default
    // and is not clamped or cut: 86401 gives 120, and "4s" is not read as 4.
    const Case cases[] = {{"5", 5},  {"1", 1},     {"0", 120},       {"-3", 120},   {"4s", 120},
                          {"", 120}, {"abc", 120}, {"86400", 86400}, {"86401", 120}};
    for (const Case& c : cases) {
        ::setenv("ZORVA_MASTER_CHECK_SECONDS", c.text, 1);
        EXPECT_EQ(NodeOptionsFromEnvironment().masterCheckSeconds, c.expected) << c.text;
    }
    ::setenv("ZORVA_PEER_CHECK_SECONDS", "3", 1);
    EXPECT_EQ(NodeOptionsFromEnvironment().peerCheckSeconds, 3);
}

TEST_F(NodeOptionsTest, LegacyElectionOnlyForOne) {
    ::setenv("ZORVA_LEGACY_ELECTION", "1", 1);
    EXPECT_TRUE(NodeOptionsFromEnvironment().legacyElection);
    ::setenv("ZORVA_LEGACY_ELECTION", "0", 1);
    EXPECT_FALSE(NodeOptionsFromEnvironment().legacyElection);
    ::setenv("ZORVA_LEGACY_ELECTION", "yes", 1);
    EXPECT_FALSE(NodeOptionsFromEnvironment().legacyElection);
}

}  // namespace
}  // namespace zorva
