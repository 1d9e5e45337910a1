// The board of the page on screen: the toggle in the View menu and on the toolbar, the
// setting that remembers it, and a board that follows the pages the user goes to.

#include <QMenuBar>
#include <QToolBar>
#include <QToolButton>
#include <QWebEngineSettings>

#include "GuiTest.h"
#include "app/ProfileFile.h"
#include "panes/Composer.h"
#include "panes/ui/CQuorlEdit.h"
#include "res/CommandIds.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// A record as this window's composer sends it while `view` shows the page it links to.
std::string SentAbout(const CQuorlDeckView* view, int minute, const std::string& text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "2024/05/07 11:%02d:00[000]", minute);
    const std::string record = BuildRecord(
        stamp, "hanako", EmbedUrl(EscapeBody(text), true, view->m_strUrl, view->m_strTitle));
    return ToDiskText(record);
}

std::string Plain(int minute, const std::string& text) {
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "2024/05/07 11:%02d:00[000]", minute);
    return DiskRecord(stamp, "", "jiro", text);
}

struct Pages {
    // Two pages in a folder whose name needs encoding in an address.
    explicit Pages(const DataFolder& folder) {
        QDir(folder.File("")).mkpath(QStringLiteral("共有 ページ"));
        a = folder.File("共有 ページ/a.html");
        b = folder.File("共有 ページ/b.html");
        folder.Write("共有 ページ/a.html",
                     "<html><head><title>A</title></head><body>page A</body></html>");
        folder.Write("共有 ページ/b.html",
                     "<html><head><title>B</title></head><body>page B</body></html>");
    }
    QString a, b;
};

void Visit(CQuorlDeckView* view, const QString& file, const char* shows) {
    view->Navigate2(file);
    QVERIFY(PageShows(view, QString::fromUtf8(shows)));
    QVERIFY(WaitFor(
        [&] { return QUrl(QString::fromStdString(view->m_strUrl)).toLocalFile() == file; }));
}

}  // namespace

class PageBoardTest : public QObject {
    Q_OBJECT
  private slots:
    void toggleIsOffByDefaultAndRemembered();
    void boardFollowsThePageShown();
    void withoutAPageItShowsEveryRecord();
};

void PageBoardTest::toggleIsOffByDefaultAndRemembered() {
    DataFolder folder;
    {
        FrameFixture f(folder);
        QAction* item = f.frame->Action(res::kViewPageBoard);
        QVERIFY(item != nullptr);
        QVERIFY(item->isCheckable());
        QVERIFY(!item->isChecked());
        QVERIFY(!f.frame->m_pBoardView->IsPageBoard());
        // In the View menu, and the same action on the toolbar, with its tip and picture.
        QMenu* view = f.frame->menuBar()->actions().at(1)->menu();
        QVERIFY(view->actions().contains(item));
        QCOMPARE(item->text(), QStringLiteral("表示中のページのﾒｯｾｰｼﾞだけ（&W）"));
        QVERIFY(f.frame->m_wndToolBar->actions().contains(item));
        auto* button = qobject_cast<QToolButton*>(f.frame->m_wndToolBar->widgetForAction(item));
        QVERIFY(button != nullptr);
        QCOMPARE(button->toolTip(), QStringLiteral("表示中のページのメッセージだけ"));
        QVERIFY(!item->icon().isNull());

        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(item->isChecked());
        QVERIFY(f.frame->m_pBoardView->IsPageBoard());
        QVERIFY(CloseFrame(f.frame.get()));
    }
    QCOMPARE(ReadSettingInt("pageboard", -1), 1);
    {
        FrameFixture f(folder);
        QVERIFY(f.frame->Action(res::kViewPageBoard)->isChecked());
        QVERIFY(f.frame->m_pBoardView->IsPageBoard());
        f.frame->Action(res::kViewPageBoard)->trigger();  // off again, from the menu
        QVERIFY(!f.frame->m_pBoardView->IsPageBoard());
        QVERIFY(CloseFrame(f.frame.get()));
    }
    QCOMPARE(ReadSettingInt("pageboard", -1), 0);
}

void PageBoardTest::boardFollowsThePageShown() {
    DataFolder folder;
    Pages pages(folder);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;

    // Messages sent while each page was on screen, as the composer links them.
    Visit(view, pages.a, "page A");
    std::string log = Plain(0, "about nothing") + SentAbout(view, 1, "first on A") +
                      SentAbout(view, 2, "<script>document.title='ran'</script>");
    Visit(view, pages.b, "page B");
    log += SentAbout(view, 3, "only on B");
    Visit(view, pages.a, "page A");
    log += SentAbout(view, 4, "newest on A");
    folder.Write("message.txt", log);

    // Turned on while A is shown: the board of A comes at once, newest last.
    f.frame->OnCommand(res::kViewPageBoard);
    QVERIFY(WaitFor([&] { return view->IsBoardPage(view->url()); }));
    QVERIFY(PageShows(view, QStringLiteral("newest on A")));
    QString text = PageText(view);
    QVERIFY(text.contains(QStringLiteral("表示中のページのﾒｯｾｰｼﾞ")));
    QVERIFY(text.contains(QString::fromStdString(view->PageBoardAddress())));
    QVERIFY(text.indexOf(QStringLiteral("first on A")) <
            text.indexOf(QStringLiteral("newest on A")));
    QVERIFY(text.contains(QStringLiteral("<script>document.title='ran'</script>")));
    QVERIFY(!text.contains(QStringLiteral("only on B")));
    QVERIFY(!text.contains(QStringLiteral("about nothing")));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(view->title() != QStringLiteral("ran"));

    // The user goes on to B: the board shown next is B's, also when it comes from the
    // watcher with a new message.
    Visit(view, pages.b, "page B");
    f.frame->OnCommand(res::kToolMessage);
    QVERIFY(PageShows(view, QStringLiteral("only on B")));
    QVERIFY(!PageText(view).contains(QStringLiteral("on A")));
    Visit(view, pages.b, "page B");
    folder.Append("message.txt", SentAbout(view, 5, "later on B"));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("later on B")));
    QVERIFY(PageText(view).contains(QStringLiteral("only on B")));

    // Off while the board is shown: the whole board again.
    f.frame->OnCommand(res::kViewPageBoard);
    QVERIFY(PageShows(view, QStringLiteral("about nothing")));
    text = PageText(view);
    QVERIFY(text.contains(QStringLiteral("first on A")) &&
            text.contains(QStringLiteral("later on B")));
    QVERIFY(!text.contains(QStringLiteral("表示中のページのﾒｯｾｰｼﾞ")));
}

void PageBoardTest::withoutAPageItShowsEveryRecord() {
    DataFolder folder;
    folder.Write("message.txt", Plain(0, "one") + Plain(1, "two"));
    WriteSettingInt("pageboard", 1);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    QVERIFY(view->PageBoardAddress().empty());
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("two")));
    QVERIFY(PageText(view).contains(QStringLiteral("すべてのﾒｯｾｰｼﾞ")));
    QVERIFY(PageText(view).contains(QStringLiteral("one")));
    // Pages of the program itself are never the page the board is about.
    folder.Write("message1.txt", Plain(2, "archived"));
    view->ShowArchive("message1.txt");
    QVERIFY(PageShows(view, QStringLiteral("archived")));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("すべてのﾒｯｾｰｼﾞ")));
    QVERIFY(view->PageBoardAddress().empty());
}

ZORVA_GUI_TEST_MAIN(PageBoardTest)
#include "page_board_test.moc"
