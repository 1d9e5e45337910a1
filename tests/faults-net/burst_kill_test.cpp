// The master is killed outright in the middle of a burst of messages between the nodes of
// a circle. Whatever `zorva send` told its user was delivered (exit code 0, one recipient
// per run) must be in that recipient's log, once, and in the sender's own log as its copy.

#include <signal.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "tests/faults-net/FaultHarness.h"
#include "tests/net/CircleSteps.h"

namespace zorva::faulttest {
namespace {

using nettest::Measure;
using nettest::SecondsSince;
using nettest::WaitUntil;

class BurstKillTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

std::size_t Count(const std::vector<DiskRecord>& records, const std::string& sender,
                  const std::string& body, bool ownCopy) {
    std::size_t n = 0;
    for (const auto& r : records) {
        n += r[2] == sender && r[3] == body && (!r[1].empty()) == ownCopy ? 1 : 0;
    }
    return n;
}

TEST_F(BurstKillTest, LongNothingToldDeliveredIsMissingWhenTheMasterIsKilled) {
    Host& master = net->AddHost(10);
    std::vector<Host*> senders{&net->AddHost(20), &net->AddHost(30), &net->AddHost(40)};
    std::vector<Host*> all{&master, senders[0], senders[1], senders[2]};
    ASSERT_TRUE(nettest::StartInTurn(all));

    struct Sent {
        Host* from;
        Host* to;
        std::string text;
        int exitCode;
    };
    constexpr int kEach = 36;
    std::mutex mutex;
    std::vector<Sent> sent;
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (std::size_t s = 0; s < senders.size(); ++s) {
        threads.emplace_back([&, s] {
            Host* from = senders[s];
            for (int m = 0; m < kEach; ++m) {
                // Each sender in turn to every other node, the master among them.
                Host* to = all[(s + 1 + static_cast<std::size_t>(m)) % all.size()];
                if (to == from) to = all[(s + 2 + static_cast<std::size_t>(m)) % all.size()];
                const std::string text =
                    "burst " + from->label() + " #" + std::to_string(m) + " to " + to->label();
                nettest::RunResult r = from->Send({to}, text, seconds(60));
                std::lock_guard<std::mutex> lock(mutex);
                sent.push_back({from, to, text, r.exitCode});
                ++done;
            }
        });
    }
    // Killed outright once a third of the burst is through, while the rest goes on.
    ASSERT_TRUE(WaitUntil([&] { return done >= kEach; }, seconds(120)));
    const int doneAtKill = done;
    master.StopNode(SIGKILL);
    const double killedAt = SecondsSince(start);
    for (auto& t : threads) t.join();
    const double burst = SecondsSince(start);

    int delivered = 0;
    int deliveredToMaster = 0;
    int missing = 0;
    std::map<Host*, std::vector<DiskRecord>> logs;
    for (Host* h : all) {
        auto records = DiskRecords(h->LogBytes());
        ASSERT_TRUE(records.has_value()) << h->label() << ": the log's framing is broken";
        logs[h] = *records;
    }
    for (const Sent& s : sent) {
        const std::string body = s.text + "<BR>";
        const std::size_t there = Count(logs[s.to], s.from->userName(), body, false);
        EXPECT_LE(there, 1u) << "logged twice: " << s.text;
        if (s.exitCode != 0) continue;
        ++delivered;
        deliveredToMaster += s.to == &master ? 1 : 0;
        if (there != 1) {
            ++missing;
            ADD_FAILURE() << "told delivered but not in " << s.to->label() << "'s log: " << s.text;
        }
        EXPECT_EQ(Count(logs[s.from], s.from->userName(), body, true), 1u)
            << "no own copy of " << s.text;
    }
    Measure("messages sent / told delivered / delivered to the master before its end",
            std::to_string(sent.size()) + " / " + std::to_string(delivered) + " / " +
                std::to_string(deliveredToMaster));
    Measure("master killed after (s) of a burst of (s), sends finished by then",
            std::to_string(killedAt) + " of " + std::to_string(burst) + ", " +
                std::to_string(doneAtKill));
    EXPECT_EQ(missing, 0);
    EXPECT_GT(deliveredToMaster, 0) << "the kill came before any message reached the master";
    EXPECT_LT(deliveredToMaster, kEach) << "every message to the master got through";

    // The survivors carry on as one circle.
    std::vector<Host*> rest(senders.begin(), senders.end());
    EXPECT_TRUE(nettest::WaitForLists(rest, nettest::Const(rest), seconds(30)));
}

}  // namespace
}  // namespace zorva::faulttest
