// The board of one web page: which records link to a page, and the page that shows them.

#include <gtest/gtest.h>

#include <random>

#include "BoardMarkup.h"
#include "TestFolder.h"
#include "panes/BoardRenderer.h"
#include "panes/Composer.h"
#include "panes/PageBoard.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// Gives record i its own time, i seconds after midnight: 3661 becomes "2024/05/07 01:01:01[000]".
std::string Stamp(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2024/05/07 %02d:%02d:%02d[000]", i / 3600, (i / 60) % 60,
                  i % 60);
    return text;
}

// A record as the composer sends it: `text`, with the link to `url` when one is given.
std::string Sent(int i, const std::string& text, const std::string& url = {}) {
    // The text is escaped before the link is embedded. In the other order the link's own markup
    // would be escaped too, and no record would link anywhere.
    return BuildRecord(Stamp(i), "taro", EmbedUrl(EscapeBody(text), !url.empty(), url, "t"));
}

// The bodies shown on the page, in page order.
std::vector<std::string> ShownBodies(const std::string& diskPage) {
    // The page is converted back from its disk form first, so that bodies compare directly with
    // strings written in this file.
    const std::string page = FromDiskText(diskPage);
    std::vector<std::string> bodies;
    constexpr std::string_view kOpen = "<blockquote>";
    for (std::size_t at = page.find(kOpen); at != std::string::npos;
         at = page.find(kOpen, at + 1)) {
        const std::size_t start = at + kOpen.size();
        std::string body = page.substr(start, page.find("</blockquote>", start) - start);
        if (!body.empty() && body.back() == '\n') {
            body.pop_back();  // the body's own line end
        }
        bodies.push_back(body);
    }
    return bodies;
}

// The body expected on the page for a record made by Sent with the same text and url. The "<BR>"
// is added here because Sent does not put it in the text, yet shown bodies end with it.
std::string Shown(const std::string& text, const std::string& url) {
    return EmbedUrl(EscapeBody(text), true, url, "t") + "<BR>";
}

TEST(EmbeddedLink, IsTheComposersLastLinkThatTheBoardKeeps) {
    // A link counts only if its href equals its visible text and its scheme is acceptable: the
    // javascript address is refused although both agree, while the file address passes. If the
    // last candidate fails, the search goes on to an earlier one.
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> link;
    } cases[] = {
        {"composer's link", EmbedUrl("see<BR>", true, "http://a/b?c=1#d", "t") + "<BR>",
         "http://a/b?c=1#d"},
        {"no link", "just text<BR>", std::nullopt},
        {"the last of two",
         "<a href =\"http://a/\">http://a/</a><BR><a href =\"http://b/\">"
         "http://b/</a><BR>",
         "http://b/"},
        {"a broken last one does not hide an earlier one",
         "<a href =\"http://a/\">http://a/</a><a href =\"http://b/\">http://c/</a>", "http://a/"},
        {"href and text differ", "<a href =\"http://a/\">http://b/</a><BR>", std::nullopt},
        {"escaped text that looks like a link",
         EscapeBody("<a href =\"http://a/\">http://a/</a>") + "<BR>", std::nullopt},
        {"script address", "<a href =\"javascript:f()\">javascript:f()</a>", std::nullopt},
        {"file address", "<a href =\"file:///tmp/x.html\">file:///tmp/x.html</a>",
         "file:///tmp/x.html"},
    };
    for (const Case& c : cases) {
        const auto link = EmbeddedLink(c.body);
        EXPECT_EQ(link ? std::optional<std::string>(*link) : std::nullopt, c.link) << c.name;
    }
}

// Each test gets a folder of its own. WriteLog puts the log there as message.txt, the renderer
// reads it and writes ViewFile.html beside it, and Bodies reads the shown records back from that
// page.
class PageBoardTest : public ::testing::Test {
  protected:
    void WriteLog(const std::string& memoryText) {
        folder_.Write("message.txt", ToDiskText(memoryText));
    }
    std::vector<std::string> Bodies() const { return ShownBodies(folder_.Read("ViewFile.html")); }
    // In order: the heading, the page's address as displayed, and the note for a page without
    // records. The address to search for is passed separately, so this text does not affect which
    // records match.
    PageTexts texts_{"このページのﾒｯｾｰｼﾞ", "http://a/page", "まだありません"};
    testing::TempFolder folder_;
};

