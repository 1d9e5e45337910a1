// The board view: the board page and its updates, scripts, browser events, home, and the
// console messages of web pages, which reach the log with their control characters escaped.

#include <signal.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QWebEngineHistory>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <memory>

#include "GuiTest.h"
#include "app/FileUrl.h"
#include "app/Settings.h"
#include "panes/BoardRenderer.h"
#include "panes/Composer.h"
#include "panes/ui/CQuorlEdit.h"
#include "store/DataFiles.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Every message of the "js" logging category, the one console messages of pages go to.
QStringList g_consoleLines;
QtMessageHandler g_previousHandler = nullptr;

void CatchConsole(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (context.category != nullptr && QLatin1String(context.category) == QLatin1String("js")) {
        g_consoleLines << text;
        return;
    }
    g_previousHandler(type, context, text);
}

std::string Records(int first, int count) {
    std::string log;
    for (int i = first; i < first + count; ++i) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "2024/05/07 11:%02d:00[000]", i);
        log += DiskRecord(stamp, "", "hanako", "記録 " + std::to_string(i));
    }
    return log;
}

// Runs `script` in the program's script world of the page shown and gives its answer.
QString AskPage(QWebEngineView* view, const QString& script) {
    return PageAnswer([&](auto take) {
        view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld,
                                    [take](const QVariant& result) { take(result.toString()); });
    });
}

// The board's body as the engine holds it: "BLOCKS RECORDS ORDERED BREAKS" - the blocks
// directly in the body, the records (tables) in the body and its blocks, whether every
// anchor follows the one before it (0, 1, 2, ...) and is followed by its table, and the
// line breaks between the records, all of which must be in the body itself.
QString BoardShape(QWebEngineView* view) {
    static const QString script = QStringLiteral(
        "(function(){var b=document.body,blocks=0,recs=0,next=0,ok=true,brs=0;"
        "function walk(p){for(var n=p.firstChild;n;n=n.nextSibling){"
        "if(n.nodeName==='DIV'&&p===b){blocks++;walk(n);continue;}"
        "if(n.nodeName==='A'){if(parseInt(n.getAttribute('name'),10)!==next){ok=false;}next++;"
        "var t=n.nextSibling;while(t&&t.nodeType===3){t=t.nextSibling;}"
        "if(!t||t.nodeName!=='TABLE'){ok=false;}}"
        "else if(n.nodeName==='TABLE'){recs++;}"
        "else if(n.nodeName==='BR'){if(p!==b){ok=false;}brs++;}}}"
        "walk(b);return blocks+' '+recs+' '+ok+' '+brs;})()");
    return AskPage(view, script);
}

// Ends the page process of `view` as the system's out-of-memory killer would, and waits
// until the view has been told and, with `reloaded`, until the page it loads anew is in.
// (The dead page answers no question: asking it would only wait for a timeout.)
bool KillPageProcess(CQuorlDeckView* view, bool reloaded) {
    const qint64 pid = view->page()->renderProcessPid();
    if (pid <= 0) {
        return false;
    }
    QSignalSpy ended(view->page(), &QWebEnginePage::renderProcessTerminated);
    QSignalSpy loaded(view->page(), &QWebEnginePage::loadFinished);
    return kill(static_cast<pid_t>(pid), SIGKILL) == 0 && ended.wait(10000) &&
           (!reloaded ||
            WaitFor([&] { return !loaded.isEmpty() && loaded.last().at(0).toBool(); }));
}

QString Fragment(const CQuorlDeckView* view) {
    return QUrl(QString::fromStdString(view->m_strUrl)).fragment();
}

}  // namespace

