// The main frame: pane layout, commands, menus, favorites, the close hand-off.

#include <QAction>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTranslator>
#include <atomic>

#include "GuiTest.h"
#include "app/MessageBox.h"
#include "app/ProfileFile.h"
#include "app/ui/Pictures.h"
#include "app/ui/QtTranslations.h"
#include "frame/Favorites.h"
#include "frame/ui/QMenuBuilder.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "res/CommandIds.h"
#include "ui_QuorlEdit.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

// Renders the icon at the size the button draws it and converts it to ARGB32. BitmapImage converts
// to the same format, because QImage equality is false for images of different formats even when
// their pixels look alike.
QImage IconImage(const QPushButton* button) {
    return button->icon()
        .pixmap(button->iconSize())
        .toImage()
        .convertToFormat(QImage::Format_ARGB32);
}

QImage BitmapImage(int resource) {
    return Bitmap(resource).toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

// Each test builds its own DataFolder and then a FrameFixture on top of it. The folder is declared
// first, so it is destroyed last and outlives the frame that uses it. Files the frame should find
// are written before the fixture is made, except where a test changes them while the window runs.
class FrameTest : public QObject {
    Q_OBJECT
  private slots:
    // QtTest runs a slot with the suffix _data before the slot of the same name, and then runs
    // that slot once for each row.
    void initialPaneSizes_data();
    void initialPaneSizes();
    void ctrlNLeavesEverythingAlone();
    void insertUrlItemMirrorsTheInsertBox();
    void textSizeItemsSendLevelsInMenuOrder();
    void titleStaysZorva();
    void rightClickOnTheBarsOpensNoMenu();
    void standardDialogsSpeakJapanese();
    void favoritesMenuFromTheFolder();
    void favoritesPastTheRangeAreDisabled();
    void f6MovesAmongThePanes();
    void splitModeMovesTheBarsWithTheKeyboard();
    void printOnlyFromTheBoardPane();
    void openFileShowsItInTheBoardPane();
    void closeWhileTheWatcherIsInAPass();
    void closeWithUpdatesOnTheirWay();
    void closeWritesThePaneSettings();
};

// The expected sizes equal a sixth of the client width and two thirds of its height, with the
// fraction dropped. For 905x601 that is 150.8, so 150, and 400.7, so 400. The 601 row shows that
// one more pixel of width does not yet change the list.
void FrameTest::initialPaneSizes_data() {
    QTest::addColumn<QSize>("client");
    QTest::addColumn<int>("listWidth");
    QTest::addColumn<int>("boardHeight");
    QTest::newRow("600x400") << QSize(600, 400) << 100 << 266;
    QTest::newRow("601x400") << QSize(601, 400) << 100 << 266;
    QTest::newRow("905x601") << QSize(905, 601) << 150 << 400;
}

void FrameTest::initialPaneSizes() {
    QFETCH(QSize, client);
    QFETCH(int, listWidth);
    QFETCH(int, boardHeight);
    DataFolder folder;
    FrameFixture f(folder, client);
    QCOMPARE(f.frame->m_wndOuterSplitter->sizes().at(0), listWidth);
    QCOMPARE(f.frame->m_wndInnerSplitter->sizes().at(0), boardHeight);

    // The last column and row take whatever the frame gains.
    f.frame->resize(f.frame->size() + QSize(120, 90));
    // The event loop needs a moment to deliver the resize and lay the panes out again before the
    // sizes are read a second time.
    QTest::qWait(50);
    QCOMPARE(f.frame->m_wndOuterSplitter->sizes().at(0), listWidth);
    QCOMPARE(f.frame->m_wndInnerSplitter->sizes().at(0), boardHeight);
}

// Sets up a draft, a ticked participant and a known URL, presses Ctrl+N in two panes and checks
// that all of them survive.
void FrameTest::ctrlNLeavesEverythingAlone() {
    DataFolder folder;
    // The participant ticked below is passed second here but is expected at index 0 of Entries()
    // later, so the last checks depend on the order the list shows, not on the order of these
    // arguments.
    folder.Write("iplist.txt", DiskPeerList({{"167772165", "taro"}, {"167772166", "hanako"}}));
    FrameFixture f(folder);
    CQuorlIpList* list = f.frame->m_pIpList;
    list->ReloadParticipants();
    list->SetTicked(167772166u, true);
    QPlainTextEdit* message = f.frame->m_pEdit->Form().messageBox;
    message->setPlainText(QStringLiteral("draft"));
    const QUrl shown = f.frame->m_pBoardView->url();

    // A key press goes first to the widget that has the focus, and a text box and a list handle
    // keys differently, so both are tried.
    for (QWidget* focus : {static_cast<QWidget*>(message), static_cast<QWidget*>(list)}) {
        focus->setFocus();
        QTest::keyClick(focus, Qt::Key_N, Qt::ControlModifier);
    }
    // The counter proves that both presses reached the frame. Without it, the unchanged state
    // below could also mean that the keys were lost.
    QCOMPARE(f.frame->IgnoredNewCommands(), 2);
    QCOMPARE(message->toPlainText(), QStringLiteral("draft"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->Entries().at(0).ticked, true);
    QCOMPARE(f.frame->m_pBoardView->url(), shown);
}

// Switches the same state from both sides, first by the box and then by the menu item, and
// compares the box, its picture and the item's mark after each change. Picture 141 belongs to the
// unchecked box and 140 to the checked one.
void FrameTest::insertUrlItemMirrorsTheInsertBox() {
    DataFolder folder;
    FrameFixture f(folder);
    QMenu* menu = f.frame->MessageMenu();
    QAction* item = f.frame->Action(res::kMenuInsertUrl);
    QPushButton* box = f.frame->m_pEdit->Form().insertBox;
    // Opens the menu for real, since the mark is expected to be right when the menu opens, not
    // before. The result is true only if the menu became visible and the item was checked at that
    // time. popup() returns at once, unlike exec(), so the test can go on and hide the menu
    // itself.
    auto openMenu = [&] {
        menu->popup(f.frame->mapToGlobal(QPoint(10, 10)));
        WaitFor([&] { return menu->isVisible(); });
        const bool checked = menu->isVisible() && item->isChecked();
        menu->hide();
        return checked;
    };
    QCOMPARE(box->isChecked(), false);
    QCOMPARE(IconImage(box), BitmapImage(141));
    QCOMPARE(openMenu(), false);

    // Clicking the box itself: the menu shows the mark when it next opens.
    QTest::mouseClick(box, Qt::LeftButton);
    QCOMPARE(box->isChecked(), true);
    QCOMPARE(IconImage(box), BitmapImage(140));
    QCOMPARE(openMenu(), true);

    // Choosing the item twice returns the box to where it was, with its picture.
    item->trigger();
    QCOMPARE(box->isChecked(), false);
    QCOMPARE(IconImage(box), BitmapImage(141));
    QCOMPARE(openMenu(), false);
    item->trigger();
    QCOMPARE(box->isChecked(), true);
    QCOMPARE(IconImage(box), BitmapImage(140));
    QCOMPARE(openMenu(), true);
}

// Triggers the size items from top to bottom and notes the zoom level and the factor after each
// one, then compares the two lists as a whole.
void FrameTest::textSizeItemsSendLevelsInMenuOrder() {
    DataFolder folder;
    FrameFixture f(folder);
    QMenu* view = f.frame->menuBar()->actions().at(1)->menu();
    QMenu* textSize = nullptr;
    // The submenu is found by having a menu at all, not by its position, so items may be added
    // around it. With a second submenu in this popup the last one would win, and the title check
    // below would tell.
    for (QAction* action : view->actions()) {
        if (action->menu() != nullptr) {
            textSize = action->menu();
        }
    }
    QVERIFY(textSize != nullptr);
    QCOMPARE(textSize->title(), QStringLiteral("文字ｻｲｽﾞ（&E）"));
    QList<int> levels;
    QList<double> factors;
    for (QAction* action : textSize->actions()) {
        action->trigger();
        levels << f.frame->m_pBoardView->ZoomLevel();
        factors << f.frame->m_pBoardView->zoomFactor();
    }
    // The first item in the menu gives the highest level, so the numbers run downwards.
    QCOMPARE(levels, (QList<int>{4, 3, 2, 1, 0}));
    QCOMPARE(factors.at(2), 1.0);  // "普通" is 100 %
    // Each factor must be strictly smaller than the one before. As index 2 is exactly 1.0, the
    // first two items enlarge the page and the last two shrink it.
    for (int i = 1; i < factors.size(); ++i) {
        QVERIFY(factors.at(i) < factors.at(i - 1));
    }
}

void FrameTest::titleStaysZorva() {
    DataFolder folder;
    folder.Write("titled.html", "<html><head><title>Some page</title></head><body>x</body></html>");
    FrameFixture f(folder);
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("ZORVA"));
    f.frame->m_pBoardView->Navigate2(folder.File("titled.html"));
    // The page's title has to arrive in the view first. Otherwise the next check would pass merely
    // because the page was still loading.
    QVERIFY(WaitFor([&] { return f.frame->m_pBoardView->m_strTitle == "Some page"; }));
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("ZORVA"));
}

