// Messages between running nodes: `zorva send` delivers a record byte for byte and logs the
// sender's own copy, a recipient that is gone is reported, and bursts of connections from
// several senders at once all arrive whole.

#include <array>
#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "tests/net/CircleSteps.h"
#include "tests/net/NetHarness.h"

namespace zorva::nettest {
namespace {

using Record = std::array<std::string, 4>;  // stamp, recipients, sender, body

// The records of a message log as it is on disk; nothing when the bytes are not whole
// four-line records with CR LF line ends (a bare LF or CR, or a cut record).
std::optional<std::vector<Record>> DiskRecords(const std::string& disk) {
    // Splits strictly at CR LF and then groups by four. An empty log gives an empty vector, not
    // nullopt, so callers can tell "nothing logged yet" from "framing broken".
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < disk.size()) {
        std::size_t end = disk.find("\r\n", at);
        // Text after the last CR LF means a record is still being written or was cut. Callers that
        // poll take the nullopt as "not yet" and read again.
        if (end == std::string::npos) return std::nullopt;
        std::string line = disk.substr(at, end - at);
        // The search stops at the first CR LF, so what is found here is a lone CR or LF:
        // "a\nb\r\n" is refused instead of counting as one line.
        if (line.find_first_of("\r\n") != std::string::npos) return std::nullopt;
        lines.push_back(line);
        at = end + 2;
    }
    // Eight lines make two records; seven mean that one has lost a line, and no grouping after
    // that point could be trusted.
    if (lines.size() % 4 != 0) return std::nullopt;
    std::vector<Record> records;
    for (std::size_t i = 0; i < lines.size(); i += 4) {
        records.push_back({lines[i], lines[i + 1], lines[i + 2], lines[i + 3]});
    }
    return records;
}

// The reverse of DiskRecords for one record. An empty field still gets its CR LF, so a record
// without recipients keeps its four lines.
std::string DiskText(const Record& r) {
    return r[0] + "\r\n" + r[1] + "\r\n" + r[2] + "\r\n" + r[3] + "\r\n";
}

// Checks the shape only, as in "2024/01/02 03:04:05[007]"; a month of 99 would pass. The pattern
// is static so that it is compiled once.
bool IsTimeStamp(const std::string& line) {
    static const std::regex pattern(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\[\d{3}\])");
    return std::regex_match(line, pattern);
}

// Counts without overlap, because the search goes on behind the word it found: "aa" occurs twice
// in "aaaa". The word must not be empty, or the search would never move on.
std::size_t Occurrences(const std::string& text, const std::string& word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string::npos;
         at = text.find(word, at + word.size())) {
        ++count;
    }
    return count;
}

class MessagingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ZORVA_NEED_NETNS();
        net = std::make_unique<TestNet>();
    }
    std::unique_ptr<TestNet> net;
};

