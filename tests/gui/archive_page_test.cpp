// The log's archives as pages: the menu that lists them, the read-only page of one, its
// rendering off the window's thread, and the message edit dialog beside them.

#include <sys/stat.h>

#include <QListWidget>
#include <QMenu>
#include <QWebEngineHistory>
#include <QWebEngineSettings>

#include "GuiTest.h"
#include "dialogs/ui/CMessageEditDialog.h"
#include "frame/ui/ArchiveMenu.h"
#include "panes/ui/CQuorlEdit.h"
#include "res/CommandIds.h"
#include "ui_MessageEditDialog.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Builds `count` records in log format, one minute apart from 11:00, with bodies numbered from 0:
// `Records(day, "old", 12)` ends at 11:11 with the body "old 11". The tests use the numbers to
// tell which end of a log a page shows. `count` must stay at 60 or below for the minutes to be
// valid, and 0 gives an empty log.
std::string Records(const std::string& day, const std::string& word, int count) {
    std::string log;
    for (int i = 0; i < count; ++i) {
        char stamp[48];
        std::snprintf(stamp, sizeof stamp, "%s 11:%02d:00[000]", day.c_str(), i);
        log += DiskRecord(stamp, "", "hanako", word + " " + std::to_string(i));
    }
    return log;
}

// Disabled entries get the suffix " [off]", so one list comparison checks order, wording and
// enabled state together.
QStringList ItemTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" [off]"));
    }
    return texts;
}

// Drops the folder, which differs from run to run, and any fragment, leaving a name that can be
// compared.
QString ShownFile(const CQuorlDeckView* view) {
    return QFileInfo(view->url().toLocalFile()).fileName();
}

}  // namespace

// QTest runs the private slots one by one. Each builds its own folder and frame, so no test relies
// on what another left behind.
class ArchivePageTest : public QObject {
    Q_OBJECT
  private slots:
    void menuListsTheArchivesWhenItOpens();
    void archiveOpensAsAReadOnlyPageOfItsOwn();
    void eachArchiveKeepsItsPageInTheHistory();
    void renderingLeavesTheWindowFree();
    void aMissingArchiveIsReported();
    void editDialogWorksOnTheLogAlone();
};

void ArchivePageTest::menuListsTheArchivesWhenItOpens() {
    // The folder is declared before the frame in each test, so it is destroyed after it and the
    // frame never outlives its files.
    DataFolder folder;
    folder.Write("message.txt", Records("2024/06/01", "now", 2));
    FrameFixture f(folder);
    ArchiveMenu* archives = f.frame->ArchivesMenu();
    // The last entry of the message menu.
    QCOMPARE(f.frame->MessageMenu()->actions().last()->menu(), archives);
    QCOMPARE(archives->title(), QStringLiteral("過去ログ（&A）"));
    archives->Refill();
    // message.txt is already there but is the current log, not an archive, so the menu holds just
    // the disabled placeholder.
    QCOMPARE(ItemTexts(archives), QStringList{QStringLiteral("（なし） [off]")});

    // Written as 2, 1, 3 so that the expected order cannot come from the order of creation.
    // message1.txt spans two days to show that the label runs from the first record's date to the
    // last one's.
    folder.Write("message2.txt", Records("2024/05/20", "two", 3));
    folder.Write("message1.txt", Records("2024/04/02", "one", 1) + Records("2024/05/19", "one", 1));
    folder.Write("message3.txt", "");
    archives->Refill();
    QCOMPARE(ItemTexts(archives),
             (QStringList{QStringLiteral("message1.txt（2024/04/02 ～ 2024/05/19）"),
                          QStringLiteral("message2.txt（2024/05/20 ～ 2024/05/20）"),
                          QStringLiteral("message3.txt（空）")}));
    // Opening the menu reads the folder again.
    std::filesystem::remove(folder.Path() / "message3.txt");
    f.frame->MessageMenu()->popup(f.frame->mapToGlobal(QPoint(10, 10)));
    archives->popup(f.frame->mapToGlobal(QPoint(40, 40)));
    // No Refill() here: the count can drop from three to two only if opening the menu triggers it.
    QVERIFY(WaitFor([&] { return archives->actions().size() == 2; }));
    archives->hide();
    f.frame->MessageMenu()->hide();
}

