// Nodes started at one shared wall-clock instant (ZORVA_START_AT), so their searches and
// announcements cross on the wire. The circle must end with exactly one master, which
// every other node follows, and every list must name everybody. The old rule (follow the
// last announcement heard, ZORVA_LEGACY_ELECTION=1) is run first on the same hosts and its
// outcome is recorded, not judged: it shows the fault the current rule mends.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

// Every "newmaster" that crosses the segment while the nodes start, as a plain socket on
// the observer sees them, with the kernel's arrival times.
class AnnouncementLog {
  public:
    explicit AnnouncementLog(const Host& observer) : requests_(observer.ns(), 8888) {
        thread_ = std::thread([this] {
            while (!stop_) {
                auto d = requests_.Receive(milliseconds(50));
                auto p = d ? ParseSeenPacket(d->bytes) : std::nullopt;
                if (p && p->command == "newmaster") {
                    std::lock_guard<std::mutex> lock(mutex_);
                    seen_.push_back(*d);
                }
            }
        });
    }
    ~AnnouncementLog() {
        stop_ = true;
        thread_.join();
    }
    bool ok() const { return requests_.ok(); }

    // "N announcements within X ms: a (+0.000), b (+0.123), ...", in order of arrival.
    std::string Summary() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seen_.empty()) return "no announcement";
        std::vector<Datagram> seen = seen_;
        std::sort(seen.begin(), seen.end(),
                  [](const Datagram& a, const Datagram& b) { return a.arrivalNs < b.arrivalNs; });
        std::int64_t first = seen.front().arrivalNs;
        std::ostringstream out;
        out << seen.size() << " announcement(s) within "
            << double(seen.back().arrivalNs - first) / 1e6 << " ms:";
        for (const auto& d : seen) {
            out << " " << Dotted(d.from) << " (+" << double(d.arrivalNs - first) / 1e6 << ")";
        }
        return out.str();
    }

  private:
    UdpEndpoint requests_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Datagram> seen_;
    std::thread thread_;
};

struct Outcome {
    bool settled = false;  // exactly one master answering and every list full
    double settleSeconds = -1;
    std::vector<std::uint32_t> masters;
    std::vector<std::string> roles;
    std::vector<std::size_t> listSizes;
    std::string announcements;

    std::string Summary() const {
        std::ostringstream out;
        out << (settled ? "one master, full lists" : "NOT settled");
        if (settled) out << " after " << settleSeconds << " s";
        out << "; masters answering:";
        if (masters.empty()) out << " none";
        for (auto m : masters) out << " " << Dotted(m);
        out << "; roles:";
        for (const auto& r : roles) out << " [" << (r.empty() ? "none" : r) << "]";
        out << "; list entries:";
        for (auto s : listSizes) out << " " << s;
        out << "; " << announcements;
        return out.str();
    }
};

std::int64_t EpochMilliseconds() {
    return std::chrono::duration_cast<milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::size_t ListEntries(const Host& h) {
    std::string list = h.PeerListBytes();
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n')) / 2;
}

Outcome Snapshot(const std::vector<Host*>& nodes, Host& observer) {
    Outcome o;
    o.masters = MastersAnswering(observer);
    for (Host* h : nodes) {
        o.roles.push_back(h->LastRole());
        o.listSizes.push_back(ListEntries(*h));
    }
    return o;
}

bool ListsFull(const std::vector<Host*>& nodes) {
    const std::string full = TestNet::ExpectedList(Const(nodes));
    return std::all_of(nodes.begin(), nodes.end(),
                       [&](Host* h) { return h->PeerListBytes() == full; });
}

// Starts every node at one instant and watches for up to `window` after it.
Outcome StartTogether(const std::vector<Host*>& nodes, Host& observer, bool legacy,
                      milliseconds window) {
    const std::int64_t startAt = EpochMilliseconds() + 2500;
    Env env{{"ZORVA_START_AT", std::to_string(startAt)}};
    if (legacy) env.emplace_back("ZORVA_LEGACY_ELECTION", "1");
    AnnouncementLog announcements(observer);
    EXPECT_TRUE(announcements.ok());
    for (Host* h : nodes) h->StartNode(env);
    std::this_thread::sleep_for(milliseconds(startAt - EpochMilliseconds()));
    auto instant = Clock::now();

    double settledAt = -1;
    WaitUntil(
        [&] {
            if (!ListsFull(nodes)) return false;
            if (MastersAnswering(observer, milliseconds(500)).size() != 1) return false;
            settledAt = SecondsSince(instant);
            return true;
        },
        window, milliseconds(50));
    Outcome o = Snapshot(nodes, observer);
    o.settled = settledAt >= 0 && o.masters.size() == 1 && ListsFull(nodes);
    o.settleSeconds = settledAt;
    o.announcements = announcements.Summary();
    return o;
}

void StopAll(const std::vector<Host*>& nodes) {
    for (Host* h : nodes) h->SignalNode(SIGTERM);
    for (Host* h : nodes) {
        if (h->WaitNode(seconds(15)) == -1) ADD_FAILURE() << h->label() << " did not end";
    }
}

// The checks a settled circle must pass: one master, followed by all others, and stable
// over a further master check period.
void ExpectOneMaster(const Outcome& o, const std::vector<Host*>& nodes, Host& observer) {
    ASSERT_TRUE(o.settled) << o.Summary();
    ASSERT_EQ(o.masters.size(), 1u);
    const std::uint32_t master = o.masters[0];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (nodes[i]->addr() == master) {
            EXPECT_EQ(o.roles[i], "master") << nodes[i]->label();
        } else {
            EXPECT_EQ(o.roles[i], "follower " + Dotted(master)) << nodes[i]->label();
        }
    }
    std::this_thread::sleep_for(seconds(4));
    EXPECT_EQ(MastersAnswering(observer), o.masters) << "the master changed afterwards";
    EXPECT_TRUE(ListsFull(nodes)) << "the lists changed afterwards";
}

