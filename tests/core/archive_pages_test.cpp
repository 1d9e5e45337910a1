// The log's archives: which files count as archives, their listing, and their pages.

#include <gtest/gtest.h>

#include <filesystem>
#include <stop_token>

#include "BoardMarkup.h"
#include "TestFolder.h"
#include "panes/ArchiveList.h"
#include "panes/ArchivePage.h"
#include "panes/BoardRenderer.h"
#include "store/TextFile.h"

namespace zorva {
namespace {

// Day and minute both come from i, and i stands again in the brackets, so stamps rise with i: 100
// gives day 1 + 100 / 60 = 2 and minute 40, that is 2024/05/02 11:40:00[100].
std::string Stamp(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "2024/05/%02d 11:%02d:00[%03d]", 1 + i / 60, i % 60, i);
    return text;
}

// Records of four lines (stamp, empty recipients, sender, body) with CR LF already in place, since
// TempFolder::Write translates nothing. The body carries the record's number, which the tests look
// for.
std::string DiskRecords(int first, int count) {
    std::string log;
    for (int i = first; i < first + count; ++i) {
        log += Stamp(i) + "\r\n\r\nhanako\r\nrecord " + std::to_string(i) + "<BR>\r\n";
    }
    return log;
}

// The page from its first record table on: what the board itself renders of records.
std::string RecordsPart(const std::string& page) {
    const std::size_t first = page.find("<a name = ");
    // Searched from the end, so that the page's own closing run is found. A page without an anchor
    // gives an empty string.
    const std::size_t end = page.rfind("<BR><BR><BR><BR><BR></BODY>");
    return first == std::string::npos ? std::string() : page.substr(first, end - first);
}

TEST(ArchiveNames, OnlyTheRotationsNamesCount) {
    struct Case {
        const char* name;
        std::optional<unsigned> number;
    } cases[] = {
        {"message1.txt", 1u},
        {"message12.txt", 12u},
        {"message4294967295.txt", 4294967295u},
        {"message.txt", std::nullopt},
        {"message0.txt", std::nullopt},
        {"message01.txt", std::nullopt},
        {"message-1.txt", std::nullopt},
        {"message+1.txt", std::nullopt},
        {"message1 .txt", std::nullopt},
        {"message4294967296.txt", std::nullopt},
        {"message1.txt.part", std::nullopt},
        {"message1.TXT", std::nullopt},
        {"Message1.txt", std::nullopt},
        {"xmessage1.txt", std::nullopt},
        {"../message1.txt", std::nullopt},
        {"ViewFile.html", std::nullopt},
    };
    // The number must be plain digits without sign, blank or leading zero, from 1 up to
    // 4294967295, the largest 32-bit unsigned value. One more gives no number instead of wrapping
    // round to 0.
    for (const Case& c : cases) {
        EXPECT_EQ(ArchiveNumber(c.name), c.number) << c.name;
    }
    EXPECT_EQ(ArchivePageName(3), "ViewArchive3.html");
    EXPECT_EQ(ArchivePageNumber("ViewArchive3.html"), 3u);
    EXPECT_EQ(ArchivePageNumber("ViewArchive03.html"), std::nullopt);
    EXPECT_EQ(ArchivePageNumber("ViewFile.html"), std::nullopt);
}

// Nine entries lie in the folder and four are listed; the directory message3.txt is left out
// although its name fits. The order is by number, so 10 comes after 4, where sorting the names as
// text would put message10.txt before message2.txt.
TEST(ArchiveList, ListsTheArchivesByNumberWithTheirSpan) {
    testing::TempFolder folder;
    folder.Write("message10.txt", DiskRecords(100, 3));
    folder.Write("message2.txt", DiskRecords(20, 1));
    folder.Write("message1.txt", DiskRecords(0, 5));
    folder.Write("message4.txt", "");
    folder.Write("message.txt", DiskRecords(200, 2));
    folder.Write("message01.txt", DiskRecords(0, 1));
    folder.Write("message5.txt.part", DiskRecords(0, 1));
    folder.Write("ViewArchive1.html", "page");
    std::filesystem::create_directory(folder / "message3.txt");

    const std::vector<ArchiveInfo> archives = ListArchives(folder.path());
    // The loop below uses the position in archives as an index into expected, so a wrong count has
    // to end the test here.
    ASSERT_EQ(archives.size(), 4u);
    const struct {
        const char* name;
        unsigned number;
        std::string first, last;
    } expected[] = {
        {"message1.txt", 1, "2024/05/01 11:00:00", "2024/05/01 11:04:00"},
        {"message2.txt", 2, "2024/05/01 11:20:00", "2024/05/01 11:20:00"},
        {"message4.txt", 4, "", ""},
        {"message10.txt", 10, "2024/05/02 11:40:00", "2024/05/02 11:42:00"},
    };
    for (std::size_t i = 0; i < archives.size(); ++i) {
        EXPECT_EQ(archives[i].name, expected[i].name);
        EXPECT_EQ(archives[i].number, expected[i].number);
        EXPECT_EQ(archives[i].firstStamp, expected[i].first) << expected[i].name;
        EXPECT_EQ(archives[i].lastStamp, expected[i].last) << expected[i].name;
        EXPECT_EQ(archives[i].size, std::filesystem::file_size(folder / expected[i].name));
    }
    EXPECT_TRUE(ListArchives(folder / "missing").empty());
}

class ArchivePageTest : public ::testing::Test {
  protected:
    // In order: the heading, the note under it, and the text shown in place of records when there
    // are none.
    PageTexts texts_{"過去ログ message2.txt", "最後の 10 件", "記録がありません"};
    testing::TempFolder folder_;
};

// The archive holds 13 records: 0 to 10 from DiskRecords, then 11 and 12. The last ten are
// therefore 3 to 12 and get the anchors 0 to 9; with -1 all 13 are shown and the last anchor is
// 12.
TEST_F(ArchivePageTest, ShowsTheTailUnderItsHeadingAsTheBoardWould) {
    // Among them a body far longer than the board shows of one.
    const std::string archive = DiskRecords(0, 11) + Stamp(11) + "\r\n\r\nlong\r\n" +
                                std::string(200 * 1024, 'y') + "<BR>\r\n" + Stamp(12) +
                                "\r\n\r\n<b>eve</b>\r\n<script>x()</script><BR>\r\n";
    folder_.Write("message2.txt", archive);
    folder_.Write("ViewFile.html", "the board");

    const BoardResult result = RenderArchivePage(folder_.path(), "message2.txt", 10, texts_);
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.lastAnchor, 9);
    const std::string page = FromDiskText(folder_.Read("ViewArchive2.html"));
    EXPECT_NE(page.find("<H3>過去ログ message2.txt</H3>\n<P>最後の 10 件</P>\n"),
              std::string::npos);
    EXPECT_EQ(page.find("record 2<BR>"), std::string::npos);
    EXPECT_NE(page.find("record 3<BR>"), std::string::npos);
    EXPECT_LT(page.find("record 3<BR>"), page.find("record 10<BR>"));
    // The body of record 11 alone has 200 KiB, so this bound holds only if the page cuts it.
    EXPECT_LT(page.size(), 100u * 1024);
    EXPECT_EQ(page.find("記録がありません"), std::string::npos);
    std::string bad;
    EXPECT_TRUE(testing::OnlyOwnPageMarkup(page, &bad)) << bad;
    // This has to come before the RenderBoard call below, which writes ViewFile.html itself.
    EXPECT_EQ(folder_.Read("ViewFile.html"), "the board");