class ViewTest : public QObject {
    Q_OBJECT
  private slots:
    void boardLandsOnTheSecondNewest();
    void boardOnScreenShowsNewRecords();
    void boardOnScreenChangesWithoutANewLoad();
    void boardWithoutItsFunctionsIsStillChangedInPlace();
    void largeBoardOfEveryRecordTakesOnlyTheNewOnes();
    void longBoardIsGatheredIntoBlocksThatTakeTheNewRecords();
    void nextLinksStayRightWhileTheBoardChangesInPlace();
    void boardInAFolderWithBlankPercentAndJapanese();
    void boardPageRunsNoScripts();
    void pagesWithoutCharsetAreUtf8();
    void boardIsUtf8WhateverBytesItHolds();
    void statusTextKeepsLinkAddresses_data();
    void statusTextKeepsLinkAddresses();
    void emptyTitleKeepsTheLastOne();
    void newWindowOpensInTheBoardPane();
    void newWindowWithoutAddressUsesTheLastLink();
    void homeGoesToTheSettingOrTheBoard();
    void pageConsoleMessagesAreLoggedEscaped();
    void pageChosenWhileABoardRendersStays();
    void workAfterTheBoardRunsOnceItIsShown();
    void boardEventsTimeAnEmptyCallAfterEachBoard();
    void boardPrintsToPdf();
    void boardComesBackWhenItsPageProcessEnds();
    void boardWhoseProcessEndsAgainWhileShownAnewIsLeft();
    void pageWhoseProcessEndsIsLeftWithAWord_data();
    void pageWhoseProcessEndsIsLeftWithAWord();
    void softwareRenderingAddsTheEngineSwitchesOnce_data();
    void softwareRenderingAddsTheEngineSwitchesOnce();
};

void ViewTest::boardLandsOnTheSecondNewest() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    QCOMPARE(view->m_nLastAnchor, 2);
    QVERIFY(WaitFor([&] { return Fragment(view) == QStringLiteral("1"); }));
    QCOMPARE(f.frame->m_pEdit->AddressText().toStdString(), view->m_strUrl);
}

void ViewTest::boardOnScreenShowsNewRecords() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    // Only the anchor differs from the page on screen: the new text must still come.
    folder.Append("message.txt", Records(3, 2));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 4")));
    QVERIFY(WaitFor([&] { return Fragment(view) == QStringLiteral("3"); }));
    QCOMPARE(f.frame->m_pEdit->AddressText().toStdString(), view->m_strUrl);
    // The same anchor again, new text again.
    folder.Write("message.txt", Records(10, 5));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 14")));
    QVERIFY(!PageText(view).contains(QStringLiteral("記録 4")));
}

void ViewTest::boardOnScreenChangesWithoutANewLoad() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    QVERIFY(WaitFor([&] { return Fragment(view) == QStringLiteral("1"); }));
    view->SetTextSize(4);
    const int history = view->history()->count();
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });

    for (int round = 0; round < 3; ++round) {
        folder.Append("message.txt", Records(3 + round, 1));
        view->ShowBoard();
        const QString newest = QStringLiteral("記録 ") + QString::number(3 + round);
        QVERIFY(PageShows(view, newest));
        QVERIFY(WaitFor([&] { return Fragment(view) == QString::number(2 + round); }));
        QCOMPARE(view->url().fragment(), QString::number(2 + round));  // the engine's address
    }
    // The address moved to another record meanwhile: a refresh with the same newest record
    // brings the address back to it.
    view->page()->runJavaScript(QStringLiteral("history.replaceState(null,'','#0')"),
                                QWebEngineScript::ApplicationWorld);
    QVERIFY(WaitFor([&] { return view->url().fragment() == QStringLiteral("0"); }));
    QSignalSpy shown(view, &CQuorlDeckView::boardShown);
    view->ShowBoard();
    QVERIFY(shown.wait(10000));
    QCOMPARE(view->url().fragment(), QStringLiteral("4"));
    // The records of the log and nothing else: the old page's body is gone whole.
    const QString text = PageText(view);
    QCOMPARE(text.count(QStringLiteral("記録 ")), 6);
    QCOMPARE(loads, 0);
    QCOMPARE(view->history()->count(), history);
    QCOMPARE(view->zoomFactor(), ZoomFactorForLevel(4));
    QCOMPARE(f.frame->m_pEdit->AddressText().toStdString(), view->m_strUrl);
}

void ViewTest::boardWithoutItsFunctionsIsStillChangedInPlace() {
    // A document of the board that was not made with the board's functions takes them
    // with the first call, and the new record still comes without a load.
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    QVERIFY(WaitFor([&] { return Fragment(view) == QStringLiteral("1"); }));
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });
    QCOMPARE(AskPage(view, QStringLiteral("delete window.zorvaBoard; typeof window.zorvaBoard")),
             QStringLiteral("undefined"));

    for (int round = 0; round < 2; ++round) {
        folder.Append("message.txt", Records(3 + round, 1));
        view->ShowBoard();
        QVERIFY(PageShows(view, QStringLiteral("記録 ") + QString::number(3 + round)));
        QVERIFY(WaitFor([&] { return Fragment(view) == QString::number(2 + round); }));
    }
    QCOMPARE(loads, 0);
    QCOMPARE(PageText(view).count(QStringLiteral("記録 ")), 5);
}

