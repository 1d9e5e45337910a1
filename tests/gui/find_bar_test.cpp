// The find bar over the browser pane: Ctrl+F, the match count, next and previous, Escape.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QWebEngineSettings>

#include "GuiTest.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/FindBar.h"
#include "ui_QuorlEdit.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

std::string Records(const std::vector<std::string>& bodies) {
    std::string log;
    int i = 0;
    for (const std::string& body : bodies) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "2024/05/07 11:%02d:00[000]", i++);
        log += DiskRecord(stamp, "", "hanako", body);
    }
    return log;
}

struct Shown {
    explicit Shown(const std::string& log) {
        folder.Write("message.txt", log);
        f = std::make_unique<FrameFixture>(folder);
        view = f->frame->m_pBoardView;
        bar = view->Finder();
        view->ShowBoard();
    }
    // Ctrl+F as the user presses it, with the focus somewhere in the pane.
    void PressCtrlF(QWidget* where) {
        f->frame->activateWindow();
        where->setFocus();
        QVERIFY(WaitFor([&] {
            return QApplication::focusWidget() == where->focusProxy() ||
                   QApplication::focusWidget() == where;
        }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    }
    QToolButton* Button(const char* name) const {
        return bar->findChild<QToolButton*>(QLatin1String(name));
    }
    bool CountIs(const QString& text) {
        return WaitFor([&] { return bar->CountText() == text; });
    }
    DataFolder folder;
    std::unique_ptr<FrameFixture> f;
    CQuorlDeckView* view = nullptr;
    FindBar* bar = nullptr;
};

}  // namespace

class FindBarTest : public QObject {
    Q_OBJECT
  private slots:
    void ctrlFOpensTheBarOverTheBoard();
    void countsAndStepsThroughTheMatches();
    void escapeClosesAndClearsTheMarks();
    void escapeInThePageClosesTheBarOnly();
    void findsOnAnyPage();
    void countFollowsTheBoardAsItChanges();
};

void FindBarTest::ctrlFOpensTheBarOverTheBoard() {
    Shown s(Records({"りんご", "みかん"}));
    QVERIFY(PageShows(s.view, QStringLiteral("みかん")));
    QVERIFY(!s.bar->isVisible());
    s.PressCtrlF(s.view);
    QVERIFY(WaitFor([&] { return s.bar->isVisible(); }));
    QVERIFY(s.bar->TextBox()->hasFocus());
    // Over the pane's top right corner, inside it.
    const QRect pane = s.view->rect();
    QVERIFY(pane.contains(s.bar->geometry()));
    QVERIFY(pane.right() - s.bar->geometry().right() < 40);
    QVERIFY(s.bar->geometry().top() < 20);
    // The board is still the board: its scripts stay off while the bar is over it.
    QVERIFY(!s.view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));