void FrameTest::rightClickOnTheBarsOpensNoMenu() {
    DataFolder folder;
    FrameFixture f(folder);
    // QMainWindow asks this method for the menu of its bars, and a null result means that none is
    // shown.
    QVERIFY(f.frame->createPopupMenu() == nullptr);
    for (QWidget* bar : {static_cast<QWidget*>(f.frame->m_wndToolBar),
                         static_cast<QWidget*>(f.frame->statusBar())}) {
        const QPoint at = bar->rect().center();
        // The event carries the same point twice, in the bar's own coordinates and in screen
        // coordinates, as a real right click does.
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, bar->mapToGlobal(at));
        QApplication::sendEvent(bar, &event);
        QTest::qWait(50);
        // An open QMenu is a top-level window of its own, so a menu from any source would be found
        // here, not only one owned by the bar.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            QVERIFY2(!(qobject_cast<QMenu*>(w) != nullptr && w->isVisible()),
                     qPrintable(bar->metaObject()->className()));
        }
    }
}

void FrameTest::standardDialogsSpeakJapanese() {
    QTranslator* translator = InstallQtTranslations();
    QVERIFY2(translator != nullptr, "qtbase_ja.qm is missing (Debian: qt6-translations-l10n)");
    // The button box and the file dialog are created after the translator is installed, so their
    // texts are looked up in Japanese from the start.
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Cancel)->text(), QStringLiteral("キャンセル"));
    QFileDialog open;
    // Only Qt's own dialog is made of Qt widgets whose labels can be searched.
    open.setOption(QFileDialog::DontUseNativeDialog);
    const QStringList labels = [&] {
        QStringList texts;
        for (const QLabel* label : open.findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts;
    }();
    QVERIFY2(labels.contains(QStringLiteral("ファイル名(&N):")), qPrintable(labels.join('|')));
    // The test owns the translator it was given, so it takes it out of the application and deletes
    // it, and later tests do not see its texts.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

void FrameTest::favoritesMenuFromTheFolder() {
    DataFolder folder;
    const QString favorites = folder.File("Favorites");
    QDir().mkpath(favorites + "/z");
    // Writes a shortcut in the INI form with CRLF line ends. A failed QVERIFY leaves only this
    // lambda, but the test still counts as failed.
    auto shortcut = [](const QString& path, const QString& url) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("[InternetShortcut]\r\nURL=" + url + "\r\n").toUtf8());
    };
    folder.Write("a.html", "<html><body>page A</body></html>");
    // b is written before A, so the order expected below cannot come from the order of creation.
    shortcut(favorites + "/b.url", QUrl::fromLocalFile(folder.File("b.html")).toString());
    shortcut(favorites + "/A.url", QUrl::fromLocalFile(folder.File("a.html")).toString());
    shortcut(favorites + "/z/c.url", QStringLiteral("file:///nowhere/c.html"));
    // The variable is set only while the frame is being built, so the other tests do not pick up
    // this folder.
    qputenv("ZORVA_FAVORITES", favorites.toUtf8());
    FrameFixture f(folder);
    qunsetenv("ZORVA_FAVORITES");

    QMenu* menu = f.frame->FavoritesMenu();
    QCOMPARE(f.frame->menuBar()->actions().at(2)->menu(), menu);
    const QList<QAction*> items = menu->actions();
    // Folders come before shortcuts, and A comes before b. The command numbers follow another
    // order: the shortcuts of the top folder are numbered first, A with 0xE00 and b with 0xE01,
    // and only then c inside z with 0xE02, although z stands at the top of the menu.
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0)->text(), QStringLiteral("z"));
    QVERIFY(items.at(0)->menu() != nullptr);
    QCOMPARE(items.at(0)->menu()->actions().at(0)->text(), QStringLiteral("c"));
    QCOMPARE(items.at(0)->menu()->actions().at(0)->data().toInt(), 0xE02);
    QCOMPARE(items.at(1)->text(), QStringLiteral("A"));
    QCOMPARE(items.at(1)->data().toInt(), 0xE00);
    QCOMPARE(items.at(2)->text(), QStringLiteral("b"));
    QCOMPARE(items.at(2)->data().toInt(), 0xE01);

    // Choosing A shows its page in the board pane.
    items.at(1)->trigger();
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("page A")));

    // The toolbar button and the bar's FV button open the same popup.
    f.frame->OnCommand(res::kToolFavorites);
    QVERIFY(WaitFor([&] { return menu->isVisible(); }));
    // Hidden again so that the next wait sees the second button open the menu and not the first
    // opening left over.
    menu->hide();
    QTest::mouseClick(f.frame->m_pEdit->Form().favoritesButton, Qt::LeftButton);
    QVERIFY(WaitFor([&] { return menu->isVisible(); }));
    menu->hide();
}