void ViewTest::boardInAFolderWithBlankPercentAndJapanese() {
    DataFolder folder(QStringLiteral("my data 100% メッセージ #2"));
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    const std::string page = FileUrlOf(folder.Path() / "ViewFile.html");
    view->ShowBoard();
    QVERIFY2(PageShows(view, QStringLiteral("記録 2")), qPrintable(view->url().toString()));
    QVERIFY(WaitFor([&] { return view->m_strUrl == page + "#1"; }));
    QCOMPARE(f.frame->m_pEdit->AddressText().toStdString(), view->m_strUrl);
    QVERIFY(view->IsBoardPage(view->url()));
    QVERIFY(view->IsBoardPage(QUrl::fromLocalFile(folder.File("ViewFile.html"))));
    QVERIFY(view->IsBoardPage(QUrl::fromLocalFile(folder.File("./x/../ViewFile.html"))));
    QVERIFY(!view->IsBoardPage(QUrl::fromLocalFile(folder.File("../ViewFile.html"))));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    // The board's functions came with its document, whatever the address had to escape.
    QCOMPARE(AskPage(view, QStringLiteral("typeof window.zorvaBoard")), QStringLiteral("object"));

    // The next record comes in place, into the same address.
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });
    folder.Append("message.txt", Records(3, 1));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 3")));
    QVERIFY(WaitFor([&] { return view->m_strUrl == page + "#2"; }));
    QCOMPARE(loads, 0);

    // The link a message embeds is the same address and stays a link on the board.
    const std::string body = EmbedUrl(EscapeBody("見て"), true, view->m_strUrl, "t");
    QVERIFY2(body.ends_with("<a href =\"" + page + "#2\">" + page + "#2</a>"), body.c_str());
    QCOMPARE(SanitizeBoardBody(body), body);
}

void ViewTest::largeBoardOfEveryRecordTakesOnlyTheNewOnes() {
    // A board of every record larger than a page handed over whole.
    DataFolder folder;
    // The old records' text never contains a new record's ("記録 N").
    const std::string filler(300, 'x');
    std::string log;
    std::string firstHalf;
    for (int i = 0; i < 4000; ++i) {
        log += DiskRecord("2024/05/07 11:00:00[000]", "", "hanako",
                          "古い行 " + std::to_string(i) + " " + filler);
        if (i == 1999) {
            firstHalf = log;
        }
    }
    folder.Write("message.txt", log);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->m_nView = -1;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("古い行 3999")));
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });

    for (int round = 0; round < 2; ++round) {
        folder.Append("message.txt", Records(round * 2, 2));
        view->ShowBoard();
        QVERIFY(PageShows(view, QStringLiteral("記録 ") + QString::number(round * 2 + 1)));
        QVERIFY(WaitFor([&] { return Fragment(view) == QString::number(4000 + round * 2); }));
    }
    QCOMPARE(loads, 0);
    const QString text = PageText(view);
    QCOMPARE(text.count(QStringLiteral("古い行 ")), 4000);
    QVERIFY(text.contains(QStringLiteral("記録 3")));

    // A log written anew (records deleted) makes a new page, which is loaded.
    folder.Write("message.txt", firstHalf + Records(20, 1));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 20")));
    QVERIFY(loads > 0);
    const QString rewritten = PageText(view);  // read once: not an empty page mid-load
    QVERIFY(rewritten.contains(QStringLiteral("記録 20")));
    QVERIFY(!rewritten.contains(QStringLiteral("記録 3")));
}