TEST_F(MessagingTest, SendDeliversTheRecordByteForByteAndLogsTheOwnCopy) {
    Host& sender = net->AddHost(10, "太郎");
    Host& hana = net->AddHost(20, "hana");
    Host& jiro = net->AddHost(30, "jiro");
    ASSERT_TRUE(StartInTurn({&sender, &hana, &jiro}));

    // The text brings together what the sender has to convert: markup characters, quotes, a tab, a
    // line break and UTF-8. In the expected body the tab is four blanks, the line break is <BR>,
    // and one more <BR> closes the message.
    const std::string typed = "a&b \"q\" <t>\tend\nline2 こんにちは";
    const std::string body = "a&amp;b &quot;q&quot; &lt;t&gt;    end<BR>line2 こんにちは<BR>";

    RunResult result;
    auto start = Clock::now();
    // The command runs in a thread of its own so that the arrival can be timed while it is still
    // running. The log is polled every millisecond to keep the measured time close.
    std::thread send([&] { result = sender.Send({&hana, &jiro}, typed); });
    bool arrived =
        WaitUntil([&] { return !hana.LogBytes().empty(); }, seconds(20), milliseconds(1));
    double delivery = SecondsSince(start);
    // Joined before the first ASSERT: leaving the test with a joinable thread would end the
    // process, and `result` may be read only once the thread is done.
    send.join();
    ASSERT_TRUE(arrived) << "nothing arrived; send said:\n" << result.out << result.err;
    Measure("delivery of one message, from the start of `zorva send` to the recipient's log (s)",
            std::to_string(delivery));
    Measure("`zorva send` to two recipients ran (s)", std::to_string(result.seconds));

    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_EQ(Occurrences(result.out + result.err, "time out"), 0u);

    ASSERT_TRUE(WaitUntil([&] { return !jiro.LogBytes().empty(); }, seconds(5)));
    auto atHana = DiskRecords(hana.LogBytes());
    ASSERT_TRUE(atHana.has_value()) << HexDump(hana.LogBytes());
    ASSERT_EQ(atHana->size(), 1u);
    const Record& got = atHana->front();
    EXPECT_TRUE(IsTimeStamp(got[0])) << got[0];
    // The stamp can't be known beforehand, so it is taken from the received record after its
    // format was checked. Everything else is compared byte for byte, and the comparison with the
    // second log also proves that both got the same stamp.
    const Record expected{got[0], "", "太郎", body};
    EXPECT_EQ(hana.LogBytes(), DiskText(expected));
    EXPECT_EQ(jiro.LogBytes(), DiskText(expected)) << "both recipients get the same bytes";

    // The own copy names the recipients in list order, each between blanks.
    ASSERT_TRUE(WaitUntil([&] { return !sender.LogBytes().empty(); }, seconds(5)));
    // The own copy carries the stamp of the delivered records and differs from them in the
    // recipients line alone, which is empty in what the recipients log.
    EXPECT_EQ(sender.LogBytes(), DiskText({got[0], " hana  jiro ", "太郎", body}));

    EXPECT_TRUE(hana.WaitEvent("zorva: message received from 太郎"));
    EXPECT_TRUE(jiro.WaitEvent("zorva: message received from 太郎"));
    // The board follows the log.
    EXPECT_TRUE(WaitUntil(
        [&] { return hana.ReadFile("ViewFile.html").find(body) != std::string::npos; }, seconds(5)))
        << hana.ReadFile("ViewFile.html");
}

TEST_F(MessagingTest, RecipientThatIsGoneGivesTimeOutAndFailure) {
    Host& sender = net->AddHost(10);
    Host& gone = net->AddHost(20);
    Host& alive = net->AddHost(30);
    Host& nobody = net->AddHost(40);  // a host of the segment where no node ever ran
    ASSERT_TRUE(StartInTurn({&sender, &gone, &alive}));
    // Only the node is stopped. The host keeps its namespace and address, so the send fails for
    // want of an answer, not for want of a host.
    ASSERT_NE(gone.StopNode(SIGTERM), -1);

    RunResult one = sender.Send({&gone}, "hello?");
    Measure("`zorva send` to a recipient that is gone ran (s)", std::to_string(one.seconds));
    EXPECT_NE(one.exitCode, 0);
    // One "time out" is expected for each recipient that does not answer, so the three sends give
    // 1, 2 and 1.
    EXPECT_EQ(Occurrences(one.out, "time out"), 1u) << one.out << one.err;
    EXPECT_EQ(sender.LogBytes(), "") << "an own copy of a message nobody received";

    RunResult two = sender.Send({&gone, &nobody}, "anyone?");
    EXPECT_NE(two.exitCode, 0);
    EXPECT_EQ(Occurrences(two.out, "time out"), 2u) << two.out << two.err;
    EXPECT_EQ(sender.LogBytes(), "");

    // One gone, one there: the living one gets it; the failure is still reported.
    RunResult mixed = sender.Send({&gone, &alive}, "partly");
    // The recipient that is gone is named first, so this also shows that its failure does not keep
    // the message from the next one.
    EXPECT_NE(mixed.exitCode, 0);
    EXPECT_EQ(Occurrences(mixed.out, "time out"), 1u) << mixed.out << mixed.err;
    ASSERT_TRUE(WaitUntil([&] { return !alive.LogBytes().empty(); }, seconds(5)));
    auto records = DiskRecords(alive.LogBytes());
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0][3], "partly<BR>");
    EXPECT_TRUE(gone.LogBytes().empty());
}