void FrameTest::favoritesPastTheRangeAreDisabled() {
    QMenu menu;
    std::vector<int> chosen;
    // The builder gets the menu to fill, the function to call with a chosen command, and the
    // highest command it may use. The menu and the vector are declared before it because it refers
    // to both.
    QMenuBuilder builder(
        &menu, [&](int command) { chosen.push_back(command); }, kLastFavoriteCommand);
    builder.AppendItem(kLastFavoriteCommand, "last");
    builder.AppendItem(kLastFavoriteCommand + 1, "beyond");
    std::unique_ptr<MenuBuilder> empty = builder.CreateSubmenu();  // never inserted
    std::unique_ptr<MenuBuilder> sub = builder.CreateSubmenu();
    sub->AppendItem(kFirstFavoriteCommand, "inner");
    // Position 0 puts the folder before the two items already there, so the menu reads folder,
    // last, beyond. The submenu's ownership passes to the builder.
    builder.InsertSubmenu(0, "folder", std::move(sub));
    // Destroying a submenu that was never inserted must leave the menu as it is, which the count
    // of three below confirms.
    empty.reset();

    const QList<QAction*> items = menu.actions();
    QCOMPARE(items.size(), 3);
    QCOMPARE(items.at(0)->menu()->title(), QStringLiteral("folder"));
    QVERIFY(items.at(1)->isEnabled());
    QVERIFY(!items.at(2)->isEnabled());
    items.at(1)->trigger();
    items.at(0)->menu()->actions().at(0)->trigger();
    QCOMPARE(chosen, (std::vector<int>{kLastFavoriteCommand, kFirstFavoriteCommand}));
}

