/*
 * Polls the hosts' peer list files until each matches one expected text, and builds a staged start
 * on that. The start brings up the first node alone, waits for its own list, then launches the
 * others without pausing between them and waits for the full list on every node. Failures come
 * back as assertion results carrying the texts, so the calling test decides how to stop.
 */
#include "tests/net/CircleSteps.h"

namespace zorva::nettest {

std::vector<const Host*> Const(const std::vector<Host*>& hosts) {
    return std::vector<const Host*>(hosts.begin(), hosts.end());
}

::testing::AssertionResult WaitForLists(const std::vector<Host*>& holders,
                                        const std::vector<const Host*>& participants,
                                        milliseconds limit) {
    const std::string expected = TestNet::ExpectedList(participants);
    bool done = WaitUntil(
        [&] {
            for (Host* h : holders) {
                if (h->PeerListBytes() != expected) return false;
            }
            return true;
        },
        limit);
    if (done) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    failure << "lists not complete after " << limit.count() << " ms; expected:\n" << expected;
    // The files are read again here, after the wait ended, so the printed text can be newer than
    // the last one compared.
    for (Host* h : holders) {
        failure << h->label() << " holds:\n" << h->PeerListBytes() << "\n";
    }
    return failure;
}

::testing::AssertionResult StartInTurn(const std::vector<Host*>& nodes, milliseconds limit) {
    if (nodes.empty()) return ::testing::AssertionSuccess();
    nodes[0]->StartNode();
    if (auto first = WaitForLists({nodes[0]}, {nodes[0]}, limit); !first) {
        return ::testing::AssertionFailure()
               << "the first node did not list itself: " << first.message();
    }
    for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i]->StartNode();
    return WaitForLists(nodes, Const(nodes), limit);
}

}  // namespace zorva::nettest