TEST_F(MessagingTest, SenderThatAddressesItselfGetsOneCopyOnly) {
    Host& sender = net->AddHost(10, "self");
    Host& other = net->AddHost(20, "other");
    ASSERT_TRUE(StartInTurn({&sender, &other}));
    RunResult r = sender.Send({&sender, &other}, "to both of us");
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(WaitUntil([&] { return !other.LogBytes().empty(); }, seconds(5)));
    // A second copy that must not come can't be waited for, so the test gives it a moment to
    // appear before counting.
    std::this_thread::sleep_for(milliseconds(300));
    // Its own entry was addressed: the copy that came over the network is the only one.
    auto own = DiskRecords(sender.LogBytes());
    ASSERT_TRUE(own.has_value());
    ASSERT_EQ(own->size(), 1u) << sender.LogBytes();
    // The empty recipients line tells the network copy from an own copy, which would read " self
    // other " here.
    EXPECT_EQ((*own)[0][1], "");
    EXPECT_EQ((*own)[0][2], "self");
    EXPECT_EQ(sender.LogBytes(), other.LogBytes());
}

// A body far larger than one network read arrives whole.
TEST_F(MessagingTest, SendFindsNamesReachesAllAndReadsStandardInput) {
    Host& sender = net->AddHost(10, "taro");
    Host& hana = net->AddHost(20, "hana");
    Host& jiro = net->AddHost(30, "花子");
    ASSERT_TRUE(StartInTurn({&sender, &hana, &jiro}));
    // Gives each record as "recipients|body", leaving out the stamp and sender. A log caught in
    // the middle of a write counts as empty, so the wait below just polls again.
    const auto bodies = [](const Host& h) {
        std::vector<std::string> out;
        for (const Record& r : DiskRecords(h.LogBytes()).value_or(std::vector<Record>{})) {
            out.push_back(r[1] + "|" + r[3]);  // recipients line and body
        }
        return out;
    };

    // A name from iplist.txt, also one that is not ASCII.
    RunResult byName = sender.Run({"send", "--to", "hana", "--to", "花子", "by name"});
    EXPECT_EQ(byName.exitCode, 0) << byName.out << byName.err;
    // Everybody but this host, in list order; the own copy names them.
    RunResult all = sender.Run({"send", "--all", "to all"});
    EXPECT_EQ(all.exitCode, 0) << all.out << all.err;
    // The text from a pipe: the last line end dropped, the others kept as line breaks.
    RunResult piped = sender.RunWithInput({"send", "--to", "hana", "-"}, "piped <1>\nline 2\n");
    // "piped <1>\nline 2\n" has to end in a single <BR>, the one that closes every message. If the
    // last line end were kept, there would be two.
    EXPECT_EQ(piped.exitCode, 0) << piped.out << piped.err;

    // The counts differ because the piped message goes to the first recipient alone: three records
    // there, two at the other.
    ASSERT_TRUE(WaitUntil([&] { return bodies(hana).size() == 3 && bodies(jiro).size() == 2; },
                          seconds(10)))
        << hana.LogBytes() << jiro.LogBytes();
    EXPECT_EQ(bodies(hana), (std::vector<std::string>{"|by name<BR>", "|to all<BR>",
                                                      "|piped &lt;1&gt;<BR>line 2<BR>"}));
    EXPECT_EQ(bodies(jiro), (std::vector<std::string>{"|by name<BR>", "|to all<BR>"}));
    EXPECT_EQ(bodies(sender),
              (std::vector<std::string>{" hana  花子 |by name<BR>", " hana  花子 |to all<BR>",
                                        " hana |piped &lt;1&gt;<BR>line 2<BR>"}));

    // A name nobody has: nothing is sent, and the participants are listed.
    RunResult unknown = sender.Run({"send", "--to", "hana", "--to", "ken", "nobody gets this"});
    // One valid name beside an unknown one must not lead to a partial delivery, so the recipient
    // that does exist still has three records after the pause.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_NE(unknown.err.find("no participant is named 'ken'"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("hana (" + hana.dotted() + ")"), std::string::npos) << unknown.err;
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(bodies(hana).size(), 3u);
}