void ArchivePageTest::archiveOpensAsAReadOnlyPageOfItsOwn() {
    DataFolder folder;
    folder.Write("message.txt", Records("2024/06/01", "current", 2));
    // 12 numbered records and one from eve make 13. A page of the last ten therefore drops old 0
    // to old 2 and starts at old 3.
    folder.Write("message1.txt", Records("2024/05/01", "old", 12) +
                                     DiskRecord("2024/05/02 10:00:00[000]", "", "eve",
                                                "<script>document.title='ran'</script>tail"));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowBoard();
    QVERIFY(PageShows(view, QStringLiteral("current 1")));
    // Read only once the board is on screen, so the file is complete. The comparison further down
    // then proves that showing an archive leaves the board's own page untouched.
    const std::string board = folder.Read("ViewFile.html");

    f.frame->ArchivesMenu()->Refill();
    // Triggering an action does not open the menu, so Refill() has to come first for entry 0 to
    // exist.
    f.frame->ArchivesMenu()->actions().at(0)->trigger();
    QVERIFY(PageShows(view, QStringLiteral("過去ログ message1.txt（読み取り専用）")));
    const QString text = PageText(view);
    QVERIFY(text.contains(QStringLiteral("最後の 10 件まで表示しています")));
    QVERIFY(text.contains(QStringLiteral("old 11")));
    QVERIFY(!text.contains(QStringLiteral("old 2\n")));
    QVERIFY(!text.contains(QStringLiteral("current")));
    // Its own page, shown from its top, with scripts off: the record's script shows as
    // text and never runs.
    QCOMPARE(ShownFile(view), QStringLiteral("ViewArchive1.html"));
    QVERIFY(!view->url().hasFragment());
    QVERIFY(text.contains(QStringLiteral("<script>document.title='ran'</script>tail")));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(view->title() != QStringLiteral("ran"));
    QCOMPARE(f.frame->m_pEdit->AddressText().toStdString(), view->m_strUrl);
    QCOMPARE(folder.Read("ViewFile.html"), board);

    // "すべて表示": the whole archive.
    view->m_nView = -1;
    view->ShowArchive("message1.txt");
    QVERIFY(PageShows(view, QStringLiteral("すべてのﾒｯｾｰｼﾞを表示しています")));
    // old 0 was among the three records cut before, so its presence shows that the new limit was
    // applied.
    QVERIFY(PageText(view).contains(QStringLiteral("old 0")));
}

void ArchivePageTest::eachArchiveKeepsItsPageInTheHistory() {
    DataFolder folder;
    folder.Write("message1.txt", Records("2024/04/01", "first", 2));
    folder.Write("message2.txt", Records("2024/05/01", "second", 2));
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowArchive("message1.txt");
    // Each page must have loaded before the next is asked for, or the history would lack the entry
    // that GoBack() returns to.
    QVERIFY(PageShows(view, QStringLiteral("first 1")));
    view->ShowArchive("message2.txt");
    QVERIFY(PageShows(view, QStringLiteral("second 1")));
    view->GoBack();
    QVERIFY(PageShows(view, QStringLiteral("first 1")));
    // Were both archives rendered into one file, going back would show the second one's text under
    // the first one's entry.
    QVERIFY(!PageText(view).contains(QStringLiteral("second")));
    // The same archive again, once more records are shown: the page's text is new.
    view->GoForward();
    QVERIFY(PageShows(view, QStringLiteral("second 1")));
    view->m_nView = 1;
    view->ShowArchive("message2.txt");
    // The address is the same as before, so the old text may still be showing. Waiting for the new
    // heading keeps the next check from reading the previous page.
    QVERIFY(PageShows(view, QStringLiteral("最後の 1 件")));
    QVERIFY(!PageText(view).contains(QStringLiteral("second 0")));
}

