// What one hostile host on the segment costs the others, measured on running nodes:
//
// - spray:   one-byte datagrams at a node's port 8888 from one host; how many "ispeer?"
//            probes from another host the node still answers.
// - stalled: participants that join the master, answer its probes and take every list
//            without ever closing; how long a join by another host takes to reach a real
//            participant's iplist.txt.
// - flood:   thousands of slow connections from one host (a "textmes" packet for an 8 KiB
//            body, then one byte a second, made again when dropped); how soon "getusername"
//            from another host is answered, and whether a message sent meanwhile arrives
//            and is reported delivered.

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "bench/netbench/Benches.h"
#include "bench/netbench/Figures.h"
#include "tests/faults-net/SlowFlood.h"
#include "tests/net/WireIo.h"

namespace zorva::bench {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::uint32_t Mask() {
    return 0xFFFFFF00u;
}

// Fills a 64-byte field with the name and NULs: a 5-byte name is followed by 59 of them. The name
// must not exceed 64 bytes, or the field grows past the length announced in the packet.
std::string Padded(const std::string& name) {
    std::string field(64, '\0');
    field.replace(0, name.size(), name);
    return field;
}

// Joins `master` from `from` under its user name, as a participant's join does.
void Join(const Host& from, const Host& master) {
    // A failed connection is not reported; the caller notices it only because the expected list
    // never appears.
    nettest::Fd fd = nettest::ConnectTcp(from.ns(), master.addr(), 8888, milliseconds(3000));
    if (!fd.valid()) {
        return;
    }
    // The 64 in the packet is the length of the padded name sent right behind it.
    nettest::SendAll(fd.get(), nettest::HandLaidPacket(from.addr(), Mask(), "none", "innet", 64) +
                                   Padded(from.userName()));
    nettest::ReadUntilClosed(fd.get(), milliseconds(3000));
}

// Waits up to 30 s until the node's list holds just the node itself, so that whatever follows
// meets a node that is already up.
bool StartAlone(Host& node) {
    node.StartNode();
    return WaitForFile(node, "iplist.txt", Segment::ExpectedList({&node}), seconds(30));
}

// "ispeer?" from `from` to `to`; true when "yesiam" comes back within `limit`.
bool Probe(const Host& from, const Host& to, milliseconds limit) {
    // Answers come to port 8889, not to the port that asked, so this socket is bound before the
    // question goes out; otherwise a quick answer could be missed.
    nettest::UdpEndpoint answers(from.ns(), 8889);
    nettest::UdpEndpoint ask(from.ns(), 0);
    ask.SendTo(to.addr(), 8888, nettest::HandLaidPacket(from.addr(), Mask(), "none", "ispeer?", 0));
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        // The remaining time is worked out anew for each datagram, so unrelated ones are skipped
        // without stretching the limit: after a stray at 300 of 1000 ms, 700 ms are left.
        const auto left = std::chrono::duration_cast<milliseconds>(end - Clock::now());
        const auto d = answers.Receive(left);
        if (!d) {
            break;
        }
        const auto p = nettest::ParseSeenPacket(d->bytes);
        if (d->from == to.addr() && p && p->command == "yesiam") {
            return true;
        }
    }
    return false;
}

// A participant that answers the master's probes and takes every connection without
// ever closing it.
class StalledPeer {
  public:
    // The thread starts inside the constructor and uses the other members at once. They are
    // initialised in the order they are declared, so thread_ has to stay the last one. The host is
    // held by reference and must outlive the peer.
    explicit StalledPeer(const Host& self)
        : self_(self),
          requests_(self.ns(), 8888),
          answers_(self.ns(), 0),
          listener_(nettest::ListenTcp(self.ns(), 8888)),
          thread_([this] { Serve(); }) {}
    ~StalledPeer() {
        // Serve looks at the flag at least every 50 ms, the timeout of its poll, so the join ends
        // soon after. The sockets are destroyed only after the thread is gone.
        stop_ = true;
        thread_.join();
    }
    // Counts accepted connections; what was sent over them is never looked at.
    int lists() const { return lists_; }