TEST_F(MessagingTest, LongMessageArrivesWhole) {
    Host& sender = net->AddHost(10);
    Host& recipient = net->AddHost(20);
    ASSERT_TRUE(StartInTurn({&sender, &recipient}));
    // Each line carries the offset at which it starts, so no two are alike and a lost, repeated or
    // swapped piece changes the body.
    std::string typed;
    while (typed.size() < 100000) {
        typed += "line " + std::to_string(typed.size()) + " <ü> & \"quoted\"\n";
    }
    std::string body;
    // The expected body is built one byte at a time, which escapes each character exactly once;
    // the bytes of "ü" pass through the default case unchanged.
    for (char ch : typed) {
        switch (ch) {
            case '<':
                body += "&lt;";
                break;
            case '>':
                body += "&gt;";
                break;
            case '&':
                body += "&amp;";
                break;
            case '"':
                body += "&quot;";
                break;
            case '\n':
                body += "<BR>";
                break;
            default:
                body += ch;
        }
    }
    // The typed text ends in a line break, which is kept when the text is given as an argument, so
    // the body ends in two <BR>.
    body += "<BR>";
    RunResult r = sender.Send({&recipient}, typed);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    ASSERT_TRUE(WaitUntil([&] { return !recipient.LogBytes().empty(); }, seconds(10)));
    auto records = DiskRecords(recipient.LogBytes());
    ASSERT_TRUE(records.has_value());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0][3].size(), body.size());
    // Compared inside EXPECT_TRUE so that a difference does not print two bodies of over 100000
    // bytes; the size check above gives the first hint.
    EXPECT_TRUE((*records)[0][3] == body) << "the body differs";
}