void FrameTest::f6MovesAmongThePanes() {
    DataFolder folder;
    FrameFixture f(folder);
    // Keyboard focus belongs to the active window, so the frame has to be made active before the
    // focus checks mean anything.
    QApplication::setActiveWindow(f.frame.get());
    CMainFrame* frame = f.frame.get();
    frame->m_pIpList->setFocus();
    QVERIFY(WaitFor([&] { return frame->ActivePane() == frame->m_pIpList; }));
    // Each press goes to whatever widget has the focus now, because the press before has moved it.
    auto press = [&](Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F6, modifiers);
        QTest::qWait(20);
        return frame->ActivePane();
    };
    // Forward the round is list, board, edit bar and back to the list. Shift turns it round, so
    // from the list it goes straight to the edit bar.
    QCOMPARE(press(Qt::NoModifier), static_cast<QWidget*>(frame->m_pBoardView));
    QCOMPARE(press(Qt::NoModifier), static_cast<QWidget*>(frame->m_pEdit));
    QVERIFY(frame->m_pEdit->isAncestorOf(QApplication::focusWidget()));
    QCOMPARE(press(Qt::NoModifier), static_cast<QWidget*>(frame->m_pIpList));
    QCOMPARE(press(Qt::ShiftModifier), static_cast<QWidget*>(frame->m_pEdit));
}