  private:
    void Serve() {
        // Keeps the accepted connections open until Serve returns, which leaves their senders
        // without a close for as long as the peer lives.
        std::vector<nettest::Fd> held;
        while (!stop_) {
            pollfd fds[2] = {{requests_.fd(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                // poll has already reported the socket ready, so a zero wait is enough and the
                // listener is not held up.
                const auto d = requests_.Receive(milliseconds(0));
                const auto p = d ? nettest::ParseSeenPacket(d->bytes) : std::nullopt;
                if (p && (p->command == "ispeer?" || p->command == "ismaster?")) {
                    answers_.SendTo(
                        d->from, 8889,
                        nettest::HandLaidPacket(self_.addr(), Mask(), "none", "yesiam", 0));
                }
            }
            if (fds[1].revents != 0) {
                nettest::Fd c = nettest::AcceptTcp(listener_.get(), milliseconds(0));
                if (c.valid()) {
                    ++lists_;
                    held.push_back(std::move(c));  // read by nobody, closed by nobody
                }
            }
        }
    }

    const Host& self_;
    nettest::UdpEndpoint requests_;
    nettest::UdpEndpoint answers_;
    nettest::Fd listener_;
    std::atomic<bool> stop_{false};
    std::atomic<int> lists_{0};
    std::thread thread_;
};

}  // namespace

// Returns 1 only when the node did not come up; a missed goal still returns 0 and shows as "no" in
// the row. RunStalled and RunFlood follow the same rule for their setup.
int RunSpray(int perSecond, int probes) {
    const std::string figure =
        "Probes answered under a " + std::to_string(perSecond) + "/s one-byte spray at port 8888";
    Segment segment;
    Host& node = segment.AddHost(10);
    Host& sprayer = segment.AddHost(200);
    Host& observer = segment.AddHost(30);
    if (!StartAlone(node)) {
        Note("spray: the node did not come up");
        PrintRow(figure, "not measured", "all", "-", "-");
        return 1;
    }
    std::atomic<bool> stop{false};
    std::atomic<int> sprayed{0};
    std::thread spray([&] {
        nettest::UdpEndpoint out(sprayer.ns(), 0);
        // At 1000 per second the gap is 1 ms; a rate of 0 or less counts as 1, which avoids a
        // division by zero.
        const auto gap = std::chrono::nanoseconds(1'000'000'000 / std::max(1, perSecond));
        auto next = Clock::now();
        while (!stop) {
            out.SendTo(node.addr(), 8888, "x");
            ++sprayed;
            // Advances a fixed schedule instead of sleeping for a gap after each send, so the time
            // spent sending does not lower the rate.
            next += gap;
            std::this_thread::sleep_until(next);
        }
    });
    // A little longer than the spray's gap, so that a stray byte comes before most probes.
    const auto probeGap = std::max(milliseconds(40), milliseconds(1250 / std::max(1, perSecond)));
    int answered = 0;
    for (int i = 0; i < probes; ++i) {
        // At 10 per second the spray's gap is 100 ms and this wait 125 ms; at 1000 per second the
        // wait is the 40 ms minimum.
        std::this_thread::sleep_for(probeGap);
        answered += Probe(observer, node, milliseconds(1000)) ? 1 : 0;
    }
    stop = true;
    // The thread uses locals and the sprayer's host by reference, so it has to end before the
    // segment is stopped and before this function returns.
    spray.join();
    segment.StopAll();
    Note("spray " + std::to_string(perSecond) + "/s: " + std::to_string(answered) + " of " +
         std::to_string(probes) + " probes answered, " + std::to_string(sprayed) +
         " datagrams sprayed");
    PrintRow(figure, std::to_string(answered) + " of " + std::to_string(probes), "all", "-",
             Met(answered == probes));
    return 0;
}

// Starts the master, then a real participant, then the stalled ones, and finally times one more
// join. That last host runs no node; it only performs the join by hand.
int RunStalled(int stalledCount, std::chrono::seconds limit) {
    const std::string figure = "Join to a real participant's list, " +
                               std::to_string(stalledCount) + " stalled participant(s)";
    Segment segment;
    Host& master = segment.AddHost(100);
    Host& real = segment.AddHost(110);
    std::vector<Host*> stalled;
    // Numbers run from 10 upwards, so more than 90 stalled hosts would run into the master's 100.
    for (int i = 0; i < stalledCount; ++i) {
        stalled.push_back(&segment.AddHost(10 + i));  // first in the table's order
    }
    Host& third = segment.AddHost(120);
    if (!StartAlone(master)) {
        Note("stalled: the master did not come up");
        PrintRow(figure, "not measured", "< 1 s", "-", "-");
        return 1;
    }
    real.StartNode();
    // The real participant must be listed before the stalled ones appear, so that its own join is
    // not slowed by them and its file has a known starting point.
    if (!WaitForFile(real, "iplist.txt", Segment::ExpectedList({&master, &real}), seconds(30))) {
        Note("stalled: the real participant did not join");
        PrintRow(figure, "not measured", "< 1 s", "-", "-");
        return 1;
    }
    std::vector<std::unique_ptr<StalledPeer>> peers;
    for (Host* h : stalled) {
        // The peer listens before its host joins, so the master finds port 8888 served from the
        // first probe or list on.
        peers.push_back(std::make_unique<StalledPeer>(*h));
        Join(*h, master);
    }
    std::this_thread::sleep_for(seconds(1));  // the joins are done

    // The stalled hosts belong to the expected list as well: if the master dropped one, the file
    // would not match and the join would count as not arrived.
    std::vector<const Host*> everybody{&master, &real, &third};
    everybody.insert(everybody.end(), stalled.begin(), stalled.end());
    const std::string expected = Segment::ExpectedList(everybody);
    // The clock starts before Join connects, so the figure includes all of Join; the limit for the
    // file counts only from Join's return.
    const auto joined = Clock::now();
    Join(third, master);
    const bool arrived = WaitForFile(real, "iplist.txt", expected, limit);
    const double took = SecondsSince(joined);
    segment.StopAll();
    const std::string value = arrived ? FormatNumber(took, 3) + " s"
                                      : "more than " + std::to_string(limit.count()) + " s";
    Note("stalled " + std::to_string(stalledCount) + ": " + value);
    // A list that never came is a "no" whatever the time says.
    PrintRow(figure, value, "< 1 s", "-", Met(arrived && took < 1.0));
    return 0;
}

int RunFlood(int connections, std::chrono::seconds period) {
    const std::string figure = "getusername from another host during a flood of " +
                               std::to_string(connections) + " slow connections";
    Segment segment;
    Host& node = segment.AddHost(10);
    Host& asker = segment.AddHost(20);
    Host& flooder = segment.AddHost(200);
    if (!StartAlone(node)) {
        Note("flood: the node did not come up");
        PrintRow(figure, "not measured", "all within 1 s", "-", "-");
        return 1;
    }
    faulttest::SlowFlood::Options options;
    options.connections = connections;
    faulttest::SlowFlood flood(flooder.ns(), flooder.addr(), Mask(), node.addr(), options);
    // The asks begin only once the flood has started and had 3 s more to settle, so the first of
    // them already meets it.
    flood.WaitStarted(seconds(60));
    std::this_thread::sleep_for(seconds(3));
    Note("flood: " + std::to_string(flood.made()) + " connections made, " +
         std::to_string(flood.open()) + " open");

    // One "getusername" every 500 ms, each on its own thread with 30 s to be answered.
    const int asks = static_cast<int>(period.count() * 2);
    // -1 marks an ask without a full answer. The vector keeps its size and each thread writes only
    // its own element, so no lock is needed; the values are read after the joins.
    std::vector<double> times(static_cast<std::size_t>(asks), -1);
    std::vector<std::thread> askers;
    const auto start = Clock::now();
    for (int i = 0; i < asks; ++i) {
        // Start times are counted from one origin and do not drift: ask 3 begins 1.5 s after the
        // first, even while earlier ones still wait.
        std::this_thread::sleep_until(start + milliseconds(500) * i);
        // The index is copied because the loop goes on changing it. Everything else is captured by
        // reference, so the threads must be joined before these locals go away.
        askers.emplace_back([&, i] {
            const auto begun = Clock::now();
            nettest::Fd fd = nettest::ConnectTcp(asker.ns(), node.addr(), 8888, seconds(30));
            if (!fd.valid()) {
                return;
            }
            nettest::SendAll(
                fd.get(), nettest::HandLaidPacket(asker.addr(), Mask(), "none", "getusername", 0));
            // Connecting and reading share the 30 s: a connection that took 12 s leaves 18 s for
            // the answer. The minimum of 1 ms keeps the wait positive when nothing is left.
            const auto left = seconds(30) - (Clock::now() - begun);
            const auto leftMs =
                std::max(milliseconds(1), std::chrono::duration_cast<milliseconds>(left));
            // Only a complete 128-byte answer counts; a shorter one leaves the -1 in place.
            if (nettest::ReadUpTo(fd.get(), 128, leftMs).size() == 128) {
                times[static_cast<std::size_t>(i)] = SecondsSince(begun);
            }
        });
        // With a period of 30 s there are 60 asks, and the message starts at ask 30, 15 s in.
        if (i == asks / 2) {
            // A message from the asker's host meanwhile, through the program.
            asker.StartNode({}, {"send", "--to", node.dotted(), "a message during the flood"});
        }
    }
    const bool sendEnded = asker.WaitNode(seconds(60));
    const int sendStatus = asker.lastExitStatus();
    for (std::thread& t : askers) {
        t.join();
    }
    const int made = flood.made();
    const int refused = flood.refused();
    // The flood runs on until the message has ended or timed out and all asks are joined, so none
    // of them is measured without it.
    flood.Stop();
    // Looks in the receiving node's own file, which makes this independent of what the sender
    // reports through its exit status.
    const bool logged =
        node.ReadFile("message.txt").find("a message during the flood<BR>") != std::string::npos;
    segment.StopAll();

    Samples samples;
    int withinSecond = 0;
    for (const double t : times) {
        // Unanswered asks are left out of the samples, so median, p90 and slowest describe the
        // answered ones alone; the count beside them shows how many are missing.
        if (t >= 0) {
            samples.AddMs(t * 1000);
            withinSecond += t < 1.0 ? 1 : 0;
        }
    }
    const std::string value =
        std::to_string(samples.size()) + " of " + std::to_string(asks) + " answered (" +
        std::to_string(withinSecond) + " within 1 s); median " + FormatMs(samples.Median()) +
        ", p90 " + FormatMs(samples.Percentile(90)) + ", slowest " + FormatMs(samples.Max());
    Note("flood: " + value + "; flooder made " + std::to_string(made) + " connections, " +
         std::to_string(refused) + " refused");
    // Compared with all asks, not with the answered ones: 58 quick answers out of 60 are a "no".
    PrintRow(figure, value, "all within 1 s", "-", Met(withinSecond == asks));
    // The exit status counts only if the sender really ended within its 60 s.
    const bool delivered = sendEnded && sendStatus == 0;
    PrintRow("Message sent during the flood",
             std::string(logged ? "logged" : "not logged") + ", reported " +
                 (delivered ? "delivered" : "not delivered"),
             "logged, reported delivered", "-", Met(logged && delivered));
    return 0;
}

}  // namespace zorva::bench