// 4 hosts open 50 connections each, back to back, all at the same time, and deliver one
// record per connection as the program's sender does. A refused or dropped connection
// is a lost message: the sender does not retry.
TEST_F(MessagingTest, BurstOf200MessagesFromFourSendersArrivesWhole) {
    // Only the recipient runs a node. The senders are bare hosts that write packets laid out here,
    // so the test measures the receiving side alone.
    Host& recipient = net->AddHost(10);
    ASSERT_TRUE(StartInTurn({&recipient}));
    std::vector<Host*> senders;
    for (int octet : {21, 22, 23, 24}) senders.push_back(&net->AddHost(octet));

    constexpr int kPerSender = 50;
    std::map<std::string, int> expected;  // disk text of each record
    // All messages are laid out before the threads start, which leaves them nothing to do but
    // connect and write, and keeps the burst dense.
    std::vector<std::vector<std::string>> wire(senders.size());
    for (std::size_t s = 0; s < senders.size(); ++s) {
        for (int m = 0; m < kPerSender; ++m) {
            char stamp[32];
            // Sender and message number go into the stamp, so every record is unique: sender 2,
            // message 7 gives "2024/01/02 03:04:02[007]".
            std::snprintf(stamp, sizeof stamp, "2024/01/02 03:04:%02d[%03d]", int(s), m);
            Record r{stamp, "", "burst-" + senders[s]->label(),
                     "message " + std::to_string(s) + "-" + std::to_string(m) +
                         " &amp; some text to make it longer than a few bytes<BR>"};
            expected[DiskText(r)] = 0;
            // On the wire the lines end in LF, in the log in CR LF. The body is already escaped,
            // and must be logged as it is.
            std::string text = r[0] + "\n" + r[1] + "\n" + r[2] + "\n" + r[3] + "\n";
            wire[s].push_back(TcpMessage(senders[s]->addr(), net->Mask(), "none", "textmes", text));
        }
    }

    std::atomic<int> refused{0};
    std::atomic<int> go{0};
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (std::size_t s = 0; s < senders.size(); ++s) {
        // `s` is captured by value because the loop changes it while the threads run. They spin
        // until `go` is set, so that the first ones don't finish before the last is created.
        threads.emplace_back([&, s] {
            while (go.load() == 0) std::this_thread::yield();
            for (const std::string& message : wire[s]) {
                Fd fd = senders[s]->Connect(recipient, 8888, milliseconds(3000));
                if (!fd.valid() || !SendAll(fd.get(), message)) ++refused;
            }
        });
    }
    go = 1;
    for (auto& t : threads) t.join();
    double sending = SecondsSince(start);
    EXPECT_EQ(refused.load(), 0) << "connections refused or cut: messages lost";

    // The target is 4 times 50 records. A log with a half-written record gives nullopt and counts
    // as not done; after 30 s the checks below report what is there.
    bool all = WaitUntil(
        [&] {
            auto records = DiskRecords(recipient.LogBytes());
            return records && records->size() >= senders.size() * kPerSender;
        },
        seconds(30));
    Measure("burst of 200 connections from 4 senders sent in (s)", std::to_string(sending));
    Measure("burst of 200 all in the recipient's log after (s)",
            std::to_string(SecondsSince(start)));

    std::string log = recipient.LogBytes();
    auto records = DiskRecords(log);
    ASSERT_TRUE(records.has_value()) << "the log's framing is broken";
    EXPECT_TRUE(all) << "only " << records->size() << " of 200 records arrived";
    for (const Record& r : *records) {
        // The whole record is the key, so two records mixed into each other show up as one that
        // was never sent, and as missing ones in the count below.
        auto it = expected.find(DiskText(r));
        if (it == expected.end()) {
            ADD_FAILURE() << "a record that was never sent:\n" << DiskText(r);
        } else {
            ++it->second;
        }
    }
    int missing = 0;
    for (const auto& [text, count] : expected) {
        if (count == 0) ++missing;
        EXPECT_LE(count, 1) << "logged twice:\n" << text;
    }
    EXPECT_EQ(missing, 0) << missing << " of 200 messages lost";
}

