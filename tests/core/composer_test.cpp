/*
 * Checks how a typed message becomes a record, and when the sender keeps a copy of it. The first
 * tests call the text functions directly. The SendTest cases run SendComposed against a fake list
 * and a fake sender, then look at the addresses tried, the log in a temporary folder, the returned
 * report or the message boxes caught by the fixture. Recipients get a record whose second line is
 * empty; the names are filled in for the sender's own copy.
 */
#include "panes/Composer.h"

#include <gtest/gtest.h>

#include <regex>

#include "TestFolder.h"
#include "app/MessageBox.h"
#include "net/AddressText.h"
#include "store/MessageLog.h"

namespace zorva {
namespace {

TEST(Composer, TimeStamp) {
    std::tm local{};
    // std::tm counts years from 1900 and months from 0, so tm_mon 4 prints as 05. Milliseconds are
    // padded to three digits: 42 becomes [042].
    local.tm_year = 2003 - 1900;
    local.tm_mon = 4;
    local.tm_mday = 7;
    local.tm_hour = 11;
    local.tm_min = 49;
    local.tm_sec = 26;
    EXPECT_EQ(FormatTimeStamp(local, 42), "2003/05/07 11:49:26[042]");
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    EXPECT_EQ(FormatTimeStamp(local, 999), "2003/12/31 00:00:00[999]");
    EXPECT_TRUE(std::regex_match(CurrentTimeStamp(),
                                 std::regex("[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"
                                            "\\[[0-9]{3}\\]")));
}

// CR LF counts as one line break but LF CR as two, so the pair has to be matched before its single
// characters. A null character is dropped; that input passes its length of 3 because a plain
// literal would stop at the null.
TEST(Composer, EscapingTable) {
    struct Case {
        std::string typed;
        std::string body;
    } cases[] = {
        {"", ""},
        {"3&4", "3&amp;4"},
        {"a & < \" >", "a &amp; &lt; &quot; &gt;"},
        {"&lt; stays typed", "&amp;lt; stays typed"},  // "&" first: no double escaping
        {"one\r\ntwo", "one<BR>two"},
        {"one\ntwo", "one<BR>two"},
        {"one\rtwo", "one<BR>two"},
        {"one\n\rtwo", "one<BR><BR>two"},
        {"\r\n\r\n", "<BR><BR>"},
        {"a\tb", "a    b"},
        {"<BR>", "&lt;BR&gt;"},
        {"日本語のテキスト", "日本語のテキスト"},
        {std::string("a\0b", 3), "ab"},
    };
    for (const Case& c : cases) {
        const std::string body = EscapeBody(c.typed);
        EXPECT_EQ(body, c.body) << c.typed;
        // Records are laid out by lines, so a raw line end in the body would break them.
        EXPECT_EQ(body.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(Composer, UrlEmbedding) {
    EXPECT_EQ(EmbedUrl("hi", true, "http://example.org/", "Example"),
              "hi<BR><a href =\"http://example.org/\">http://example.org/</a>");
    // A link needs both the switch and a title; with either missing the body comes back unchanged.
    EXPECT_EQ(EmbedUrl("hi", true, "http://example.org/", ""), "hi");
    EXPECT_EQ(EmbedUrl("hi", false, "http://example.org/", "Example"), "hi");
    // The address goes in as it is, but nothing that could end the attribute, open a tag
    // or end the line.
    EXPECT_EQ(EmbedUrl("", true, "http://x/?a=1&b=\"2\"<3> \n", "t"),
              "<BR><a href =\"http://x/?a=1&b=%222%22%3C3%3E%20%0A\">"
              "http://x/?a=1&b=%222%22%3C3%3E%20%0A</a>");
}

TEST(Composer, RecordHasFourLines) {
    // The body line gets a closing BR even when the body is empty. Line ends are removed from the
    // sender, so a name can't add a line.
    EXPECT_EQ(BuildRecord("2003/05/07 11:49:26[042]", "taro", "see you at 3&amp;4"),
              "2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n");
    EXPECT_EQ(BuildRecord("s", "ta\nro\r", ""), "s\n\ntaro\n<BR>\n");
    const std::string record = ComposeRecord("two\nlines", true, "http://a/", "A", "hana");
    const auto records = ParseMessageRecords(record);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(IsWholeRecords(record));
    EXPECT_EQ(records[0].sender, "hana");
    EXPECT_EQ(records[0].recipients, "");
    EXPECT_EQ(records[0].body, "two<BR>lines<BR><a href =\"http://a/\">http://a/</a><BR>");
    // 19 characters of date and time plus 5 for the bracketed milliseconds.
    EXPECT_EQ(records[0].stamp.size(), 24u);
}

TEST(Composer, RecipientPieces) {
    // The piece is what follows the first blank, plus one blank at the end. This drops a leading
    // address, and text without a blank gives nothing.
    EXPECT_EQ(RecipientPiece("  taro"), " taro ");
    EXPECT_EQ(RecipientPiece(" *hana"), "*hana ");
    EXPECT_EQ(RecipientPiece("192.168.0.5  taro"), " taro ");
    EXPECT_EQ(RecipientPiece("noblank"), "");
    EXPECT_EQ(RecipientPiece("  ta\r\nro"), " taro ");
    // The list text is read into a 511-byte buffer, cut at a character boundary.
    const std::string longName = "  " + std::string(508, 'n') + "名前";
    // Two blanks and 508 letters take 510 bytes. The next character needs three in UTF-8, so it is
    // left out whole.
    EXPECT_EQ(RecipientPiece(longName), " " + std::string(508, 'n') + " ");
}

// The first number of the address sits in the top byte: 0x0A000002 is 10.0.0.2.
const std::uint32_t kSelf = 0x0A000001;
const std::uint32_t kA = 0x0A000002;
const std::uint32_t kB = 0x0A000003;

class FakeList : public ParticipantList {
  public:
    std::vector<ParticipantEntry> entries;
    std::size_t Count() const override { return entries.size(); }
    // at() throws past the current end, so working from an outdated count fails the test.
    ParticipantEntry Entry(std::size_t i) const override { return entries.at(i); }
};

class FakeSender : public MessageSender {
  public:
    std::vector<std::uint32_t> unreachable;
    std::vector<std::pair<std::uint32_t, std::string>> sent;
    std::function<void()> afterSend;
    int Send(std::uint32_t addr, const std::string& record) override {
        // The attempt is noted before the hook runs and whatever the result, so sent holds
        // unreachable addresses too. 0 means success.
        sent.emplace_back(addr, record);
        if (afterSend) afterSend();
        return std::find(unreachable.begin(), unreachable.end(), addr) != unreachable.end() ? 1 : 0;
    }
};

class SendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The handler captures this, so TearDown has to replace it before the fixture is
        // destroyed.
        SetMessageBoxHandler([this](std::string_view text, std::string_view caption) {
            boxes_.push_back(std::string(caption) + "|" + std::string(text));
        });
    }
    void TearDown() override { SetMessageBoxHandler({}); }

    testing::TempFolder folder_;
    std::vector<std::string> boxes_;
    const std::string record_ = "2003/05/07 11:49:26[042]\n\nme\nhello<BR>\n";
};

// A ticked own entry settles the outcome even when another send fails, and nothing is logged.
// Otherwise the last send decides: A failing before B succeeds logs both names, while B succeeding
// before A fails logs nothing. The log ends its lines with CR LF although the record uses LF.
TEST_F(SendTest, OwnCopyDecisions) {
    struct Case {
        const char* name;
        std::vector<ParticipantEntry> entries;
        std::vector<std::uint32_t> unreachable;
        SendOutcome outcome;
        std::vector<std::uint32_t> sentTo;
        std::string logged;  // the log afterwards
        bool warned;
    } cases[] = {
        {"empty list", {}, {}, SendOutcome::NoRecipients, {}, "", true},
        {"nothing ticked",
         {{false, "  A", kA}, {false, "  B", kB}},
         {},
         SendOutcome::NoRecipients,
         {},
         "",
         true},
        {"own entry only",
         {{true, "  me", kSelf}, {false, "  A", kA}},
         {},
         SendOutcome::OwnEntryTicked,
         {kSelf},
         "",
         false},
        {"own entry and an unreachable one",
         {{true, "  me", kSelf}, {true, "  A", kA}},
         {kA},
         SendOutcome::OwnEntryTicked,
         {kSelf, kA},
         "",
         false},
        {"A and B reachable",
         {{true, "  A", kA}, {false, "  me", kSelf}, {true, " *B", kB}},
         {},
         SendOutcome::OwnCopyLogged,
         {kA, kB},
         "2003/05/07 11:49:26[042]\r\n A *B \r\nme\r\nhello<BR>\r\n",
         false},
        {"A unreachable, then B",
         {{true, "  A", kA}, {true, "  B", kB}},
         {kA},
         SendOutcome::OwnCopyLogged,
         {kA, kB},
         "2003/05/07 11:49:26[042]\r\n A  B \r\nme\r\nhello<BR>\r\n",
         false},
        {"B, then A unreachable",
         {{true, "  B", kB}, {true, "  A", kA}},
         {kA},
         SendOutcome::LastSendFailed,
         {kB, kA},
         "",
         false},
        {"addresses shown",
         {{true, "10.0.0.2  A", kA}},
         {},
         SendOutcome::OwnCopyLogged,
         {kA},
         "2003/05/07 11:49:26[042]\r\n A \r\nme\r\nhello<BR>\r\n",
         false},
    };
    for (const Case& c : cases) {
        // The cases share one folder and one list of boxes, so both are emptied first.
        folder_.Write("message.txt", "");
        boxes_.clear();
        FakeList list;
        list.entries = c.entries;
        FakeSender sender;
        sender.unreachable = c.unreachable;
        const SendReport report = SendComposed(record_, list, sender, kSelf, folder_.path());
        EXPECT_EQ(report.outcome, c.outcome) << c.name;
        std::vector<std::uint32_t> sentTo;
        for (const auto& [addr, record] : sender.sent) {
            sentTo.push_back(addr);
            EXPECT_EQ(record, record_) << c.name;  // every recipient gets the plain record
        }
        EXPECT_EQ(sentTo, c.sentTo) << c.name;
        EXPECT_EQ(folder_.Read("message.txt"), c.logged) << c.name;
        if (c.warned) {
            EXPECT_EQ(boxes_, std::vector<std::string>{"ZORVA!|送信先が設定されていません"})
                << c.name;
        } else {
            EXPECT_TRUE(boxes_.empty()) << c.name;
        }
    }
}

TEST_F(SendTest, ReportCarriesTheOwnCopy) {
    FakeList list;
    list.entries = {{true, "  A", kA}, {true, "  B", kB}};
    FakeSender sender;
    const SendReport report = SendComposed(record_, list, sender, kSelf, folder_.path());
    EXPECT_EQ(report.recipients, " A  B ");
    // The pieces " A " and " B " are joined as they are, hence two blanks between the names. This
    // copy keeps LF line ends.
    EXPECT_EQ(report.record, "2003/05/07 11:49:26[042]\n A  B \nme\nhello<BR>\n");
}

TEST_F(SendTest, ListIsCountedAgainAfterEverySend) {
    FakeList list;
    list.entries = {{true, "  A", kA}, {true, "  B", kB}, {true, "  me", kSelf}};
    FakeSender sender;
    // The list shrinks while the first send runs (a new list arrived).
    sender.afterSend = [&] { list.entries.resize(1); };
    // After the first send one entry is left, so B and the own entry are not reached. Counting the
    // own entry would have given OwnEntryTicked.
    const SendReport report = SendComposed(record_, list, sender, kSelf, folder_.path());
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(report.outcome, SendOutcome::OwnCopyLogged);
    EXPECT_EQ(report.recipients, " A ");
}

TEST_F(SendTest, FailedAppendIsReported) {
    FakeList list;
    list.entries = {{true, "  A", kA}};
    FakeSender sender;
    // The send succeeds, but the log's folder was not created, so the append fails. The outcome
    // keeps this apart from LastSendFailed.
    const SendReport report = SendComposed(record_, list, sender, kSelf, folder_ / "gone");
    EXPECT_EQ(report.outcome, SendOutcome::OwnCopyLogFailed);
}

}  // namespace
}  // namespace zorva
