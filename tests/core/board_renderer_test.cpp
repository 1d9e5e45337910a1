/*
 * Writes message logs into a temporary folder, renders them to ViewFile.html and checks the page,
 * mostly as LF text and where it matters byte for byte. The cases cover which records are shown
 * and how they are numbered, what markup a record may bring along, where a long body is cut, and
 * which address is opened afterwards. Others follow a page through a series of log changes and
 * compare it with a page rendered from scratch, or test the backward search for the last records
 * against a plain forward reading. The tests build on the same four-line record: stamp,
 * recipients, sender, body.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <regex>
#include <set>

#include "BoardMarkup.h"
#include "TestFolder.h"
#include "panes/BoardRenderer.h"
#include "panes/Composer.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// Ends all four lines with LF, the body's included. Tests that need a broken or unfinished record
// put its text together by hand.
std::string Record(const std::string& stamp, const std::string& recipients,
                   const std::string& sender, const std::string& body) {
    return stamp + "\n" + recipients + "\n" + sender + "\n" + body + "\n";
}

// The result has 24 characters, for example 2003/05/07 11:01:05[065] for 65. The test of block
// boundaries counts on that length.
std::string Stamp(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2003/05/07 11:%02d:%02d[%03d]", (i / 60) % 60, i % 60,
                  i % 1000);
    return text;
}

std::string Records(int count) {
    std::string log;
    for (int i = 0; i < count; ++i) {
        log +=
            Record(Stamp(i), "", "user" + std::to_string(i), "body " + std::to_string(i) + "<BR>");
    }
    return log;
}

// Every anchor name of the page, in page order.
std::vector<std::string> Anchors(const std::string& page) {
    std::vector<std::string> names;
    // Takes in negative numbers as well. The links to other records have the form a href and do
    // not match.
    static const std::regex anchor("<a name = \"(-?[0-9]+)\"></a>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), anchor);
         it != std::sregex_iterator(); ++it) {
        names.push_back((*it)[1]);
    }
    return names;
}

// Every tag of the page must be one the page's own templates or the composer write.
void ExpectOnlyOwnMarkup(const std::string& page) {
    std::string bad;
    EXPECT_TRUE(testing::OnlyOwnMarkup(page, &bad)) << "unexpected markup: " << bad;
}

class BoardTest : public ::testing::Test {
  protected:
    // Callers write logs with LF; the file gets CR LF as on a real disk. PageText goes the other
    // way, so that expected texts need no CR.
    void WriteLog(const std::string& memoryText) {
        folder_.Write("message.txt", ToDiskText(memoryText));
    }
    std::string Page() const { return folder_.Read("ViewFile.html"); }
    std::string PageText() const { return FromDiskText(Page()); }
    testing::TempFolder folder_;
};

// The part of the stamp from the bracket on is not shown, the entity is not escaped a second time,
// and the record's link names the anchor after its own, #1 for record 0.
TEST_F(BoardTest, OneRecordPageByteForByte) {
    WriteLog("2003/05/07 11:49:26[042]\n\ntaro\nsee you at 3&amp;4<BR>\n");
    const BoardResult result = RenderBoard(10, folder_.path());
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.lastAnchor, 0);
    EXPECT_EQ(Page(),
              "<HTML>\r\n"
              "<HEAD><META charset=\"UTF-8\"></HEAD>\r\n"
              "<BODY TEXT=#000000 link=#0000FF alink=#FF0000 vlink=#660099 background=back.gif "
              "BGCOLOR = #FFFFFF>"
              "<a name = \"0\"></a><TABLE bgcolor=\"#EFEFEF\" width = 90% align = center  BORDER "
              "= \"1\" CELLSPACING=\"0\" CELLPADDING=\"2\">\r\n"
              "<TR>\r\n"
              "<TD WIDTH = \"70%\"><FONT color = green><B>taro\r\n"
              "</B></FONT><FONT color = \"#000000\"><B>:</B>2003/05/07 11:49:26</FONT><BR>\r\n"
              "<blockquote>see you at 3&amp;4<BR>\r\n"
              "</blockquote><a href = \"#1\">N</a></TD></TR></TABLE>\r\n"
              "<BR><BR><BR><BR><BR></BODY></HTML>\r\n");
    EXPECT_FALSE(folder_.Exists("ViewFile.html.tmp"));
}

// With recipients the name field stays empty and the list is shown behind the time. The line end
// of the recipients line stays inside the brackets.
TEST_F(BoardTest, RecordWithRecipientsShowsThemInsteadOfTheSender) {
    WriteLog(Record("2003/05/07 11:49:26[042]", " A  B ", "zsender", "hi<BR>"));
    RenderBoard(10, folder_.path());
    const std::string page = PageText();
    EXPECT_NE(page.find("<TD WIDTH = \"70%\"><FONT color = red><B></B></FONT><FONT color = "
                        "\"#000000\"><B></B>2003/05/07 11:49:26</FONT>\n<FONT color = blue> "
                        "[ A  B \n]</FONT><BR>\n<blockquote>hi<BR>\n"),
              std::string::npos)
        << page;
    EXPECT_EQ(page.find("zsender"), std::string::npos);
}

// Where a log breaks off decides whether the last record counts. Once the sender line has its line
// end the record is shown, with an empty body if need be; if the log ends inside the sender line
// or after the stamp, the record is left out and takes no number.
TEST_F(BoardTest, RenderCases) {
    const std::string longBody = std::string(5000, 'x') + "<BR>";
    struct Case {
        const char* name;
        std::string log;
        int nView;
        std::vector<std::string> anchors;
        std::string mustContain;
    } cases[] = {
        {"empty log", "", 10, {}, ""},
        {"N = 0", Records(3), 0, {}, ""},
        {"one record", Records(1), 10, {"0"}, "body 0"},
        {"two records", Records(2), 10, {"0", "1"}, "body 1"},
        {"ten of twelve",
         Records(12),
         10,
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"},
         "user2\n"},
        {"N larger than the log", Records(3), 50, {"0", "1", "2"}, "user0\n"},
        {"all",
         Records(12),
         -1,
         {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"},
         "user0\n"},
        {"other negative N reads all", Records(3), -5, {"0", "1", "2"}, "user0\n"},
        {"long body whole",
         Record(Stamp(0), "", "u", longBody),
         10,
         {"0"},
         "<blockquote>" + longBody + "\n</blockquote>"},
        {"stamp without [ is shown whole",
         Record("2003/05/07 11:49:26", "", "u", "b"),
         10,
         {"0"},
         "<B>:</B>2003/05/07 11:49:26\n</FONT>"},
        {"incomplete last record", Records(2) + Stamp(9) + "\n\nhan", 10, {"0", "1"}, "body 1"},
        {"cut after the stamp", Records(2) + Stamp(9) + "\n", 10, {"0", "1"}, "body 1"},
        {"body without its line end",
         Records(1) + Stamp(5) + "\n\nu\nlast",
         10,
         {"0", "1"},
         "<blockquote>last</blockquote>"},
        {"record without a body",
         Records(1) + Stamp(5) + "\n\nu\n",
         10,
         {"0", "1"},
         "<blockquote></blockquote><a href = \"#2\">N</a>"},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so each render also replaces the page of the case before.
        WriteLog(c.log);
        const BoardResult result = RenderBoard(c.nView, folder_.path());
        const std::string page = PageText();
        EXPECT_FALSE(result.error) << c.name;
        // The size is made signed before 1 is taken off, so a page without records gives -1.
        EXPECT_EQ(result.lastAnchor, static_cast<int>(c.anchors.size()) - 1) << c.name;
        EXPECT_EQ(Anchors(page), c.anchors) << c.name;
        EXPECT_TRUE(page.starts_with("<HTML>\n<HEAD><META charset=\"UTF-8\"></HEAD>\n<BODY "))
            << c.name;
        EXPECT_TRUE(page.ends_with("<BR><BR><BR><BR><BR></BODY></HTML>\n")) << c.name;
        EXPECT_NE(page.find(c.mustContain), std::string::npos) << c.name << "\n" << page;
        // The last record's link points one past the last anchor.
        if (c.anchors.empty()) {
            EXPECT_EQ(page.find("<a "), std::string::npos) << c.name;
        } else {
            // The numbers count from the first shown record and not from the start of the log: ten
            // of twelve records have the anchors 0 to 9, and the last link is #10.
            EXPECT_TRUE(page.ends_with("<a href = \"#" + std::to_string(c.anchors.size()) +
                                       "\">N</a></TD></TR></TABLE>\n<BR><BR><BR><BR><BR>"
                                       "</BODY></HTML>\n"))
                << c.name;
        }
        ExpectOnlyOwnMarkup(page);
    }
}

TEST_F(BoardTest, TenOfTwelveShowsTheNewestTenInLogOrder) {
    WriteLog(Records(12));
    RenderBoard(10, folder_.path());
    const std::string page = PageText();
    // The line end in the search text matters: user1 alone would also be found in user10 and
    // user11, which are shown.
    EXPECT_EQ(page.find("user1\n"), std::string::npos);
    const std::size_t first = page.find("user2\n");
    const std::size_t last = page.find("user11\n");
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(last, std::string::npos);
    EXPECT_LT(first, last);
}

// Each field of a record is tried. In a body the exact forms of the composer stay markup and all
// else is escaped, though a plain quote stays as it is; in the recipients line quotes are escaped
// too. A stamp is cut at its bracket and then escaped.
TEST_F(BoardTest, HostileRecordsShowAsText) {
    struct Case {
        const char* name;
        std::string record;
        std::string shownAs;
    } cases[] = {
        {"script tag in the body", Record(Stamp(1), "", "eve", "<script>alert(1)</script><BR>"),
         "&lt;script&gt;alert(1)&lt;/script&gt;<BR>"},
        {"event attribute", Record(Stamp(1), "", "eve", "<img src=x onerror=alert(1)>"),
         "&lt;img src=x onerror=alert(1)&gt;"},
        {"javascript: link in the composer's form",
         Record(Stamp(1), "", "eve",
                "<BR><a href =\"javascript:alert(1)\">javascript:alert(1)</a>"),
         "<BR>&lt;a href =\"javascript:alert(1)\"&gt;javascript:alert(1)&lt;/a&gt;"},
        {"data: link",
         Record(Stamp(1), "", "eve", "<a href =\"data:text/html,x\">data:text/html,x</a>"),
         "&lt;a href =\"data:text/html,x\"&gt;data:text/html,x&lt;/a&gt;"},
        {"link with an extra attribute",
         Record(Stamp(1), "", "eve", "<a href =\"http://x/\" onclick=\"f()\">http://x/</a>"),
         "&lt;a href =\"http://x/\" onclick=\"f()\"&gt;http://x/&lt;/a&gt;"},
        {"markup in the sender line", Record(Stamp(1), "", "<script>x</script>", "hi"),
         "<B>&lt;script&gt;x&lt;/script&gt;\n</B>"},
        {"markup in the recipients line", Record(Stamp(1), "<b onmouseover=\"f()\">", "x", "hi"),
         "[&lt;b onmouseover=&quot;f()&quot;&gt;\n]"},
        {"markup in the time stamp", Record("<iframe src=x>[000]", "", "x", "hi"),
         "<B>:</B>&lt;iframe src=x&gt;</FONT>"},
        {"entity and tag forms the composer never writes",
         Record(Stamp(1), "", "x", "&nbsp;<br>&#60;"), "&amp;nbsp;&lt;br&gt;&amp;#60;"},
    };
    for (const Case& c : cases) {
        WriteLog(c.record);
        RenderBoard(10, folder_.path());
        const std::string page = PageText();
        EXPECT_NE(page.find(c.shownAs), std::string::npos) << c.name << "\n" << page;
        // The search above proves that the text is there in escaped form; this proves that no
        // foreign tag stands anywhere else in the page.
        ExpectOnlyOwnMarkup(page);
    }
}

// The sanitizer must not alter what the composer writes: its entities, line breaks and links come
// through as they are, or a message would show doubled escapes. The typed text contains a ready
// entity and a tag, which EscapeBody has to turn into text first.
TEST(BoardBody, ComposerOutputPassesUnchanged) {
    const std::string typed = "a & b \"c\" <d> \t\r\nline2\nline3 &amp; <BR> 日本語";
    const std::string body =
        EmbedUrl(EscapeBody(typed), true, "https://example.org/a?b=1&c=2#x", "Title") + "<BR>";
    EXPECT_EQ(SanitizeBoardBody(body), body);
    const std::string fileLink = EmbedUrl(EscapeBody("x"), true, "file:///tmp/a b.html", "t");
    EXPECT_EQ(SanitizeBoardBody(fileLink), fileLink);
}

// Near misses are shown as text: a tag in another letter case, an entity without its semicolon, a
// link whose visible text differs from its address or that is not closed. The scheme of a link may
// be in either case. After a link that is kept, a second closing tag is a stray one and is
// escaped.
TEST(BoardBody, OnlyTheExactFormsAreKept) {
    struct Case {
        std::string body;
        std::string shown;
    } cases[] = {
        {"&amp;&quot;&lt;&gt;<BR>", "&amp;&quot;&lt;&gt;<BR>"},
        {"&AMP; &amp &quot", "&amp;AMP; &amp;amp &amp;quot"},
        {"<Br><BR ><BR", "&lt;Br&gt;&lt;BR &gt;&lt;BR"},
        {"a > b", "a &gt; b"},
        {"<a href =\"http://x/\">http://y/</a>",
         "&lt;a href =\"http://x/\"&gt;http://y/&lt;/a&gt;"},
        {"<a href =\"http://x/\">http://x/", "&lt;a href =\"http://x/\"&gt;http://x/"},
        {"<a href=\"http://x/\">http://x/</a>", "&lt;a href=\"http://x/\"&gt;http://x/&lt;/a&gt;"},
        {"<a href =\"\">\"</a>", "&lt;a href =\"\"&gt;\"&lt;/a&gt;"},
        {"<a href =\"http://a b\">http://a b</a>",
         "&lt;a href =\"http://a b\"&gt;http://a b&lt;/a&gt;"},
        {"<a href =\"HTTP://X/\">HTTP://X/</a>", "<a href =\"HTTP://X/\">HTTP://X/</a>"},
        {"<a href =\"ftp://h/f\">ftp://h/f</a></a>",
         "<a href =\"ftp://h/f\">ftp://h/f</a>&lt;/a&gt;"},
        {"</a>", "&lt;/a&gt;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SanitizeBoardBody(c.body), c.shown) << c.body;
    }
    // Plain fields know no exceptions for entities or tags; the apostrophe is left as it is.
    EXPECT_EQ(EscapeBoardText("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d'");
}

TEST(BoardBody, CutFallsBetweenPiecesAndAtCharacters) {
    // Each unit repeated past the cut: an entity, a line break, a character of three bytes,
    // an escaped character, a link, and a mix whose pieces have different lengths.
    const std::string link = "<a href =\"http://example.org/\">http://example.org/</a>";
    const std::string units[] = {"&amp;", "<BR>", "\xE3\x81\x82",
                                 "<",     link,   "a&quot;\xE6\x97\xA5<BR>&lt;" + link + ">"};
    for (const std::string& unit : units) {
        std::string body;
        while (body.size() < 1000) body += unit;
        const std::string whole = SanitizeBoardBody(body);
        // The length of one unit as shown, which can differ from its length in the log: a single <
        // takes four bytes.
        const std::string piece = SanitizeBoardBody(unit);
        for (std::size_t max = 90; max < 110; ++max) {
            SCOPED_TRACE(unit + " cut at " + std::to_string(max));
            const ShownBody shown = SanitizeBoardBody(body, max, false);
            EXPECT_TRUE(shown.cut);
            EXPECT_LE(shown.text.size(), max);
            ASSERT_EQ(whole.substr(0, shown.text.size()), shown.text);
            // For a unit that is one piece the cut can be worked out: the link has 54 bytes, so
            // one fits for a limit up to 107 and two from 108 on. The last unit is made of several
            // pieces, so its cut may rightly fall inside it and these two checks do not apply.
            if (unit != units[5]) {
                EXPECT_EQ(shown.text.size() % piece.size(), 0u) << "a piece was split";
                EXPECT_GT(shown.text.size() + piece.size(), max) << "cut earlier than needed";
            }
            std::string bad;
            EXPECT_TRUE(testing::OnlyOwnMarkup(shown.text, &bad)) << bad;
            // Only a part of the body given (as the board reads a long one): the same
            // pieces as far as it decides them, and never past what the whole would show.
            const ShownBody part = SanitizeBoardBody(body.substr(0, 2 * max), max, true);
            // The third argument says that the text given is only the beginning of the body. It
            // may end in the middle of a piece, such as half a link, so less may be shown than
            // from the whole body, but nothing that the whole would show differently.
            EXPECT_TRUE(part.cut);
            EXPECT_LE(part.text.size(), shown.text.size());
            EXPECT_EQ(whole.substr(0, part.text.size()), part.text);
        }
    }
    // What fits is not cut.
    const ShownBody fits = SanitizeBoardBody("abc&amp;", 8, false);
    EXPECT_FALSE(fits.cut);
    EXPECT_EQ(fits.text, "abc&amp;");
    const ShownBody over = SanitizeBoardBody("abc&", 7, false);  // "&" is shown as "&amp;"
    EXPECT_TRUE(over.cut);
    EXPECT_EQ(over.text, "abc");
}

TEST_F(BoardTest, LongBodyIsShownCutWithAMarkAndStaysWholeInTheLog) {
    std::string longBody;
    while (longBody.size() < 3 * kBoardBodyMax) longBody += "long &amp; \xE6\x97\xA5<BR>";
    longBody += "<BR>";
    const std::string log = Record(Stamp(1), "", "taro", longBody) +
                            Record(Stamp(2), "", "hana", std::string(kBoardBodyMax, 'y'));
    WriteLog(log);
    ASSERT_FALSE(RenderBoard(10, folder_.path()).error);
    const std::string page = PageText();
    ExpectOnlyOwnMarkup(page);
    // Room for two bodies of the greatest length and the page around them; the first body uncut
    // would alone be longer.
    EXPECT_LT(page.size(), 2 * kBoardBodyMax + 4096);
    // Steps over the tag itself, which has 12 characters, to the first byte of the body.
    const std::size_t quote = page.find("<blockquote>") + 12;
    const std::size_t mark = page.find("\xE2\x80\xA6<BR><FONT color = gray>", quote);
    ASSERT_NE(mark, std::string::npos) << "no mark after the cut body";
    EXPECT_LE(mark - quote, kBoardBodyMax);
    // The longest piece in this body has five bytes, so a cut at the last possible place lies well
    // within 64 bytes of the limit.
    EXPECT_GT(mark - quote, kBoardBodyMax - 64);
    // The body is already in the composer's form, so what is shown is the same bytes as in the log
    // and can be compared directly.
    EXPECT_EQ(page.substr(quote, mark - quote), longBody.substr(0, mark - quote));
    // The second body fits exactly: shown whole, no mark.
    EXPECT_NE(page.find("<blockquote>" + std::string(kBoardBodyMax, 'y') + "\n</blockquote>"),
              std::string::npos);
    // The search starts behind the first record's body, whose mark would otherwise be found.
    EXPECT_EQ(page.find("FONT color = gray", page.find("</blockquote>", mark)), std::string::npos);
    // The whole text stays in the log.
    EXPECT_EQ(folder_.Read("message.txt"), ToDiskText(log));
}

// The address names the anchor before the last one: 9 leads to #8. With 0 there is no fragment and
// the cache may be used. An empty board, -1, gives #-2 by the same subtraction.
TEST_F(BoardTest, NavigationTarget) {
    const std::string page =
        "file://" + (std::filesystem::canonical(folder_.path()) / "ViewFile.html").string();
    struct Case {
        int lastAnchor;
        std::string url;
        bool noCache;
    } cases[] = {
        {0, page, false},
        {1, page + "#0", true},
        {9, page + "#8", true},
        {-1, page + "#-2", true},
    };
    for (const Case& c : cases) {
        const BoardNavigation target = BoardNavigationTarget(folder_.path(), c.lastAnchor);
        EXPECT_EQ(target.url, c.url);
        EXPECT_EQ(target.noCache, c.noCache);
    }
    // This folder is not created, so the address has to come out right without it. Blank, # and %
    // are encoded, as the last two would otherwise change what the address means.
    const std::filesystem::path odd = folder_.path() / "a b#c%";
    EXPECT_EQ(BoardNavigationTarget(odd, 0).url,
              "file://" + std::filesystem::canonical(folder_.path()).string() +
                  "/a%20b%23c%25/ViewFile.html");
}

TEST_F(BoardTest, NavigationTargetOfTheCurrentDirectoryIsAbsolute) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());
    // An empty path stands for the current directory. It is put back before the check, so that
    // later tests do not run in a folder that is gone.
    const BoardNavigation target = BoardNavigationTarget({}, 2);
    std::filesystem::current_path(before);
    EXPECT_EQ(
        target.url,
        "file://" + (std::filesystem::canonical(folder_.path()) / "ViewFile.html").string() + "#1");
}

// The error is reported, but a complete page without records is written all the same, so there is
// something to show.
TEST_F(BoardTest, MissingLogGivesAnEmptyPageAndAnError) {
    const BoardResult result = RenderBoard(10, folder_.path());
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.lastAnchor, -1);
    EXPECT_EQ(PageText(),
              "<HTML>\n<HEAD><META charset=\"UTF-8\"></HEAD>\n<BODY TEXT=#000000 link=#0000FF "
              "alink=#FF0000 vlink=#660099 "
              "background=back.gif BGCOLOR = #FFFFFF><BR><BR><BR><BR><BR></BODY></HTML>\n");
}

TEST_F(BoardTest, UnwritablePageKeepsTheOldOne) {
    WriteLog(Records(2));
    folder_.Write("ViewFile.html", "old page");
    // A directory under the temporary file's name makes writing the new page fail, even for root,
    // whom file permissions would not stop.
    std::filesystem::create_directory(folder_ / "ViewFile.html.tmp");
    const BoardResult result = RenderBoard(10, folder_.path());
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.lastAnchor, -1);
    EXPECT_EQ(Page(), "old page");
}

// The page a render replaced stays open until the render's result goes, so that freeing its
// storage (which can wait for the disk) comes after whoever holds the result has handed the
// new page on. Found through the process's open files, as the replaced page has no name.
TEST_F(BoardTest, ReplacedPageIsLetGoWithTheResult) {
    const auto replacedPages = [this] {
        std::vector<std::string> texts;
        // Its last name: the page's, or the temporary one it was exchanged with.
        const std::string page = (folder_ / "ViewFile.html").string();
        // Linux adds this ending to the link of an open file whose name is gone. Which of the two
        // names it bears depends on whether the pages were exchanged or the old one was simply
        // renamed over.
        const std::set<std::string> gone = {page + " (deleted)", page + ".tmp (deleted)"};
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            // Takes the failure of a descriptor that can't be read as a link; the path is then
            // empty and is passed over.
            std::error_code error;
            if (gone.contains(std::filesystem::read_symlink(fd.path(), error).string())) {
                // Opening the entry under /proc reaches the file although it has no name, and
                // reads it from its start without moving the position of the descriptor being
                // looked at.
                std::ifstream in(fd.path(), std::ios::binary);
                texts.emplace_back(std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>());
            }
        }
        return texts;
    };
    WriteLog(Records(2));
    folder_.Write("ViewFile.html", "old page");
    // In an optional, so that the result can be destroyed before the test ends.
    auto result = std::make_optional(RenderBoard(10, folder_.path()));
    ASSERT_FALSE(result->error);
    EXPECT_EQ(replacedPages(), std::vector<std::string>{"old page"});
    const BoardResult copy = *result;
    result.reset();
    EXPECT_EQ(replacedPages().size(), 1u);  // a copy holds it as well
    {
        const BoardResult next = RenderBoard(10, folder_.path());  // replaces the page again
        // The copy still holds the text "old page", and next holds the page of the first render,
        // which it has just replaced. When next goes, only the first of these is left.
        EXPECT_EQ(replacedPages().size(), 2u);
    }
    EXPECT_EQ(replacedPages().size(), 1u);
    EXPECT_NE(Page().find("body 1"), std::string::npos);
}

// A page of every record follows the log step by step, and each page is the one a whole
// render of the same log gives; it is extended only where that is sound.
TEST_F(BoardTest, PageOfEveryRecordFollowsTheLogByAppendingOnlyWhereSound) {
    // A second folder gets the same log at each step and has its page written whole, as the
    // measure for the page that is extended.
    testing::TempFolder reference;
    const auto append = [&](const std::string& memoryText) {
        std::ofstream(folder_ / "message.txt", std::ios::binary | std::ios::app)
            << ToDiskText(memoryText);
    };
    const auto rewrite = [&](const std::string& memoryText) {
        // In place, as an editor that truncates and writes the same file.
        std::ofstream(folder_ / "message.txt", std::ios::binary | std::ios::trunc)
            << ToDiskText(memoryText);
    };
    // The new log is a different file under the old name, while rewrite keeps the file and changes
    // its contents. Both must be noticed, each in its own way.
    const auto replace = [&](const std::string& memoryText) {
        folder_.Write("message.new", ToDiskText(memoryText));
        std::filesystem::rename(folder_ / "message.new", folder_ / "message.txt");
    };
    struct Step {
        const char* what;
        std::function<void()> change;
        // Also true when the log has nothing new to show, as the page is then still sound. It
        // counts for views of -1 only.
        bool appends;  // the page is extended, not written anew
        int view = -1;
    };
    const std::vector<Step> steps = {
        {"first page", [&] { WriteLog(Records(3)); }, false},
        {"two records logged",
         [&] { append(Record(Stamp(10), "", "a", "x") + Record(Stamp(11), " b ", "c", "y")); },
         true},
        {"nothing logged", [] {}, true},
        {"a record cut inside its head", [&] { append(Stamp(12) + "\n\n"); }, true},
        {"the rest of it", [&] { append("d\nz<BR>\n"); }, true},
        {"a body without its line end",
         [&] {
             // The record is written whole and then its last two bytes, CR LF, are cut off. The
             // body is shown already, so when the next step continues it, a record on the page
             // changes and the page has to be written anew.
             append(Record(Stamp(13), "", "e", "open"));
             std::filesystem::resize_file(folder_ / "message.txt",
                                          std::filesystem::file_size(folder_ / "message.txt") - 2);
         },
         true},
        {"that body goes on", [&] { append(" more\n" + Record(Stamp(14), "", "f", "w")); }, false},
        {"records deleted in place, then more logged",
         [&] {
             // Longer than before, so that only its bytes tell that it changed.
             std::string log = Records(2);
             // Twenty records are added to the first two, so the file does not shrink and its size
             // alone would look like ordinary growth.
             for (int i = 20; i < 40; ++i) {
                 log += Record(Stamp(i), "", "g", "v");
             }
             rewrite(log);
         },
         false},
        {"one more", [&] { append(Record(Stamp(45), "", "l", "q")); }, true},
        {"log rotated", [&] { replace(Records(1)); }, false},
        {"page written by someone else", [&] { folder_.Write("ViewFile.html", "<HTML></HTML>\n"); },
         false},
        {"board of ten in between", [] {}, true, 10},
        {"every record again", [&] { append(Record(Stamp(46), "", "m", "p")); }, false},
        {"and on", [&] { append(Record(Stamp(47), "", "n", "o")); }, true},
    };
    for (const Step& step : steps) {
        // The steps build on one another: each finds the log and the page that the one before left
        // behind, so their order is part of the test.
        step.change();
        const BoardResult result = RenderBoard(step.view, folder_.path());
        reference.Write("message.txt", folder_.Read("message.txt"));
        const BoardResult whole =
            RenderBoard(step.view == -1 ? 1 << 30 : step.view, reference.path());
        EXPECT_FALSE(result.error) << step.what;
        EXPECT_EQ(Page(), reference.Read("ViewFile.html")) << step.what;
        EXPECT_EQ(result.lastAnchor, whole.lastAnchor) << step.what;
        // The board of ten is written whole although its step is marked as appending. It also
        // takes the place of the full page, which is why the step after it cannot append.
        EXPECT_EQ(result.appendedAt.has_value(), step.appends && step.view == -1) << step.what;
        if (result.appendedAt && result.lastAnchor >= 0) {
            // The offset counts bytes of the page on disk. From there on come either the new
            // records or, when nothing was added, the closing part of the page.
            const std::string added = Page().substr(static_cast<std::size_t>(*result.appendedAt));
            EXPECT_TRUE(added.starts_with("<a name = \"") || added.starts_with("<BR><BR><BR>"))
                << step.what << ": " << added.substr(0, 40);
        }
    }
}

// The bytes from where the last `count` records begin, found by reading forward.
std::string ExpectedTail(const std::string& disk, int count, int lines) {
    // Holds the start of the first line and one entry for each LF, so there is one entry more than
    // there are line ends.
    std::vector<std::size_t> lineStarts{0};
    for (std::size_t i = 0; i < disk.size(); ++i) {
        if (disk[i] == '\n') {
            lineStarts.push_back(i + 1);
        }
    }
    // lineStarts.back() is the end of the file when it ends with LF.
    const std::int64_t terminators = static_cast<std::int64_t>(lineStarts.size()) - 1;
    // One line end more than the records have, because the one sought ends the line before them.
    // For 6 line ends, one record and 4 lines this is 5, and the start is entry 6 - 5 + 1 = 2. If
    // the log has too few, all of it is wanted, as with a negative count.
    const std::int64_t wanted = static_cast<std::int64_t>(count) * lines + 1;
    if (count < 0 || wanted > terminators) {
        return disk;
    }
    return disk.substr(lineStarts[static_cast<std::size_t>(terminators - wanted + 1)]);
}

TEST_F(BoardTest, SeekFindsTheSameStartAsReadingForward) {
    // Records of very different sizes, so that line ends fall on and around the block
    // boundaries of the backward scan; CR LF and bare LF mixed, lone CRs inside lines.
    std::mt19937 random(7);
    // The generator has a fixed seed, so a failure comes again with the same bytes.
    std::string disk;
    for (int i = 0; i < 400; ++i) {
        // Every 37th body is longer than a block of 64 KiB, so the scan also meets blocks without
        // a single line end.
        const std::size_t bodySize = i % 37 == 0 ? 70000 : random() % 300;
        std::string body(bodySize, 'b');
        if (bodySize > 3) body[bodySize / 2] = '\r';
        const std::string end = i % 5 == 0 ? "\n" : "\r\n";
        disk += Stamp(i) + end + end + "u" + end + body + end;
    }
    folder_.Write("message.txt", disk);
    // The log has 400 records, so 399, 400 and 401 lie around the point where the whole file is
    // wanted; 0 leaves nothing to read.
    for (int count : {0, 1, 2, 3, 10, 37, 199, 399, 400, 401, 100000, -1, -7}) {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
            std::fopen((folder_ / "message.txt").c_str(), "rb"), &std::fclose);
        ASSERT_TRUE(log);
        std::fgetc(log.get());  // the seek must not depend on where the reader was
        SeekToLastRecords(log.get(), count, 4);
        // One byte longer than the file, so that a single read takes all that is left.
        std::string rest(disk.size() + 1, '\0');
        rest.resize(std::fread(rest.data(), 1, rest.size(), log.get()));
        const std::string expected = ExpectedTail(disk, count, 4);
        EXPECT_EQ(rest.size(), expected.size()) << count;
        // Compared as a plain condition, so a failure prints the count and not the whole texts.
        EXPECT_TRUE(rest == expected) << count;
    }
}

TEST_F(BoardTest, SeekCountsALineEndExactlyAtABlockBoundary) {
    // The last record is one block long, or one byte less: the line end before it is then
    // the last byte of the second block read backward, or the first byte of the first.
    const std::size_t block = 64 * 1024;
    for (std::size_t recordSize : {block, block - 1}) {
        // The 29 bytes are the rest of the record: 24 for the stamp, one for its line end, one for
        // the empty recipients line, two for the sender line and one for the line end of the body.
        const std::string last = Record(Stamp(1), "", "u", std::string(recordSize - 29, 'y'));
        ASSERT_EQ(last.size(), recordSize);
        folder_.Write("message.txt", "a\nxyz\n" + last);
        // The text before the record has 6 bytes, so one record starts at 6. Two would need eight
        // lines and the file has six, so the start is 0. No record at all means the end of the
        // file, 6 plus the record's size.
        for (auto [count, start] : {std::pair{1, 6L}, std::pair{2, 0L},
                                    std::pair{0, 6L + static_cast<long>(recordSize)}}) {
            std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
                std::fopen((folder_ / "message.txt").c_str(), "rb"), &std::fclose);
            SeekToLastRecords(log.get(), count, 4);
            EXPECT_EQ(std::ftell(log.get()), start) << recordSize << " " << count;
        }
    }
}

}  // namespace
}  // namespace zorva
