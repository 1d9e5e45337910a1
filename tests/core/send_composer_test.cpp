/*
 * Checks how typed text becomes a message record: EscapeTyped makes the body, FormatStamp the time
 * stamp, MakeRecord joins them with the sender's name, and WithRecipients derives the sender's own
 * copy from the finished record.
 */
#include <gtest/gtest.h>

#include "app/SendComposer.h"

namespace zorva {
namespace {

TEST(SendComposer, EscapingTable) {
    // CR LF counts as one line end, but LF CR as two; a tab becomes four blanks.
    struct Case {
        const char* typed;
        const char* body;
    };
    const Case cases[] = {
        {"a & b", "a &amp; b"},
        {"<b>\"x\"</b>", "&lt;b&gt;&quot;x&quot;&lt;/b&gt;"},
        {"&lt;", "&amp;lt;"},  // the ampersand first: entities made later are not redone
        {"one\r\ntwo", "one<BR>two"},
        {"one\ntwo", "one<BR>two"},
        {"one\rtwo", "one<BR>two"},
        {"\r\n\r\n", "<BR><BR>"},
        {"\n\r", "<BR><BR>"},
        {"a\tb", "a    b"},
        {"", ""},
        {"日本語", "日本語"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli::EscapeTyped(c.typed), c.body) << c.typed;
    }
}

TEST(SendComposer, StampHasFixedWidths) {
    std::tm t{};
    t.tm_year = 2003 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 7;
    t.tm_hour = 11;
    t.tm_min = 49;
    t.tm_sec = 26;
    // Months count from 0 and years from 1900, so tm_mon 4 prints as 05. The milliseconds are
    // padded to three digits.
    EXPECT_EQ(cli::FormatStamp(t, 42), "2003/05/07 11:49:26[042]");
    const std::string now = cli::StampNow();
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now[4], '/');
    EXPECT_EQ(now[19], '[');
    EXPECT_EQ(now[23], ']');
}

TEST(SendComposer, RecordAndOwnCopy) {
    const std::string record = cli::MakeRecord("2003/05/07 11:49:26[042]", "taro", "hi");
    EXPECT_EQ(record, "2003/05/07 11:49:26[042]\n\ntaro\nhi<BR>\n");
    EXPECT_EQ(cli::MakeRecord("s", "taro", ""), "s\n\ntaro\n<BR>\n");
    // The recipients go into the record's empty second line, with their blanks unchanged.
    EXPECT_EQ(cli::WithRecipients(record, " hana  jiro "),
              "2003/05/07 11:49:26[042]\n hana  jiro \ntaro\nhi<BR>\n");
}

}  // namespace
}  // namespace zorva