    // The same bytes as message.txt give the board the very same records.
    folder_.Write("message.txt", archive);
    RenderBoard(10, folder_.path());
    // Above the first record the two pages differ, as the archive has its heading and note there,
    // so only the parts from the first anchor on are compared.
    EXPECT_EQ(RecordsPart(page), RecordsPart(FromDiskText(folder_.Read("ViewFile.html"))));

    EXPECT_EQ(RenderArchivePage(folder_.path(), "message2.txt", -1, texts_).lastAnchor, 12);
}

// The archive is empty so that the third text is shown as well; all three must come out escaped.
TEST_F(ArchivePageTest, HeadingTextsAreEscaped) {
    folder_.Write("message1.txt", "");
    const PageTexts hostile{"<img src=x onerror=f()>", "a & \"b\"", "<i>none</i>"};
    EXPECT_FALSE(RenderArchivePage(folder_.path(), "message1.txt", 10, hostile).error);
    const std::string page = FromDiskText(folder_.Read("ViewArchive1.html"));
    EXPECT_NE(page.find("<H3>&lt;img src=x onerror=f()&gt;</H3>"), std::string::npos);
    EXPECT_NE(page.find("<P>a &amp; &quot;b&quot;</P>"), std::string::npos);
    EXPECT_NE(page.find("<P>&lt;i&gt;none&lt;/i&gt;</P>"), std::string::npos);
    std::string bad;
    EXPECT_TRUE(testing::OnlyOwnPageMarkup(page, &bad)) << bad;
}

// A name that does not fit is an invalid argument even when the file exists, as message.txt and
// secret.txt do. message7.txt fits but has no file, which gives a different error.
TEST_F(ArchivePageTest, RefusesWhatIsNotAnArchive) {
    folder_.Write("message.txt", DiskRecords(0, 2));
    folder_.Write("secret.txt", DiskRecords(0, 2));
    for (const char* name : {"message.txt", "../message1.txt", "secret.txt", "ViewFile.html"}) {
        EXPECT_EQ(RenderArchivePage(folder_.path(), name, 10, texts_).error,
                  std::make_error_code(std::errc::invalid_argument))
            << name;
    }
    // An archive that has gone writes no page at all.
    EXPECT_EQ(RenderArchivePage(folder_.path(), "message7.txt", 10, texts_).error,
              std::make_error_code(std::errc::no_such_file_or_directory));
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
        EXPECT_NE(entry.path().extension(), ".html") << entry.path();
    }
}

TEST_F(ArchivePageTest, StoppedRenderingKeepsTheOldPage) {
    folder_.Write("message1.txt", DiskRecords(0, 5));
    folder_.Write("ViewArchive1.html", "old page");
    // The stop is requested before the call, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    const BoardResult result =
        RenderArchivePage(folder_.path(), "message1.txt", -1, texts_, stop.get_token());
    EXPECT_EQ(result.error, std::make_error_code(std::errc::operation_canceled));
    EXPECT_EQ(folder_.Read("ViewArchive1.html"), "old page");
    EXPECT_FALSE(folder_.Exists("ViewArchive1.html.tmp"));
}

TEST_F(ArchivePageTest, AnEmptyArchiveSaysSo) {
    folder_.Write("message1.txt", "");
    EXPECT_EQ(RenderArchivePage(folder_.path(), "message1.txt", 10, texts_).lastAnchor, -1);
    EXPECT_NE(folder_.Read("ViewArchive1.html").find("<P>記録がありません</P>"), std::string::npos);
}

}  // namespace
}  // namespace zorva