// The same burst through the program: four running nodes each run `zorva send` 50 times
// in a row, all four at once, beside their own running node.
TEST_F(MessagingTest, FourRunningNodesSendingAtOnceLoseNothing) {
    Host& recipient = net->AddHost(10);
    std::vector<Host*> senders;
    for (int octet : {21, 22, 23, 24}) senders.push_back(&net->AddHost(octet));
    std::vector<Host*> all{&recipient};
    all.insert(all.end(), senders.begin(), senders.end());
    ASSERT_TRUE(StartInTurn(all));

    constexpr int kPerSender = 50;
    // Each thread writes its own slot of these vectors, which are sized beforehand and read after
    // the joins, so no lock is needed.
    std::vector<int> failures(senders.size(), 0);
    std::vector<std::string> failureText(senders.size());
    std::vector<std::thread> threads;
    auto start = Clock::now();
    for (std::size_t s = 0; s < senders.size(); ++s) {
        threads.emplace_back([&, s] {
            for (int m = 0; m < kPerSender; ++m) {
                RunResult r = senders[s]->Send(
                    {&recipient}, "from " + senders[s]->label() + " #" + std::to_string(m));
                if (r.exitCode != 0) {
                    ++failures[s];
                    // Once 2000 characters are collected no more text is added, but failures are
                    // still counted, as the check of the own copies needs the exact number.
                    if (failureText[s].size() < 2000) {
                        failureText[s] += "#" + std::to_string(m) + ": exit " +
                                          std::to_string(r.exitCode) + " " + r.out + r.err + "\n";
                    }
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    Measure("200 runs of `zorva send` from 4 nodes at once took (s)",
            std::to_string(SecondsSince(start)));
    for (std::size_t s = 0; s < senders.size(); ++s) {
        EXPECT_EQ(failures[s], 0) << senders[s]->label() << ":\n" << failureText[s];
    }

    // The program chooses the stamps, so a message is known by its sender and body; the label and
    // running number make each of the 200 unique.
    std::set<std::string> wanted;
    for (Host* s : senders) {
        for (int m = 0; m < kPerSender; ++m) {
            wanted.insert(s->userName() + "|from " + s->label() + " #" + std::to_string(m) +
                          "<BR>");
        }
    }
    // The result is not used: when time runs out, the checks below tell how many messages are
    // lost, which says more than a failed wait.
    WaitUntil(
        [&] {
            auto records = DiskRecords(recipient.LogBytes());
            return records && records->size() >= wanted.size();
        },
        seconds(20));
    auto records = DiskRecords(recipient.LogBytes());
    ASSERT_TRUE(records.has_value()) << "the log's framing is broken";
    std::set<std::string> seen;
    for (const Record& r : *records) {
        EXPECT_EQ(r[1], "");
        // `insert` reports false for an entry already in the set, which here means the same
        // message was logged a second time.
        EXPECT_TRUE(seen.insert(r[2] + "|" + r[3]).second) << "logged twice: " << r[3];
    }
    std::size_t lost = 0;
    for (const auto& w : wanted) lost += seen.count(w) == 0 ? 1 : 0;
    EXPECT_EQ(lost, 0u) << lost << " of 200 messages lost";
    // Neither set comparison above notices a record that nobody was asked to send; the total does.
    EXPECT_EQ(records->size(), wanted.size());

    // Each sender logged its own 50 copies, naming the recipient.
    for (std::size_t s = 0; s < senders.size(); ++s) {
        auto own = DiskRecords(senders[s]->LogBytes());
        ASSERT_TRUE(own.has_value()) << senders[s]->label();
        // An own copy is expected for successful runs only: with 2 failures among 50 runs, 48
        // records.
        EXPECT_EQ(static_cast<int>(own->size()), kPerSender - failures[s]) << senders[s]->label();
        for (const Record& r : *own) EXPECT_EQ(r[1], " host10 ");
    }
}

// The master's sweep probes every participant every peer check period, and a participant
// that is gone holds the probe port for the whole 2 s probe. `zorva send`, run beside the
// master's node, probes too: its probes must wait their turn, not fail.
TEST_F(MessagingTest, MasterSendsWhileItsSweepProbesAParticipantThatIsGone) {
    Host& master = net->AddHost(10);
    Host& b = net->AddHost(20);
    Host& gone = net->AddHost(30);
    ASSERT_TRUE(StartInTurn({&master, &b, &gone}));
    // SIGKILL can't be caught, so the node has no chance to announce that it leaves, and stays in
    // the master's list until a sweep finds it silent.
    gone.StopNode(SIGKILL);

    std::vector<std::string> failures;
    auto start = Clock::now();
    int sent = 0;
    // Six seconds leave room for several probes of 2 s, and the short pause between sends lets
    // them fall at different moments of a sweep.
    while (SecondsSince(start) < 6.0) {
        RunResult r = master.Send({&b}, "during the sweep #" + std::to_string(sent));
        if (r.exitCode != 0) failures.push_back("#" + std::to_string(sent) + ": " + r.out + r.err);
        ++sent;
        std::this_thread::sleep_for(milliseconds(100));
    }
    Measure("sends from the master during its sweeps", std::to_string(sent));
    EXPECT_TRUE(failures.empty()) << failures.size() << " of " << sent << " failed, first: "
                                  << (failures.empty() ? "" : failures.front());
    ASSERT_TRUE(WaitUntil(
        [&] {
            auto records = DiskRecords(b.LogBytes());
            // Equality, not "at least": a message logged twice keeps the wait from succeeding,
            // just as a lost one does.
            return records && static_cast<int>(records->size()) == sent;
        },
        seconds(10)))
        << "the recipient did not get every message";
    // In the end the sweep must have dropped the silent participant, leaving the same two entries
    // in both lists.
    EXPECT_TRUE(WaitForLists({&master, &b}, {&master, &b}));
}

}  // namespace
}  // namespace zorva::nettest