void ViewTest::longBoardIsGatheredIntoBlocksThatTakeTheNewRecords() {
    // 5000 records: nine full blocks of 512 and a last one of 392.
    DataFolder folder;
    std::string log;
    for (int i = 0; i < 5000; ++i) {
        log += DiskRecord("2024/05/07 11:00:00[000]", "", "hanako", "古い行 " + std::to_string(i));
    }
    folder.Write("message.txt", log);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->m_nView = -1;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("古い行 4999")));
    QCOMPARE(BoardShape(view), QStringLiteral("10 5000 true 5"));
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });

    // Into the last block while it has room, then into a new one from the record that
    // finds it full; the page's order and line breaks stay as they were.
    const struct {
        int count;
        QString shape;
    } rounds[] = {{2, QStringLiteral("10 5002 true 5")}, {130, QStringLiteral("11 5132 true 5")}};
    int first = 0;
    for (const auto& round : rounds) {
        folder.Append("message.txt", Records(first, round.count));
        first += round.count;
        view->ShowBoard();
        QVERIFY(PageShows(view, QStringLiteral("記録 ") + QString::number(first - 1)));
        QVERIFY(WaitFor([&] { return Fragment(view) == QString::number(5000 + first - 2); }));
        QCOMPARE(BoardShape(view), round.shape);
    }
    QCOMPARE(loads, 0);
    const QString text = PageText(view);
    QCOMPARE(text.count(QStringLiteral("古い行 ")), 5000);
    QCOMPARE(text.count(QStringLiteral("記録 ")), first);
}

void ViewTest::nextLinksStayRightWhileTheBoardChangesInPlace() {
    // Every record's "N" link leads to the record after it, also where a body carries a
    // link of its own before it; the board of three records moves on by one, then by two.
    DataFolder folder;
    const auto linked = [](int first, int count) {
        std::string log;
        for (int i = first; i < first + count; ++i) {
            const std::string address = "http://example.com/" + std::to_string(i);
            log += DiskRecord(
                "2024/05/07 11:00:00[000]", "", "hanako",
                "記録 " + std::to_string(i) + " <a href =\"" + address + "\">" + address + "</a>");
        }
        return log;
    };
    folder.Write("message.txt", linked(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->m_nView = 3;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });
    // Each record as "anchor>N link>first body link".
    const QString links = QStringLiteral(
        "(function(){var r=[];document.querySelectorAll('table').forEach(function(t){"
        "var p=t.previousElementSibling,l=t.querySelectorAll('a[href]');"
        "r.push(p.getAttribute('name')+'>'+l[l.length-1].getAttribute('href')+'>'+"
        "l[0].getAttribute('href'));});return r.join(' ');})()");
    int next = 3;
    for (const int count : {1, 1, 2, 1}) {
        folder.Append("message.txt", linked(next, count));
        next += count;
        view->ShowBoard();
        QVERIFY(PageShows(view, QStringLiteral("記録 ") + QString::number(next - 1)));
        QString want;
        for (int i = 0; i < 3; ++i) {
            want += QStringLiteral("%1%2>#%3>http://example.com/%4")
                        .arg(i == 0 ? QString() : QStringLiteral(" "))
                        .arg(i)
                        .arg(i + 1)
                        .arg(next - 3 + i);
        }
        QCOMPARE(AskPage(view, links), want);
    }
    QCOMPARE(loads, 0);
}

void ViewTest::boardPageRunsNoScripts() {
    DataFolder folder;
    const std::string page =
        "<html><head><title>before</title></head><body>text"
        "<script>document.title = 'script ran';</script></body></html>";
    folder.Write("ViewFile.html", page);
    folder.Write("other.html", page);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->Navigate2(folder.File("ViewFile.html"));
    QVERIFY(PageShows(view, QStringLiteral("text")));
    QTest::qWait(200);
    QCOMPARE(view->title(), QStringLiteral("before"));
    // Any other page runs its scripts.
    view->Navigate2(folder.File("other.html"));
    QVERIFY(WaitFor([&] { return view->title() == QStringLiteral("script ran"); }));
    // And the board again without them.
    view->ShowBoard();
    QVERIFY(WaitFor([&] { return view->IsBoardPage(view->url()); }));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
}

void ViewTest::pagesWithoutCharsetAreUtf8() {
    DataFolder folder;
    folder.Write("plain.html", "<html><body>日本語のページ</body></html>");
    FrameFixture f(folder);
    f.frame->m_pBoardView->Navigate2(folder.File("plain.html"));
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("日本語のページ")));
}

