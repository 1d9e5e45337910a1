// Load on one node: many senders at once, and floods of connections that say nothing or
// stall in the middle of a body while a real message must still get through.

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "BoardMarkup.h"
#include "store/TextFile.h"
#include "tests/faults-net/FaultHarness.h"
#include "tests/net/CircleSteps.h"

namespace zorva::faulttest {
namespace {

using nettest::Measure;
using nettest::SecondsSince;
using nettest::TcpMessage;
using nettest::WaitUntil;

// Lifts the soft descriptor limit to the hard one for the whole process; processes forked
// afterwards inherit it. The flood below holds 1200 sockets in this process, more than a soft
// limit of 1024 would allow.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// The largest figures seen while sampling a process every 100 ms.
class FigureSampler {
  public:
    explicit FigureSampler(pid_t pid)
        : thread_([this, pid] {
              while (!stop_) {
                  // A sample that cannot be read, say because the process has ended, is skipped
                  // and the maxima so far stand.
                  if (auto f = ReadProcessFigures(pid)) {
                      std::lock_guard<std::mutex> lock(mutex_);
                      // Each figure keeps its own maximum, so the result can mix samples: 12
                      // threads with 100 KiB, then 10 threads with 200 KiB, gives 12 and 200.
                      max_.threads = std::max(max_.threads, f->threads);
                      max_.rssKiB = std::max(max_.rssKiB, f->rssKiB);
                      // The kernel keeps this high-water mark itself, so a spike between two
                      // samples still shows; a short peak in threads or descriptors can be missed.
                      max_.peakRssKiB = std::max(max_.peakRssKiB, f->peakRssKiB);
                      max_.descriptors = std::max(max_.descriptors, f->descriptors);
                  }
                  std::this_thread::sleep_for(milliseconds(100));
              }
          }) {}
    ~FigureSampler() { Stop(); }
    // Waits for the sampling thread, up to one 100 ms pause, and returns the maxima. A second
    // call, such as the destructor's, finds nothing to join.
    ProcessFigures Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        return max_;
    }

  private:
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    ProcessFigures max_;
    // Declared last: members are initialised in this order, and the thread uses the flag, the
    // mutex and the maxima as soon as it starts.
    std::thread thread_;
};

class LoadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        RaiseDescriptorLimit();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

// One four-line record with LF ends: stamp, empty recipients, sender, body. Sender 3 with m = 125
// gives the stamp 2024/01/04 03:02:05[125], the name load-3 and a body that starts with "message
// 3-125". The two numbers make each body unique, which the checks for lost and doubled records
// rely on.
std::string LoadRecord(int sender, int m) {
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "2024/01/%02d 03:%02d:%02d[%03d]", 1 + sender, m / 60,
                  m % 60, m % 1000);
    return std::string(stamp) + "\n\nload-" + std::to_string(sender) + "\nmessage " +
           std::to_string(sender) + "-" + std::to_string(m) +
           " &amp; a few words more to give it some length<BR>\n";
}