TEST_F(PageBoardTest, OnlyRecordsLinkingToExactlyThatAddress) {
    const std::string page = "http://a/page";
    const std::string odd = "http://a/x y\"z";  // as the composer embeds it: %20 and %22
    // Near misses stand between the matches: a trailing slash, a fragment and another letter case
    // each make a different address. The last record has the right href but another visible text,
    // so it does not count as a link.
    WriteLog(Sent(1, "one", page) + Sent(2, "no link") + Sent(3, "slash", page + "/") +
             Sent(4, "fragment", page + "#top") + Sent(5, "two", page) +
             Sent(6, "case", "http://a/PAGE") + Sent(7, "other", "http://b/") +
             Sent(8, "odd", odd) + Sent(9, "three", page) +
             BuildRecord(Stamp(10), "", "<a href =\"http://a/page\">http://b/</a>"));

    BoardResult result = RenderPageBoard(10, page, texts_, folder_.path());
    EXPECT_FALSE(result.error);
    // lastAnchor is the index of the last record shown, counted from zero: three matches give 2
    // and none gives -1.
    EXPECT_EQ(result.lastAnchor, 2);
    EXPECT_EQ(Bodies(), (std::vector<std::string>{Shown("one", page), Shown("two", page),
                                                  Shown("three", page)}));

    // The address is passed in its raw form although the log holds it with %20 and %22, so it has
    // to be encoded the same way before comparing.
    RenderPageBoard(10, odd, texts_, folder_.path());
    EXPECT_EQ(Bodies(), std::vector<std::string>{Shown("odd", odd)});
    EXPECT_NE(Bodies().front().find("http://a/x%20y%22z"), std::string::npos);

    // The log's last body without its line end, bare LF line ends among CR LF ones.
    std::string tail = Sent(11, "last", page);
    tail.pop_back();
    // The middle record bypasses ToDiskText and so keeps its bare LF.
    folder_.Write("message.txt",
                  ToDiskText(Sent(0, "crlf", page)) + Sent(1, "lf only", page) + ToDiskText(tail));
    EXPECT_EQ(RenderPageBoard(10, page, texts_, folder_.path()).lastAnchor, 2);
    EXPECT_EQ(Bodies().back(), Shown("last", page));

    // A page nobody linked to: no records, and the note says so.
    result = RenderPageBoard(10, "http://nobody/", texts_, folder_.path());
    EXPECT_EQ(result.lastAnchor, -1);
    EXPECT_NE(folder_.Read("ViewFile.html").find("<P>まだありません</P>"), std::string::npos);
}

TEST_F(PageBoardTest, TheLastMatchesNewestLastWhateverTheirPlaceInTheLog) {
    // Links to three pages at random, thinning out towards the end of the log, so that the
    // search from the end has to widen several times for the rare page.
    std::mt19937 random(11);
    // The fixed seed gives the same log on every run, so a failure can be repeated.
    const std::string pages[] = {"http://often/", "http://sometimes/", "http://rare/"};
    std::string log;
    std::vector<std::vector<std::string>> expected(3);
    for (int i = 0; i < 6000; ++i) {
        const int roll = static_cast<int>(random() % 1000);
        // About 30 in 100 records link to the first page, 4 in 100 to the second and the rest to
        // none.
        int which = roll < 300 ? 0 : roll < 340 ? 1 : -1;
        // This overrides the roll for records 0, 7, 14, 21, 28 and 35. The rare page thus has six
        // links, and nearly 6000 records follow the last of them.
        if (i < 40 && i % 7 == 0) {
            which = 2;  // the rare page only near the start
        }
        const std::string text = "m" + std::to_string(i);
        log += Sent(i, text, which < 0 ? "" : pages[which]);
        if (which >= 0) {
            expected[static_cast<std::size_t>(which)].push_back(Shown(text, pages[which]));
        }
    }
    WriteLog(log);
    for (int which = 0; which < 3; ++which) {
        const auto& all = expected[static_cast<std::size_t>(which)];
        // 200 is more than the rare page's six links, so all six are expected; -1 asks for every
        // match.
        for (int n : {1, 3, 10, 200, -1}) {
            const BoardResult result = RenderPageBoard(n, pages[which], texts_, folder_.path());
            const std::size_t count = n < 0 ? all.size() : std::min(all.size(), std::size_t(n));
            // The last `count` matches in log order. Had the search from the end left them
            // reversed, the comparison would fail.
            const std::vector<std::string> want(all.end() - static_cast<long>(count), all.end());
            EXPECT_EQ(Bodies(), want) << pages[which] << " n=" << n;
            EXPECT_EQ(result.lastAnchor, static_cast<int>(count) - 1);
        }
    }
    // Zero shows no records at all and must not be taken for "all", which is the negative count.
    RenderPageBoard(0, pages[0], texts_, folder_.path());
    EXPECT_TRUE(Bodies().empty());
}

