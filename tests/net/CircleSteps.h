#pragma once

// Steps most node tests share: bring a circle up in a known order and wait for the lists.

#include <gtest/gtest.h>

#include <vector>

#include "tests/net/NetHarness.h"

namespace zorva::nettest {

// Waits until every holder's iplist.txt is exactly the list of `participants`.
::testing::AssertionResult WaitForLists(const std::vector<Host*>& holders,
                                        const std::vector<const Host*>& participants,
                                        milliseconds limit = seconds(20));

// Starts nodes[0] and waits until it lists itself (it is then the master), then starts the
// rest together and waits until every list names all of them.
::testing::AssertionResult StartInTurn(const std::vector<Host*>& nodes,
                                       milliseconds limit = seconds(20));

std::vector<const Host*> Const(const std::vector<Host*>& hosts);

}  // namespace zorva::nettest