void ViewTest::boardIsUtf8WhateverBytesItHolds() {
    // Bytes of other encodings from other hosts must not make the engine guess another
    // character set for the whole board, neither at a load nor in place: the board reads
    // as UTF-8 and a foreign byte shows as U+FFFD.
    struct Case {
        const char* name;
        std::string foreign;  // the body of the other host's record
    } cases[] = {
        {"stray bytes", "caf\xe9 na\xefve \x80"},
        {"Shift_JIS",
         "\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67"
         "\x82\xc5\x82\xb7\x81\x42\x82\xb1\x82\xea\x82\xcd\x8e\x8e\x8c\xb1"},
    };
    for (const Case& c : cases) {
        DataFolder folder;
        folder.Write("message.txt",
                     DiskRecord("2024/05/07 11:00:00[000]", "", "hanako", "はい") +
                         DiskRecord("2024/05/07 11:00:01[000]", "", "other", c.foreign));
        FrameFixture f(folder);
        CQuorlDeckView* view = f.frame->m_pBoardView;
        view->ShowBoard();
        QVERIFY2(PageShows(view, QStringLiteral("はい")), qPrintable(c.name + PageText(view)));
        QVERIFY2(PageText(view).contains(QChar(0xFFFD)), c.name);
        int loads = 0;
        connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });
        folder.Append("message.txt",
                      DiskRecord("2024/05/07 11:00:03[000]", "", "other", c.foreign) +
                          DiskRecord("2024/05/07 11:00:04[000]", "", "jiro", "二番目"));
        view->ShowBoard();
        QVERIFY2(PageShows(view, QStringLiteral("二番目")), qPrintable(c.name + PageText(view)));
        QCOMPARE(loads, 0);
        const QString inPlace = PageText(view);
        // A fresh load of the same page reads it the same way.
        bool reloaded = false;
        connect(view->page(), &QWebEnginePage::loadFinished, [&](bool ok) { reloaded = ok; });
        view->Refresh();
        QVERIFY(WaitFor([&] { return reloaded; }));
        QCOMPARE(loads, 1);
        QCOMPARE(PageText(view), inPlace);
    }
}

void ViewTest::statusTextKeepsLinkAddresses_data() {
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("kept");
    const QString before = QStringLiteral("http://before/");
    QTest::newRow("http") << "http://host/page"
                          << "http://host/page";
    QTest::newRow("ftp") << "ftp://files/x"
                         << "ftp://files/x";
    QTest::newRow("https is not http:") << "https://secure/" << before;
    QTest::newRow("further on") << "see http://host/" << before;
    QTest::newRow("capitals") << "HTTP://host/" << before;
    QTest::newRow("empty") << "" << before;
    QTest::newRow("long") << "http://h/" + QString(300, 'a') << "http://h/" + QString(250, 'a');
}

void ViewTest::statusTextKeepsLinkAddresses() {
    QFETCH(QString, status);
    QFETCH(QString, kept);
    DataFolder folder;
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->OnStatusTextChange(QStringLiteral("http://before/"));
    view->OnStatusTextChange(status);
    QCOMPARE(QString::fromStdString(view->m_szLinkUrl), kept);
    // The status bar shows every text; nothing at all is the idle text.
    QCOMPARE(f.frame->StatusText(), status.isEmpty() ? QStringLiteral("Ready") : status);
}

void ViewTest::emptyTitleKeepsTheLastOne() {
    DataFolder folder;
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->OnTitleChange(QStringLiteral("ページ"));
    view->OnTitleChange(QString());
    QCOMPARE(view->m_strTitle, std::string("ページ"));
}

void ViewTest::newWindowOpensInTheBoardPane() {
    DataFolder folder;
    folder.Write("target.html", "<html><body>the target</body></html>");
    const QString target = QUrl::fromLocalFile(folder.File("target.html")).toString();
    folder.Write("links.html", ("<html><body><a id=\"l\" href=\"" + target +
                                "\" target=\"_blank\">open</a></body></html>")
                                   .toStdString());
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->Navigate2(folder.File("links.html"));
    QVERIFY(PageShows(view, QStringLiteral("open")));
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    view->page()->runJavaScript(QStringLiteral("document.getElementById('l').click();"));
    QVERIFY(PageShows(view, QStringLiteral("the target")));
    QCOMPARE(f.frame->m_pEdit->AddressText(), target);
    QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
}