std::vector<Host*> MakeNodes(TestNet& net, int count) {
    std::vector<Host*> nodes;
    for (int i = 0; i < count; ++i) nodes.push_back(&net.AddHost(10 + 10 * i));
    return nodes;
}

class SimultaneousStartTest : public ::testing::TestWithParam<int> {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_P(SimultaneousStartTest, EndsWithOneMasterAndFullLists) {
    const int count = GetParam();
    std::vector<Host*> nodes = MakeNodes(*net, count);
    Host& observer = net->AddHost(200);

    Outcome before = StartTogether(nodes, observer, true, seconds(12));
    Measure(std::to_string(count) + " nodes started together, old rule (12 s watched)",
            before.Summary());
    StopAll(nodes);

    Outcome after = StartTogether(nodes, observer, false, seconds(30));
    Measure(std::to_string(count) + " nodes started together, current rule", after.Summary());
    ExpectOneMaster(after, nodes, observer);
}

INSTANTIATE_TEST_SUITE_P(Nodes, SimultaneousStartTest, ::testing::Values(2, 3, 5),
                         [](const auto& p) { return std::to_string(p.param) + "Nodes"; });

int Trials() {
    const char* text = std::getenv("ZORVA_NET_TRIALS");
    int n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : 5;
}

// The same, repeated, with a tally of the outcomes under both rules.
class LongSimultaneousStartTest : public SimultaneousStartTest {};

TEST_P(LongSimultaneousStartTest, EveryTrialEndsWithOneMaster) {
    const int count = GetParam();
    std::vector<Host*> nodes = MakeNodes(*net, count);
    Host& observer = net->AddHost(200);
    int legacySettled = 0;
    int settled = 0;
    for (int trial = 0; trial < Trials(); ++trial) {
        Outcome before = StartTogether(nodes, observer, true, seconds(12));
        std::cout << "  old rule, trial " << trial + 1 << ": " << before.Summary() << std::endl;
        legacySettled += before.settled ? 1 : 0;
        StopAll(nodes);
        Outcome after = StartTogether(nodes, observer, false, seconds(30));
        std::cout << "  current rule, trial " << trial + 1 << ": " << after.Summary() << std::endl;
        settled += after.settled ? 1 : 0;
        EXPECT_TRUE(after.settled) << "trial " << trial + 1 << ": " << after.Summary();
        StopAll(nodes);
    }
    Measure(std::to_string(count) + " nodes, old rule: trials with one master and full lists",
            std::to_string(legacySettled) + " of " + std::to_string(Trials()));
    Measure(std::to_string(count) + " nodes, current rule: trials with one master and full lists",
            std::to_string(settled) + " of " + std::to_string(Trials()));
}

INSTANTIATE_TEST_SUITE_P(Nodes, LongSimultaneousStartTest, ::testing::Values(2, 3, 5),
                         [](const auto& p) { return std::to_string(p.param) + "Nodes"; });

// A node that comes up while the circle is still choosing its first master: its search
// asks after the announcement but before anybody has become master, so nobody answers.
// It must follow the announced master and not claim the circle for itself, which would
// start the choice over (in large circles this left a node out of every list).
TEST(LateSearchTest, ASearchJustAfterAnAnnouncementDoesNotClaimTheCircle) {
    ZORVA_NEED_NETNS();
    TestNet net;
    Host& first = net.AddHost(10);
    Host& late = net.AddHost(20);
    Host& observer = net.AddHost(200);
    AnnouncementLog announcements(observer);
    ASSERT_TRUE(announcements.ok());

    // The first node announces itself about 1.5 s after its start and becomes master
    // 0.3 s later; the late one starts 1.1 s after it, so its search (0.5 s after its
    // start) falls between the two.
    const std::int64_t startAt = EpochMilliseconds() + 1500;
    first.StartNode({{"ZORVA_START_AT", std::to_string(startAt)}});
    late.StartNode({{"ZORVA_START_AT", std::to_string(startAt + 1100)}});
    const std::vector<Host*> nodes{&first, &late};
    std::this_thread::sleep_for(milliseconds(startAt - EpochMilliseconds()));

    // Long enough for the late node's search to end and for any claim to be heard.
    EXPECT_TRUE(WaitUntil([&] { return ListsFull(nodes); }, seconds(10), milliseconds(50)));
    std::this_thread::sleep_for(seconds(2));
    const std::string heard = announcements.Summary();
    EXPECT_EQ(heard.rfind("1 announcement(s)", 0), 0u) << heard;
    EXPECT_EQ(first.LastRole(), "master") << heard;
    EXPECT_EQ(late.LastRole(), "follower " + Dotted(first.addr())) << heard;
    EXPECT_EQ(late.NodeStderr().find("became master"), std::string::npos) << late.NodeStderr();
    EXPECT_EQ(MastersAnswering(observer), std::vector<std::uint32_t>{first.addr()});
    EXPECT_TRUE(ListsFull(nodes));
}

}  // namespace
}  // namespace zorva::nettest
