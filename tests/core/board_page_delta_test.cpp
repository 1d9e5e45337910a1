// The delta between two pages of the board: put on the old page as the board on screen
// takes it (drop, renumber, add), it must give the new page byte for byte.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "TestFolder.h"
#include "panes/BoardPageDelta.h"
#include "panes/BoardRenderer.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// A record as held in memory, with LF only; Page turns the log into its disk form. Number 65 would
// be stamped 11:01:05.
std::string Record(int i, const std::string& body) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "2003/05/07 11:%02d:%02d[000]", i / 60, i % 60);
    return std::string(stamp) + "\n\nuser" + std::to_string(i) + "\n" + body + "\n";
}

std::string Records(int first, int count) {
    std::string log;
    for (int i = first; i < first + count; ++i) {
        log += Record(i, "body " + std::to_string(i) + "<BR>");
    }
    return log;
}

// The old page as the board on screen becomes: the first `drop` records gone, the
// others renumbered as the delta says, the added records after them.
std::string Apply(const std::string& page, const BoardPageDelta& delta) {
    // Matches one record from its anchor to the end of its table. The middle part is lazy, so a
    // match stops at the first N link and cannot run on into the next record.
    static const std::regex record(
        "<a name = \"-?[0-9]+\"></a>[\\s\\S]*?</blockquote><a href = \"#-?[0-9]+\">N</a></TD>"
        "</TR></TABLE>\r\n");
    std::string out;
    std::size_t index = 0;
    std::size_t last = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), record);
         it != std::sregex_iterator(); ++it, ++index) {
        if (index == 0) {
            out += page.substr(0, static_cast<std::size_t>(it->position()));
        }
        // Moved on for dropped records too, so that it ends up behind the last record of the old
        // page, where the page's closing part begins.
        last = static_cast<std::size_t>(it->position() + it->length());
        if (index < delta.drop) {
            continue;
        }
        std::string kept = it->str();
        const std::size_t k = index - delta.drop;
        // Tied to the start of the record, so that only its own anchor is renamed. The link
        // pattern below needs a # in the address, which leaves links to web pages in the body
        // alone.
        kept = std::regex_replace(kept, std::regex("^<a name = \"-?[0-9]+\""),
                                  "<a name = \"" + delta.keptNames.at(k) + "\"");
        kept = std::regex_replace(kept, std::regex("<a href = \"#-?[0-9]+\">N</a>"),
                                  "<a href = \"#" + delta.keptLinks.at(k) + "\">N</a>");
        out += kept;
    }
    // A list that is too short already throws in at() above; this finds one that is too long.
    EXPECT_EQ(index - delta.drop, delta.keptNames.size());
    return out + delta.added + page.substr(last);
}

class BoardPageDeltaTest : public ::testing::Test {
  protected:
    // Both pages of a comparison are written to the same file, so the text is returned and the
    // next call may overwrite the page.
    std::string Page(const std::string& log, int nView) {
        folder_.Write("message.txt", ToDiskText(log));
        EXPECT_FALSE(RenderBoard(nView, folder_.path()).error);
        return folder_.Read("ViewFile.html");
    }
    testing::TempFolder folder_;
};

// With five records and a view of 3 the board shows 2, 3 and 4; with a sixth it shows 3, 4 and 5.
// So one record is dropped, two are kept and renumbered 0 and 1, and one is added.
TEST_F(BoardPageDeltaTest, NextPageComesFromTheOldOneWhereTheyShareRecords) {
    const std::string link = "see <a href =\"http://example.com/a\">http://example.com/a</a><BR>";
    const struct {
        const char* what;
        std::string before;
        std::string after;
        int nView;
        std::size_t drop;
        std::size_t added;
    } cases[] = {
        {"one new record shifts the board", Records(0, 5), Records(0, 6), 3, 1, 1},
        {"two at once", Records(0, 5), Records(0, 7), 3, 2, 2},
        {"a board that grows keeps all", Records(0, 3), Records(0, 4), 10, 0, 1},
        {"nothing new", Records(0, 4), Records(0, 4), 3, 0, 0},
        {"a record with a link in its body is renumbered right",
         Records(0, 3) + Record(3, link) + Records(4, 1),
         Records(0, 3) + Record(3, link) + Records(4, 2), 3, 1, 1},
        {"a board of every record", Records(0, 4), Records(0, 6), -1, 0, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string before = Page(c.before, c.nView);
        const std::string after = Page(c.after, c.nView);
        const std::optional<BoardPageDelta> delta = DiffBoardPages(before, after);
        ASSERT_TRUE(delta.has_value());
        EXPECT_EQ(delta->drop, c.drop);
        // This tells only whether anything was added. That the right records were added is proved
        // by the byte comparison below.
        EXPECT_EQ(std::count(delta->added.begin(), delta->added.end(), '\n') > 0, c.added > 0);
        EXPECT_EQ(Apply(before, *delta), after);
    }
}

// A delta needs at least one shown record in common: of five records the board shows 2 to 4, of
// nine 6 to 8, so nothing is left to keep.
TEST_F(BoardPageDeltaTest, PagesThatShareNoRecordOrDifferElsewhereHaveNone) {
    std::string edited = Records(0, 5);
    edited.replace(edited.find("body 3"), 6, "BODY 3");  // a record that stays was edited
    const struct {
        const char* what;
        std::string before;
        std::string after;
    } cases[] = {
        {"more new records than the board shows", Page(Records(0, 5), 3), Page(Records(0, 9), 3)},
        {"a shown record changed", Page(Records(0, 5), 3), Page(edited + Records(5, 1), 3)},
        {"an empty board", Page("", 3), Page(Records(0, 1), 3)},
        {"a head of its own", "<HTML><BODY>x", Page(Records(0, 1), 3)},
        {"not a board at all", "<a name = \"1\"> broken", Page(Records(0, 1), 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(DiffBoardPages(c.before, c.after).has_value());
    }
    // A page whose head differs (another title) is put on screen whole.
    const std::string page = Page(Records(0, 4), 3);
    // The records are the same on both sides here; only the text before the first anchor differs.
    std::string otherHead = page;
    otherHead.insert(otherHead.find("<a name"), "<BR>");
    EXPECT_FALSE(DiffBoardPages(otherHead, page).has_value());
}

}  // namespace
}  // namespace zorva