void FrameTest::splitModeMovesTheBarsWithTheKeyboard() {
    DataFolder folder;
    FrameFixture f(folder, QSize(600, 400));
    QSplitter* columns = f.frame->m_wndOuterSplitter;
    QSplitter* rows = f.frame->m_wndInnerSplitter;
    const int list = columns->sizes().at(0);
    const int board = rows->sizes().at(0);
    // The keys are sent to the list all the time. While the split command is active they move the
    // bars instead of reaching the list.
    QWidget* target = f.frame->m_pIpList;
    auto key = [&](Qt::Key k, int times = 1) {
        for (int i = 0; i < times; ++i) {
            QTest::keyClick(target, k);
        }
    };
    // Escape puts the bars back.
    f.frame->OnCommand(res::kWindowSplit);
    key(Qt::Key_Left, 3);
    key(Qt::Key_Down, 2);
    // One press moves a bar by 8 pixels, so three to the left take 24 from the list and two down
    // add 16 to the board.
    QCOMPARE(columns->sizes().at(0), list - 24);
    QCOMPARE(rows->sizes().at(0), board + 16);
    key(Qt::Key_Escape);
    QCOMPARE(columns->sizes().at(0), list);
    QCOMPARE(rows->sizes().at(0), board);
    // Enter keeps the new places; the keys are the list's own again afterwards.
    f.frame->OnCommand(res::kWindowSplit);
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    key(Qt::Key_Right);
    // Only the Right before Enter counts, giving 8 more pixels. If split mode were still on, the
    // second Right would make it 16.
    QCOMPARE(columns->sizes().at(0), list + 8);
}

void FrameTest::printOnlyFromTheBoardPane() {
    DataFolder folder;
    FrameFixture f(folder);
    QApplication::setActiveWindow(f.frame.get());
    f.frame->m_pIpList->setFocus();
    QVERIFY(WaitFor([&] { return f.frame->ActivePane() == f.frame->m_pIpList; }));
    bool dialogSeen = false;
    // Set once for both halves: the first expects that it is not called, the second that it is. It
    // closes the dialog because a modal dialog holds up the command that opened it.
    OnNextModal([&](QWidget* modal) {
        dialogSeen = qobject_cast<QPrintDialog*>(modal) != nullptr;
        modal->close();
    });
    QTest::keyClick(f.frame->m_pIpList, Qt::Key_P, Qt::ControlModifier);
    QTest::qWait(200);
    QVERIFY(!dialogSeen);

    f.frame->OnNextPane(false);  // to the board view
    QCOMPARE(f.frame->ActivePane(), static_cast<QWidget*>(f.frame->m_pBoardView));
    f.frame->OnCommand(res::kFilePrint);
    // No wait is needed, since the command returns only after the modal dialog has been closed.
    QVERIFY(dialogSeen);
}

// The handler is set before the command, because the command does not return while the file dialog
// is open.
void FrameTest::openFileShowsItInTheBoardPane() {
    DataFolder folder;
    folder.Write("opened.html", "<html><body>opened page</body></html>");
    FrameFixture f(folder);
    OnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        // QFAIL returns from the lambda, so the dialog is closed first in every failing branch. If
        // it stayed open, the command below would never return.
        if (dialog == nullptr) {
            modal->close();
            QFAIL("not the file dialog");
        }
        // Typed into the name box, as the user would.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr) {
            dialog->reject();
            QFAIL("no name box");
        }
        name->setText(folder.File("opened.html"));
        if (dialog->selectedFiles() != QStringList{folder.File("opened.html")}) {
            dialog->reject();
            QFAIL("the dialog did not take the name");
        }
        // done() is protected in QFileDialog but public in QDialog, hence the cast. The call is
        // virtual, so the file dialog's own version still runs.
        static_cast<QDialog*>(dialog)->done(QDialog::Accepted);  // as OK does
    });
    f.frame->OnCommand(res::kFileOpen);
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("opened page")));
}