void ArchivePageTest::renderingLeavesTheWindowFree() {
    DataFolder folder;
    // An archive whose reading waits until the test writes it: a named pipe.
    const std::string pipe = (folder.Path() / "message4.txt").string();
    // Opening a named pipe for reading blocks until someone opens it for writing, which holds the
    // rendering at a known point for as long as the test needs.
    QCOMPARE(::mkfifo(pipe.c_str(), 0600), 0);
    FrameFixture f(folder);
    CQuorlDeckView* view = f.frame->m_pBoardView;
    view->ShowArchive("message4.txt");
    QVERIFY(view->IsRenderingArchive());
    // The window goes on serving while the archive is read.
    bool served = false;
    // A zero timer fires only when the event loop runs, so it would stay unserved if ShowArchive()
    // blocked this thread.
    QTimer::singleShot(0, [&] { served = true; });
    QVERIFY(WaitFor([&] { return served; }, 2000));
    // Nothing has been written yet, so the rendering must still be pending. This shows the timer
    // was served during it and not after it.
    QVERIFY(view->IsRenderingArchive());

    std::FILE* writer = std::fopen(pipe.c_str(), "wb");
    QVERIFY(writer != nullptr);
    const std::string records = Records("2024/03/01", "piped", 3);
    std::fwrite(records.data(), 1, records.size(), writer);
    // Closing the only writer gives the reader its end of file; without it the reading would go on
    // waiting for more.
    std::fclose(writer);
    QVERIFY(PageShows(view, QStringLiteral("piped 2")));
    QVERIFY(!view->IsRenderingArchive());
}

void ArchivePageTest::aMissingArchiveIsReported() {
    DataFolder folder;
    FrameFixture f(folder);
    // Must exist before the archive is asked for: its timer notes the box and dismisses it, so
    // nobody has to press a button.
    BoxCatcher boxes;
    const QUrl before = f.frame->m_pBoardView->url();
    f.frame->m_pBoardView->ShowArchive("message9.txt");
    QVERIFY(WaitFor([&] { return !boxes.Texts().empty(); }));
    QVERIFY(boxes.Texts().front().contains(
        QStringLiteral("過去ログ message9.txt を表示できませんでした")));
    // A failed archive leaves the view where it was instead of moving to an empty or partial page.
    QCOMPARE(f.frame->m_pBoardView->url(), before);
}

void ArchivePageTest::editDialogWorksOnTheLogAlone() {
    DataFolder folder;
    const std::string log = DiskRecord("2024/06/01 09:00:00[000]", "", "taro", "in the log");
    const std::string archive = Records("2024/05/01", "archived", 3);
    folder.Write("message.txt", log);
    folder.Write("message1.txt", archive);
    FrameFixture f(folder);
    f.frame->m_pBoardView->ShowArchive("message1.txt");
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("archived 2")));

    QStringList labels;
    // Armed before the command, because OnCommand() returns only after the dialog has closed. The
    // action runs inside the dialog's own event loop, and `labels` is filled by the time it is
    // compared.
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<CMessageEditDialog*>(modal);
        QVERIFY(dialog != nullptr);
        for (int i = 0; i < dialog->Form().labelList->count(); ++i) {
            labels << dialog->Form().labelList->item(i)->text();
        }
        // OnDelete() works on the selected entries, so the record is selected first; accept() then
        // ends the dialog and lets OnCommand() return.
        dialog->Form().labelList->item(0)->setSelected(true);
        dialog->OnDelete();
        dialog->accept();
    });
    f.frame->OnCommand(res::kMenuEditMessages);
    // The archive is the page on screen, yet its three records are absent from the list: the
    // dialog reads message.txt whatever the view shows.
    QCOMPARE(labels, QStringList{QStringLiteral("2024/06/01 09:00:00[000]")});
    QCOMPARE(folder.Read("message.txt"), std::string());
    QCOMPARE(folder.Read("message1.txt"), archive);
}

ZORVA_GUI_TEST_MAIN(ArchivePageTest)
#include "archive_page_test.moc"