void ViewTest::newWindowWithoutAddressUsesTheLastLink() {
    DataFolder folder;
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    // Nothing seen yet: the address box is emptied and an empty address goes to the browser.
    f.frame->m_pEdit->SetAddressText(QStringLiteral("left over"));
    view->OnNewWindow2(QString());
    QCOMPARE(f.frame->m_pEdit->AddressText(), QString());
    view->OnStatusTextChange(QStringLiteral("http://127.0.0.1:9/last"));
    view->OnNewWindow2(QString());
    QCOMPARE(f.frame->m_pEdit->AddressText(), QStringLiteral("http://127.0.0.1:9/last"));
    QCOMPARE(view->url(), QUrl(QStringLiteral("http://127.0.0.1:9/last")));
}

void ViewTest::homeGoesToTheSettingOrTheBoard() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 1));
    folder.Write("home.html", "<html><body>home page</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->GoHome();
    QVERIFY(PageShows(view, QStringLiteral("記録 0")));
    WriteSettingString("home",
                       QUrl::fromLocalFile(folder.File("home.html")).toString().toStdString());
    view->GoHome();
    QVERIFY(PageShows(view, QStringLiteral("home page")));
}

void ViewTest::pageConsoleMessagesAreLoggedEscaped() {
    DataFolder folder;
    folder.Write("console.html",
                 "<html><body>console<script>console.error('\\x1b[31mred\\rzorva: became "
                 "master\\x9b end');</script></body></html>");
    FrameFixture f(folder);
    g_consoleLines.clear();
    g_previousHandler = qInstallMessageHandler(CatchConsole);
    f.frame->m_pBoardView->Navigate2(folder.File("console.html"));
    const bool logged = WaitFor([] {
        for (const QString& line : g_consoleLines) {
            if (line.contains(QStringLiteral(" end"))) return true;
        }
        return false;
    });
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(logged);
    const QString line = g_consoleLines.join(QLatin1Char('\n'));
    QVERIFY2(line.contains(QStringLiteral("\\x1B[31mred\\x0Dzorva: became master\\u009B end")),
             qPrintable(line));
    QVERIFY(!line.contains(QChar(0x1b)));
    QVERIFY(!line.contains(QChar(u'\r')));
    QVERIFY(!line.contains(QChar(0x9b)));
}

void ViewTest::pageChosenWhileABoardRendersStays() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 1));
    folder.Write("other.html", "<html><body>the page the user chose</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 0")));
    {
        // The board thread waits for the lock: the board asked for now comes late.
        DataFileLock held(folder.Path());
        folder.Append("message.txt", Records(1, 1));
        view->ShowBoard();
        QTest::qWait(100);
        view->Navigate2(folder.File("other.html"));
        QVERIFY(PageShows(view, QStringLiteral("the page the user chose")));
    }
    QTest::qWait(1000);
    QVERIFY2(PageText(view).contains(QStringLiteral("the page the user chose")),
             qPrintable(PageText(view)));
    // A board asked for after the user's choice is shown again.
    folder.Append("message.txt", Records(2, 1));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
}