TEST_F(LoadTest, LongTwentySendersAtOnceEveryRecordLoggedOnceAndTheBoardRenders) {
    constexpr int kSenders = 20;
    constexpr int kEach = 500;
    Host& node = net->AddHost(10);
    std::vector<Host*> senders;
    for (int i = 0; i < kSenders; ++i) senders.push_back(&net->AddHost(101 + i));
    ASSERT_TRUE(nettest::StartInTurn({&node}));

    std::set<std::string> expected;  // sender|body of every record
    for (int s = 0; s < kSenders; ++s) {
        for (int m = 0; m < kEach; ++m) {
            // DiskRecords() takes only CR LF text, hence the conversion first. Fields 2 and 3 are
            // sender and body, and the same key is built from the node's log later.
            auto lines = DiskRecords(ToDiskText(LoadRecord(s, m)));
            expected.insert((*lines)[0][2] + "|" + (*lines)[0][3]);
        }
    }
    std::map<Verdict, int> verdicts;
    double longest = 0;  // one message, from its connect to the receiver's close
    std::mutex verdictMutex;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    FigureSampler figures(node.nodePid());
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([&, s] {
            const Host& from = *senders[static_cast<std::size_t>(s)];
            const bool inside = EnterHostNamespace(from);
            // Counted even when entering the namespace failed, or the main thread would wait for
            // this sender forever. Its messages then all end up as NotSent.
            ++ready;
            while (!go) std::this_thread::yield();
            // Tallied per thread and merged once at the end, so that the senders do not queue for
            // the mutex while the load is on.
            std::map<Verdict, int> mine;
            double myLongest = 0;
            for (int m = 0; m < kEach; ++m) {
                const std::string message =
                    TcpMessage(from.addr(), from.mask(), "none", "textmes", LoadRecord(s, m));
                // The time runs from before the connect to the verdict, so a slow accept counts
                // too, and so does a failed attempt.
                const auto begun = Clock::now();
                const int fd = inside ? ConnectFromHere(node.addr(), milliseconds(3000)) : -1;
                ++mine[fd < 0 ? Verdict::NotSent
                              : SendAndAwaitVerdict(fd, message, milliseconds(15000))];
                myLongest = std::max(myLongest, SecondsSince(begun));
                if (fd >= 0) ::close(fd);
            }
            std::lock_guard<std::mutex> lock(verdictMutex);
            for (auto [v, n] : mine) verdicts[v] += n;
            longest = std::max(longest, myLongest);
        });
    }
    while (ready < kSenders) std::this_thread::yield();
    // Taken when all senders stand ready but before they are let go, so thread start and namespace
    // changes stay out of the figure.
    const auto start = Clock::now();
    go = true;
    for (auto& t : threads) t.join();
    const double sending = SecondsSince(start);
    // A log caught in the middle of a write may not parse as whole records; that counts as not
    // there yet. The comparison is >= so that doubled records end the wait as well and are
    // reported below.
    const bool all = WaitUntil(
        [&] {
            auto records = DiskRecords(node.LogBytes());
            return records && records->size() >= expected.size();
        },
        seconds(60), milliseconds(200));
    const ProcessFigures peak = figures.Stop();

    Measure("10,000 messages from 20 senders at once, sent and confirmed in (s)",
            std::to_string(sending));
    Measure("longest single message under the load, connect to close (s)", std::to_string(longest));
    Measure("node during the load: most threads / peak RSS (KiB) / most descriptors",
            std::to_string(peak.threads) + " / " + std::to_string(peak.peakRssKiB) + " / " +
                std::to_string(peak.descriptors));
    EXPECT_EQ(verdicts[Verdict::Closed], kSenders * kEach)
        << "reset " << verdicts[Verdict::Reset] << ", timeout " << verdicts[Verdict::Timeout]
        << ", not sent " << verdicts[Verdict::NotSent];

    const std::string log = node.LogBytes();
    auto records = DiskRecords(log);
    ASSERT_TRUE(records.has_value()) << "the log's framing is broken";
    EXPECT_TRUE(all) << records->size() << " records logged";
    std::set<std::string> seen;
    // Records with an unknown sender and body, or with recipients filled in, which a received
    // message does not have. Their keys enter seen too and could make up for lost ones in the size
    // check, so this count is needed beside it.
    std::size_t garbled = 0;
    for (const auto& r : *records) {
        const std::string key = r[2] + "|" + r[3];
        if (expected.count(key) == 0 || !r[1].empty()) ++garbled;
        EXPECT_TRUE(seen.insert(key).second) << "logged twice: " << key;
    }
    EXPECT_EQ(garbled, 0u);
    EXPECT_EQ(seen.size(), expected.size()) << expected.size() - seen.size() << " lost";
    Measure("records logged", std::to_string(records->size()));

    // The node's board follows the log: rebuilt after the last record, showing the newest
    // "view" (10) records, and nothing but the page's own markup.
    const std::string lastBody = records->back()[3];
    const bool rendered = WaitUntil(
        [&] {
            return nettest::ReadFileBytes(node.dir() / "ViewFile.html").find(lastBody) !=
                   std::string::npos;
        },
        seconds(10));
    const std::string page = FromDiskText(nettest::ReadFileBytes(node.dir() / "ViewFile.html"));
    EXPECT_TRUE(rendered) << "the board does not show the newest record";
    std::string bad;
    EXPECT_TRUE(testing::OnlyOwnMarkup(page, &bad)) << bad;
    // With 10,000 records these are indices 9990 to 9999, and index 9989 must be absent. No body
    // is part of another, as the number is closed by a space: "message 1-5 " does not match
    // "message 1-50 ".
    for (std::size_t i = records->size() - 10; i < records->size(); ++i) {
        EXPECT_NE(page.find((*records)[i][3]), std::string::npos) << (*records)[i][3];
    }
    EXPECT_EQ(page.find((*records)[records->size() - 11][3]), std::string::npos)
        << "the board shows more than the newest ten";
}