TEST_F(PageBoardTest, WithoutAPageItIsTheBoardsTailUnderTheHeading) {
    WriteLog(Sent(1, "a", "http://x/") + Sent(2, "b") + Sent(3, "c"));
    const PageTexts all{"すべてのﾒｯｾｰｼﾞ", "", ""};
    // An empty address switches the filter off: records with and without links count alike, and
    // the last two of three are shown.
    EXPECT_EQ(RenderPageBoard(2, "", all, folder_.path()).lastAnchor, 1);
    // Read now because RenderBoard below writes to the same ViewFile.html.
    const std::string page = folder_.Read("ViewFile.html");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"b<BR>", "c<BR>"}));
    EXPECT_NE(page.find("<H3>すべてのﾒｯｾｰｼﾞ</H3>"), std::string::npos);
    // The plain board has no heading: its bytes stay as they always were.
    RenderBoard(2, folder_.path());
    EXPECT_EQ(folder_.Read("ViewFile.html").find("<H3>"), std::string::npos);
}

TEST_F(PageBoardTest, AsSafeAsTheBoard) {
    const std::string page = "http://a/";
    const std::string link = "<BR><a href =\"http://a/\">http://a/</a><BR>";
    // These records are put together with markup that the composer would have escaped, in the body
    // and in the lines before it. Each also carries a proper link to the page; without it the
    // filter would drop the record and its markup would never be rendered.
    WriteLog(BuildRecord(Stamp(1), "", "<script>f()</script>" + link) + Stamp(2) +
             "\n<b onclick=f()>\n<i>\n<img src=x onerror=f()>" + link + "\n" +
             BuildRecord("<iframe>[0]", "eve", "&nbsp;<br>" + link));
    // The heading, the displayed address and the note come from the caller and carry markup as
    // well, so they have to be escaped like the records.
    const PageTexts hostile{"<script>", "http://a/\"><script>f()</script>", "<b>"};
    EXPECT_EQ(RenderPageBoard(10, page, hostile, folder_.path()).lastAnchor, 2);
    const std::string shown = FromDiskText(folder_.Read("ViewFile.html"));
    std::string bad;
    EXPECT_TRUE(testing::OnlyOwnPageMarkup(shown, &bad)) << bad << "\n" << shown;
    // The escaped text must still be there, since a renderer that simply dropped it would also
    // pass the markup check above.
    EXPECT_NE(shown.find("&lt;script&gt;f()&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(shown.find("<P>http://a/&quot;&gt;&lt;script&gt;f()&lt;/script&gt;</P>"),
              std::string::npos);
}

TEST_F(PageBoardTest, MissingLogGivesTheHeadingAndAnError) {
    // No log was written, so message.txt does not exist. The error is reported in the result, but
    // the page is written all the same; returning early would leave no heading to find.
    const BoardResult result = RenderPageBoard(10, "http://a/", texts_, folder_.path());
    EXPECT_TRUE(result.error);
    EXPECT_EQ(result.lastAnchor, -1);
    EXPECT_NE(folder_.Read("ViewFile.html").find("<H3>"), std::string::npos);
}

}  // namespace
}  // namespace zorva