// What waits for the board (the mark and notice of new records) runs once the board asked
// for before it is on screen: at once with none on its way, after the board when one is,
// without it when the user went elsewhere meanwhile, and at its limit when it does not come.
void ViewTest::workAfterTheBoardRunsOnceItIsShown() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 1));
    folder.Write("other.html", "<html><body>elsewhere</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->SetBoardWaitLimit(std::chrono::seconds(20));  // a slow machine's first load
    QStringList order;
    connect(view, &CQuorlDeckView::boardShown, [&] { order << QStringLiteral("shown"); });
    const auto work = [&order](const char* name) {
        return [&order, name] { order << QString::fromLatin1(name); };
    };
    const auto done = [&](const char* name) {
        return WaitFor([&] { return order.contains(QString::fromLatin1(name)); });
    };

    view->AfterBoardShown(work("none on its way"));
    QCOMPARE(order, QStringList{QStringLiteral("none on its way")});

    // Loaded, then changed in place.
    for (const char* name : {"after the load", "after the change in place"}) {
        order.clear();
        folder.Append("message.txt", Records(1, 1));
        view->ShowBoard();
        view->AfterBoardShown(work(name));
        QVERIFY(order.isEmpty());
        QVERIFY2(done(name), qPrintable(order.join(QLatin1Char(','))));
        QCOMPARE(order, (QStringList{QStringLiteral("shown"), QString::fromLatin1(name)}));
    }

    {
        // The board thread waits for the lock, so the board comes late.
        DataFileLock held(folder.Path());
        order.clear();
        folder.Append("message.txt", Records(2, 1));
        view->ShowBoard();
        view->AfterBoardShown(work("gone elsewhere"));
        view->Navigate2(folder.File("other.html"));
        QVERIFY(PageShows(view, QStringLiteral("elsewhere")));
    }
    QVERIFY(done("gone elsewhere"));
    QCOMPARE(order, QStringList{QStringLiteral("gone elsewhere")});

    order.clear();
    view->ShowBoard();
    QVERIFY(done("shown"));
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    view->SetBoardWaitLimit(CQuorlDeckView::kBoardWaitLimit);
    {
        DataFileLock held(folder.Path());
        order.clear();
        folder.Append("message.txt", Records(3, 1));
        view->ShowBoard();
        QElapsedTimer waited;
        waited.start();
        view->AfterBoardShown(work("at the limit"));
        QVERIFY(done("at the limit"));
        QVERIFY(waited.elapsed() >= CQuorlDeckView::kBoardWaitLimit.count() - 50);
        QVERIFY2(order == QStringList{QStringLiteral("at the limit")},
                 qPrintable(order.join(QLatin1Char(','))));
    }
    QVERIFY(PageShows(view, QStringLiteral("記録 3")));
}

void ViewTest::boardEventsTimeAnEmptyCallAfterEachBoard() {
    // With ZORVA_BOARD_EVENTS=1 each board shown, loaded or changed in place, is followed by
    // an empty call into the page, timed: the floor a benchmark sets beside the refresh.
    // Without it the page gets no such call.
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    qputenv("ZORVA_BOARD_EVENTS", "1");
    auto f = std::make_unique<FrameFixture>(folder);
    qunsetenv("ZORVA_BOARD_EVENTS");
    CQuorlDeckView* view = f->frame->m_pBoardView;
    QSignalSpy timed(view, &CQuorlDeckView::engineRoundTripTimed);
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    QVERIFY(WaitFor([&] { return timed.count() > 0; }));
    const double ms = timed.first().first().toDouble();
    QVERIFY2(ms > 0 && ms < 5000, qPrintable(QString::number(ms)));
    const auto before = timed.count();
    QSignalSpy shown(view, &CQuorlDeckView::boardShown);
    folder.Append("message.txt", Records(3, 1));
    view->ShowBoard();
    QVERIFY(shown.wait(10000));
    QVERIFY(PageShows(view, QStringLiteral("記録 3")));
    QVERIFY(WaitFor([&] { return timed.count() > before; }));

    f.reset();
    FrameFixture plain(folder);
    QSignalSpy none(plain.frame->m_pBoardView, &CQuorlDeckView::engineRoundTripTimed);
    QSignalSpy plainShown(plain.frame->m_pBoardView, &CQuorlDeckView::boardShown);
    plain.frame->m_pBoardView->ShowBoard();
    QVERIFY(plainShown.wait(10000));
    QTest::qWait(200);  // ten times the delay of the timed call
    QCOMPARE(none.count(), 0);
}

// Printing goes through the engine's own processes, which the program's switches change.
void ViewTest::boardPrintsToPdf() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    const QString pdf = folder.File("board.pdf");
    bool finished = false;
    bool ok = false;
    connect(view->page(), &QWebEnginePage::pdfPrintingFinished, [&](const QString&, bool success) {
        finished = true;
        ok = success;
    });
    view->page()->printToPdf(pdf);
    QVERIFY(WaitFor([&] { return finished; }, 30000));
    QVERIFY(ok);
    QFile file(pdf);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.read(5), QByteArray("%PDF-"));
}

void ViewTest::boardComesBackWhenItsPageProcessEnds() {
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    const qint64 first = view->page()->renderProcessPid();
    folder.Append("message.txt", Records(3, 1));  // logged while the pane is dead
    QVERIFY(KillPageProcess(view, true));
    // The board is shown anew as it is now, and takes new records again.
    QVERIFY(PageShows(view, QStringLiteral("記録 3")));
    QVERIFY(view->page()->renderProcessPid() != first);
    folder.Append("message.txt", Records(4, 2));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 5")));
    QVERIFY(WaitFor([&] { return Fragment(view) == QStringLiteral("4"); }));
}