// Keeps `idle` connections that send nothing and `stalled` ones that announce a body and
// send only part of it open to the node, from the flooder's namespace, replacing every one
// the node drops, until stopped.
class Flood {
  public:
    // The thread uses both hosts by reference, so they must outlive the flood.
    Flood(const Host& from, const Host& to, int idle, int stalled)
        : thread_([this, &from, &to, idle, stalled] { Run(from, to, idle, stalled); }) {}
    ~Flood() { Stop(); }
    void Stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // True once each place has been tried, even if some connects failed. When the namespace cannot
    // be entered the flag stays unset and the wait runs out.
    bool WaitFull(milliseconds limit) {
        return WaitUntil([this] { return full_.load(); }, limit);
    }
    // Counts replacements as well: 1200 first connections and 300 reopened ones make 1500.
    int made() const { return made_; }
    int dropped() const { return dropped_; }
    int failed() const { return failed_; }

  private:
    void Run(const Host& from, const Host& to, int idle, int stalled) {
        if (!EnterHostNamespace(from)) return;
        // Announces 1001 body bytes but carries 10, so the node is left waiting for 991 that do
        // not come.
        const std::string stall =
            nettest::HandLaidPacket(from.addr(), from.mask(), "none", "textmes", 1001) +
            std::string(10, 'x');
        std::vector<pollfd> fds;
        // Runs parallel to fds: a place keeps its kind, idle or stalled, when its connection is
        // replaced.
        std::vector<bool> stalls;
        auto open = [&](bool stalls_) {
            const int fd = ConnectFromHere(to.addr(), milliseconds(3000));
            if (fd < 0) {
                ++failed_;
                return -1;
            }
            if (stalls_) ::send(fd, stall.data(), stall.size(), MSG_NOSIGNAL);
            ++made_;
            return fd;
        };
        for (int i = 0; i < idle + stalled && !stop_; ++i) {
            // The idle places come first: with 1000 and 200, indices 0 to 999 are silent and 1000
            // to 1199 stall. A failed connect leaves -1, which poll() ignores, and the place is
            // tried again in the loop below.
            fds.push_back({open(i >= idle), POLLIN, 0});
            stalls.push_back(i >= idle);
        }
        full_ = true;
        while (!stop_) {
            ::poll(fds.data(), fds.size(), 50);
            for (std::size_t i = 0; i < fds.size() && !stop_; ++i) {
                // Only an open connection without events is left alone; an empty place also has
                // revents 0 but must go on to be reopened.
                if (fds[i].fd >= 0 && fds[i].revents == 0) continue;
                char scratch[256];
                // Bytes from the node are thrown away and the connection stays. A result of 0 or
                // an error is taken as its end.
                if (fds[i].fd >= 0 &&
                    ::recv(fds[i].fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0) {
                    continue;
                }
                if (fds[i].fd >= 0) {
                    ::close(fds[i].fd);
                    ++dropped_;
                }
                fds[i].fd = open(stalls[i]);
            }
        }
        // Ended by the test itself, so not added to dropped_.
        for (auto& p : fds) {
            if (p.fd >= 0) ::close(p.fd);
        }
    }

    std::atomic<bool> stop_{false};
    std::atomic<bool> full_{false};
    std::atomic<int> made_{0};
    std::atomic<int> dropped_{0};
    std::atomic<int> failed_{0};
    std::thread thread_;
};

TEST_F(LoadTest, LongIdleAndStalledFloodsDoNotHoldUpARealMessage) {
    Host& node = net->AddHost(10);
    Host& real = net->AddHost(20, "real");
    Host& flooder = net->AddHost(200);
    ASSERT_TRUE(nettest::StartInTurn({&node}));
    std::this_thread::sleep_for(milliseconds(1500));  // watchdogs and file watcher started
    // The baseline for the thread check at the end; a thread the node started only after this
    // point would count against it.
    auto before = ReadProcessFigures(node.nodePid());
    ASSERT_TRUE(before.has_value());

    FigureSampler figures(node.nodePid());
    Flood flood(flooder, node, 1000, 200);
    ASSERT_TRUE(flood.WaitFull(seconds(60))) << "the flood could not be opened";
    const auto floodStart = Clock::now();

    // A real message from another host every second, each timed from the start of
    // `zorva send` until the record is in the node's log.
    double longest = 0;
    int failures = 0;
    for (int i = 0; i < 10; ++i) {
        const std::string text = "real message " + std::to_string(i) + " during the flood";
        const auto start = Clock::now();
        nettest::RunResult r = real.Send({&node}, text, seconds(60));
        // The exit code alone does not show that the record reached the log, so the file is polled
        // too, every 5 ms, which is also the grain of the measured time.
        const bool logged =
            WaitUntil([&] { return node.LogBytes().find(text + "<BR>") != std::string::npos; },
                      seconds(30), milliseconds(5));
        const double took = SecondsSince(start);
        longest = std::max(longest, took);
        if (r.exitCode != 0 || !logged) ++failures;
        EXPECT_EQ(r.exitCode, 0) << text << ": " << r.out << r.err;
        EXPECT_TRUE(logged) << text;
        EXPECT_LT(took, 2.0) << text << " took " << took << " s";
        std::this_thread::sleep_for(milliseconds(1000));
    }
    const double flooded = SecondsSince(floodStart);
    // Stopped before the sampler, so that the peak covers the whole flood, and before the counters
    // are read, so that they are final.
    flood.Stop();
    const ProcessFigures peak = figures.Stop();

    Measure("flood of 1000 idle and 200 stalled connections held for (s)", std::to_string(flooded));
    Measure("flood connections made / dropped by the node / refused",
            std::to_string(flood.made()) + " / " + std::to_string(flood.dropped()) + " / " +
                std::to_string(flood.failed()));
    Measure("longest delivery of a real message under the flood (s)", std::to_string(longest));
    Measure("node threads before / most during the flood",
            std::to_string(before->threads) + " / " + std::to_string(peak.threads));
    Measure("node RSS before / peak during the flood (KiB)",
            std::to_string(before->rssKiB) + " / " + std::to_string(peak.peakRssKiB));
    Measure("node descriptors most during the flood", std::to_string(peak.descriptors));
    EXPECT_EQ(failures, 0);
    // The 200 stalled places, dropped once each, would account for only 200 of these.
    EXPECT_GT(flood.dropped(), 1000) << "the node did not drop the idle connections";
    // The flood costs descriptors, never threads: the handlers are a fixed set.
    EXPECT_LE(peak.threads, before->threads);
    // Asked from the other host after the flood has gone, to see that the node has come through
    // it.
    EXPECT_TRUE(nettest::AnswersProbe(real, node)) << "the node no longer answers";
}

}  // namespace
}  // namespace zorva::faulttest