void FrameTest::closeWhileTheWatcherIsInAPass() {
    DataFolder folder;
    folder.Write("iplist.txt", DiskPeerList({{"167772165", "taro"}}));
    folder.Write("message.txt", DiskRecord("2024/05/07 11:49:26[042]", "", "hanako", "hello"));
    BoxCatcher boxes;
    boxes.Hold(true);
    FrameFixture f(folder);
    // The watcher's first pass waits for a box on the window's thread, as a log rotation
    // does; the close is asked for while that box is open.
    std::atomic<int> passes{0};
    // Atomic because the hook runs on the watcher's thread while the test reads the values on the
    // window's.
    std::atomic<bool> passEnded{false};
    // The hook refers to two locals declared after the fixture, which therefore go out of scope
    // before it. The frame is destroyed by hand at the end of the test while they still exist.
    f.frame->SetWatcherPassHook([&] {
        if (passes++ == 0) {
            ShowMessageBox("in the middle of a pass", "watcher");
            passEnded = true;
        }
    });
    bool closeAsked = false;
    bool closedBeforeDismiss = false;
    boxes.OnShown([&] {
        // Posted with a zero timer, so the close is asked for from the event loop and not from
        // inside the callback that reports the box.
        QTimer::singleShot(0, [&] {
            f.frame->close();
            closeAsked = true;
        });
        // After 300 ms the test notes whether the frame has already closed and only then dismisses
        // the box. The pass cannot end before that, so a close that waits for it is still pending
        // here.
        QTimer::singleShot(300, [&] {
            closedBeforeDismiss = f.frame->IsClosed();
            boxes.DismissVisible();
        });
    });
    f.frame->InitialUpdateFrame();
    QVERIFY(WaitFor([&] { return f.frame->IsClosed(); }, 15000));
    QVERIFY(closeAsked);
    QVERIFY(!closedBeforeDismiss);  // the close waited for the pass
    QVERIFY(passEnded);
    QVERIFY(!f.frame->isVisible());
    QCOMPARE(boxes.Texts().size(), std::size_t{1});
    f.frame.reset();  // updates the pass had handed on go with the panes
    // Runs the event loop once more after the frame is gone, so a leftover event for a destroyed
    // pane would show itself here.
    QTest::qWait(50);
}

void FrameTest::closeWithUpdatesOnTheirWay() {
    DataFolder folder;
    folder.Write("iplist.txt", DiskPeerList({{"167772165", "taro"}}));
    FrameFixture f(folder);
    f.frame->InitialUpdateFrame();
    // Keep the watcher busy with changes while the frame closes.
    for (int i = 0; i < 5; ++i) {
        // Five rounds, 30 ms apart, add records stamped 11:49:20 to 11:49:24 and give the second
        // participant a new address each time, so both files differ in each round.
        folder.Append("message.txt", DiskRecord("2024/05/07 11:49:2" + std::to_string(i) + "[042]",
                                                "", "hanako", "hello"));
        folder.Write("iplist.txt", DiskPeerList({{"167772165", "taro"},
                                                 {std::to_string(167772166 + i), "hanako"}}));
        QTest::qWait(30);
    }
    QVERIFY(CloseFrame(f.frame.get()));
    f.frame.reset();
    // There is no result to compare here: the test passes if the frame closes in time and nothing
    // fails while remaining events are delivered.
    QTest::qWait(100);
}

void FrameTest::closeWritesThePaneSettings() {
    DataFolder folder;
    {
        // The inner block ends the frame's life before the settings file is read.
        FrameFixture f(folder);
        f.frame->m_pBoardView->m_nView = -1;
        f.frame->m_pBoardView->m_bAutoView = false;
        f.frame->m_pIpList->m_bViewIp = true;
        QVERIFY(CloseFrame(f.frame.get()));
    }
    const std::string ini = folder.Read("Zorva.ini");
    // A missing key becomes "?", so it fails as a plain mismatch. The two flags are stored as 0
    // and 1.
    QCOMPARE(FindProfileValue(ini, "Zorva", "view").value_or("?"), std::string("-1"));
    QCOMPARE(FindProfileValue(ini, "Zorva", "autoview").value_or("?"), std::string("0"));
    QCOMPARE(FindProfileValue(ini, "Zorva", "viewip").value_or("?"), std::string("1"));
}

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
ZORVA_GUI_TEST_MAIN(FrameTest)
#include "frame_test.moc"