void ViewTest::boardWhoseProcessEndsAgainWhileShownAnewIsLeft() {
    // A board the engine cannot hold ends its page process while it loads, however long the
    // load takes: it must not be loaded again and again. The gap after a finished load is
    // set to nothing here, so only the load that never finished keeps it from a loop. A
    // board of 2000 records loads for long enough that its process can be ended meanwhile.
    DataFolder folder;
    folder.Write("Zorva.ini", "[Zorva]\r\nview=-1\r\n");
    folder.Write("message.txt", Records(0, 2000));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->SetPageRestartGap(std::chrono::milliseconds(0));
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 1999")));
    QVERIFY(KillPageProcess(view, true));  // shown anew, and done loading: allowed again
    QVERIFY(PageShows(view, QStringLiteral("記録 1999")));
    const qint64 second = view->page()->renderProcessPid();
    QSignalSpy started(view->page(), &QWebEnginePage::loadStarted);
    QVERIFY(KillPageProcess(view, false));
    QVERIFY(started.wait(10000));  // shown anew once more
    // Its process ends before that load is done.
    QVERIFY(WaitFor([&] {
        const qint64 pid = view->page()->renderProcessPid();
        return pid > 0 && pid != second;
    }));
    QVERIFY(KillPageProcess(view, false));
    started.clear();
    QTest::qWait(1500);
    QCOMPARE(started.count(), 0);
    QVERIFY(f.frame->StatusText().contains(QStringLiteral("「更新」")));
}

void ViewTest::pageWhoseProcessEndsIsLeftWithAWord_data() {
    QTest::addColumn<bool>("board");
    // A board whose process ends again at once (one the engine cannot hold) would load
    // in a loop; a page of the user's may be a form's answer and is not sent again.
    QTest::newRow("board ending twice") << true;
    QTest::newRow("user's page") << false;
}

void ViewTest::pageWhoseProcessEndsIsLeftWithAWord() {
    QFETCH(bool, board);
    DataFolder folder;
    folder.Write("message.txt", Records(0, 3));
    folder.Write("other.html", "<html><body>a page of the user's</body></html>");
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    if (board) {
        QVERIFY(KillPageProcess(view, true));
        QVERIFY(PageShows(view, QStringLiteral("記録 2")));
    } else {
        view->Navigate2(QUrl::fromLocalFile(folder.File("other.html")).toString());
        QVERIFY(PageShows(view, QStringLiteral("a page of the user's")));
    }
    QSignalSpy loads(view->page(), &QWebEnginePage::loadStarted);
    QVERIFY(KillPageProcess(view, false));
    QTest::qWait(1500);
    QCOMPARE(loads.count(), 0);
    QCOMPARE(view->page()->renderProcessPid(), qint64{0});
    QVERIFY(f.frame->StatusText().contains(QStringLiteral("「更新」")));
    // The user's "更新" brings it back.
    view->Refresh();
    QVERIFY(
        PageShows(view, board ? QStringLiteral("記録 2") : QStringLiteral("a page of the user's")));
}

void ViewTest::softwareRenderingAddsTheEngineSwitchesOnce_data() {
    QTest::addColumn<QByteArray>("given");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("none") << QByteArray() << QByteArray("--disable-gpu --no-unsandboxed-zygote");
    QTest::newRow("the user's own")
        << QByteArray("--lang=ja") << QByteArray("--lang=ja --disable-gpu --no-unsandboxed-zygote");
    QTest::newRow("already there") << QByteArray("--no-unsandboxed-zygote --disable-gpu")
                                   << QByteArray("--no-unsandboxed-zygote --disable-gpu");
}

void ViewTest::softwareRenderingAddsTheEngineSwitchesOnce() {
    QFETCH(QByteArray, given);
    QFETCH(QByteArray, expected);
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", given);
    UseSoftwareWebRendering();
    const QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
    QCOMPARE(flags, expected);
}

ZORVA_GUI_TEST_MAIN(ViewTest)
#include "view_test.moc"