    // Ctrl+F again in the bar selects its text for a new search.
    s.bar->TextBox()->insert(QStringLiteral("りんご"));
    QTest::keyClick(s.bar->TextBox(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(s.bar->TextBox()->hasSelectedText());
    QCOMPARE(s.bar->TextBox()->selectedText(), QStringLiteral("りんご"));

    // Ctrl+F outside the browser pane opens nothing.
    s.bar->Close();
    s.PressCtrlF(s.f->frame->m_pEdit->Form().messageBox);
    QTest::qWait(100);
    QVERIFY(!s.bar->isVisible());
}

void FindBarTest::countsAndStepsThroughTheMatches() {
    Shown s(Records({"apple pie", "no fruit", "Apple juice", "an apple"}));
    QVERIFY(PageShows(s.view, QStringLiteral("an apple")));
    s.bar->Open();
    QTest::keyClicks(s.bar->TextBox(), QStringLiteral("apple"));
    QVERIFY(s.CountIs(QStringLiteral("1/3 件")));

    struct Step {
        std::function<void()> press;
        const char* count;
    } steps[] = {
        {[&] { QTest::keyClick(s.bar->TextBox(), Qt::Key_Return); }, "2/3 件"},
        {[&] { s.Button("findNext")->click(); }, "3/3 件"},
        {[&] { QTest::keyClick(s.bar->TextBox(), Qt::Key_Return); }, "1/3 件"},  // wraps
        {[&] { QTest::keyClick(s.bar->TextBox(), Qt::Key_Return, Qt::ShiftModifier); }, "3/3 件"},
        {[&] { s.Button("findPrevious")->click(); }, "2/3 件"},
    };
    for (const Step& step : steps) {
        step.press();
        QVERIFY2(s.CountIs(QString::fromUtf8(step.count)), qPrintable(s.bar->CountText()));
    }
    // Typing on narrows the search; a text that is not there says so.
    QTest::keyClicks(s.bar->TextBox(), QStringLiteral(" j"));
    QVERIFY(s.CountIs(QStringLiteral("1/1 件")));
    QTest::keyClicks(s.bar->TextBox(), QStringLiteral("xyz"));
    QVERIFY(s.CountIs(QStringLiteral("見つかりません")));
    s.bar->TextBox()->clear();
    QVERIFY(s.CountIs(QString()));
}

void FindBarTest::escapeClosesAndClearsTheMarks() {
    Shown s(Records({"needle in a haystack"}));
    QVERIFY(PageShows(s.view, QStringLiteral("needle")));
    s.PressCtrlF(s.view);
    QVERIFY(WaitFor([&] { return s.bar->isVisible(); }));
    QTest::keyClicks(s.bar->TextBox(), QStringLiteral("needle"));
    QVERIFY(s.CountIs(QStringLiteral("1/1 件")));

    QTest::keyClick(s.bar->TextBox(), Qt::Key_Escape);
    QVERIFY(!s.bar->isVisible());
    s.bar->Open();
    s.Button("findClose")->click();
    QVERIFY(!s.bar->isVisible());
    QCOMPARE(s.bar->CountText(), QString());
    QVERIFY(WaitFor([&] {
        QWidget* focus = QApplication::focusWidget();
        return focus == s.view || (focus != nullptr && s.view->isAncestorOf(focus));
    }));
    // Opened again, it keeps the last text and finds it again.
    s.bar->Open();
    QCOMPARE(s.bar->TextBox()->text(), QStringLiteral("needle"));
    QVERIFY(s.CountIs(QStringLiteral("1/1 件")));
}

void FindBarTest::escapeInThePageClosesTheBarOnly() {
    Shown s(Records({"board"}));
    QVERIFY(PageShows(s.view, QStringLiteral("board")));  // before going elsewhere
    s.folder.Write("keys.html",
                   "<html><body>keys<script>var n = 0; document.addEventListener('keydown', "
                   "function(e) { if (e.key === 'Escape') { document.title = 'esc ' + (++n); } "
                   "});</script></body></html>");
    s.view->Navigate2(s.folder.File("keys.html"));
    QVERIFY(PageShows(s.view, QStringLiteral("keys")));
    auto pressEscapeInPage = [&] {
        s.f->frame->activateWindow();
        s.view->setFocus();
        QVERIFY(WaitFor([&] { return s.view->isAncestorOf(QApplication::focusWidget()); }));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    };
    // With the bar open, Escape on the page closes the bar.
    s.bar->Open();
    pressEscapeInPage();
    QVERIFY(WaitFor([&] { return !s.bar->isVisible(); }));
    // With the bar closed, Escape belongs to the page (which had not seen the first one).
    pressEscapeInPage();
    QVERIFY(WaitFor([&] { return s.view->title().startsWith(QStringLiteral("esc ")); }));
    QCOMPARE(s.view->title(), QStringLiteral("esc 1"));
}

void FindBarTest::findsOnAnyPage() {
    Shown s(Records({"board"}));
    QVERIFY(PageShows(s.view, QStringLiteral("board")));  // before going elsewhere
    s.folder.Write("page.html",
                   "<html><body><p>一つ目の語</p><p>二つ目の語</p><p>三つ目</p></body></html>");
    s.view->Navigate2(s.folder.File("page.html"));
    QVERIFY(PageShows(s.view, QStringLiteral("二つ目")));
    s.bar->Open();
    s.bar->TextBox()->insert(QStringLiteral("の語"));
    QVERIFY(s.CountIs(QStringLiteral("1/2 件")));
    // Another page under the open bar: the count is that page's.
    s.folder.Write("other.html", "<html><body>の語 の語 の語</body></html>");
    s.view->Navigate2(s.folder.File("other.html"));
    QVERIFY(s.CountIs(QStringLiteral("1/3 件")));
}

void FindBarTest::countFollowsTheBoardAsItChanges() {
    Shown s(Records({"ping"}));
    QVERIFY(PageShows(s.view, QStringLiteral("ping")));
    s.bar->Open();
    QTest::keyClicks(s.bar->TextBox(), QStringLiteral("ping"));
    QVERIFY(s.CountIs(QStringLiteral("1/1 件")));
    s.folder.Append("message.txt", Records({"ping again", "and ping"}));
    s.view->ShowBoard();
    // Which match is active depends on where the new board lands; all three count.
    QVERIFY(WaitFor([&] { return s.bar->CountText().endsWith(QStringLiteral("/3 件")); }));
}

ZORVA_GUI_TEST_MAIN(FindBarTest)
#include "find_bar_test.moc"
