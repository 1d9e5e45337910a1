// The unread count of the main window: which records count, the title while they are
// unread, and the reset when the window comes to the front.

#include <QDialog>
#include <QSystemTrayIcon>
#include <QWidget>

#include "GuiTest.h"
#include "frame/ui/UnreadNotifier.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

const char* const kStamp = "2026/12/20 06:00:00";

// A frame whose board shows the log's first record, so the watcher has had its first look.
struct WatchedFrame {
    explicit WatchedFrame(const DataFolder& folder) : f(folder) {
        f.frame->Notifier()->SetNotifyEnabled(false);  // nothing leaves the test
        f.frame->Notifier()->SetInFrontCheck([this] { return inFront; });
        f.frame->InitialUpdateFrame();
    }
    UnreadNotifier* Notifier() const { return f.frame->Notifier(); }
    bool TitleBecomes(const QString& title) {
        return WaitFor([&] { return f.frame->windowTitle() == title; });
    }
    FrameFixture f;
    bool inFront = false;
};

// Makes another window active, then the frame: one activation change for certain.
bool ActivateFrame(CMainFrame* frame) {
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    if (!QTest::qWaitForWindowActive(&other)) {
        return false;
    }
    frame->activateWindow();
    return QTest::qWaitForWindowActive(frame);
}

}  // namespace

class UnreadTest : public QObject {
    Q_OBJECT
  private slots:
    void othersCountOwnRecordsDoNot();
    void activationClearsTheCount();
    void nothingCountsWhileInFront();
    void openFromNotificationShowsTheWindowAndBoard();
    void trayFollowsItsSetting();
    void ownDialogKeepsTheWindowInFront();
    void markFollowsTheBoardWithTheRecord();
};

void UnreadTest::othersCountOwnRecordsDoNot() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "already there"));
    WatchedFrame w(folder);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("already there")));
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA"));

    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "one") +
                                     DiskRecord(kStamp, "hana,jiro", "taro", "own copy") +
                                     DiskRecord(kStamp, "", "taro", "sent to my own entry") +
                                     DiskRecord(kStamp, "", "jiro", "two"));
    QVERIFY2(w.TitleBecomes(QStringLiteral("ZORVA (2)")), qPrintable(w.f.frame->windowTitle()));
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("sent to my own entry")));
    QCOMPARE(w.Notifier()->UnreadCount(), 2);

    folder.Append("message.txt", DiskRecord(kStamp, "", "saburo", "three"));
    QVERIFY(w.TitleBecomes(QStringLiteral("ZORVA (3)")));
    // An own copy alone changes nothing.
    folder.Append("message.txt", DiskRecord(kStamp, "hana", "taro", "own again"));
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("own again")));
    QTest::qWait(300);
    QCOMPARE(w.Notifier()->UnreadCount(), 3);

    // A burst in one append: every record counts, only the newest few are announced.
    std::string burst;
    for (int i = 0; i < 5; ++i) {
        burst += DiskRecord(kStamp, "", "hana", "burst " + std::to_string(i));
    }
    folder.Append("message.txt", burst);
    QVERIFY2(w.TitleBecomes(QStringLiteral("ZORVA (8)")), qPrintable(w.f.frame->windowTitle()));
}

void UnreadTest::activationClearsTheCount() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    WatchedFrame w(folder);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "unread"));
    QVERIFY(w.TitleBecomes(QStringLiteral("ZORVA (1)")));
    QVERIFY(ActivateFrame(w.f.frame.get()));
    QVERIFY(w.TitleBecomes(QStringLiteral("ZORVA")));
    QCOMPARE(w.Notifier()->UnreadCount(), 0);
    // Counting starts again from zero.
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "later"));
    QVERIFY(w.TitleBecomes(QStringLiteral("ZORVA (1)")));
}

void UnreadTest::nothingCountsWhileInFront() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    WatchedFrame w(folder);
    w.inFront = true;
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "seen at once"));
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("seen at once")));
    QTest::qWait(300);
    QCOMPARE(w.Notifier()->UnreadCount(), 0);
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA"));
}

void UnreadTest::openFromNotificationShowsTheWindowAndBoard() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "the board"));
    WatchedFrame w(folder);
    w.Notifier()->OnIncoming({{"hana", "hello"}});
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA (1)"));
    w.f.frame->m_pBoardView->Navigate2(QStringLiteral("about:blank"));
    w.f.frame->showMinimized();
    QVERIFY(WaitFor([&] { return w.f.frame->isMinimized(); }));
    emit w.Notifier()->openRequested();
    QVERIFY(!w.f.frame->isMinimized());
    QCOMPARE(w.Notifier()->UnreadCount(), 0);
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA"));
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("the board")));
}

void UnreadTest::trayFollowsItsSetting() {
    DataFolder folder;
    WriteSettingInt("tray", 0);
    WriteSettingInt("notify", 0);
    FrameFixture f(folder);
    QVERIFY(!f.frame->Notifier()->TrayEnabled());
    QVERIFY(!f.frame->Notifier()->NotifyEnabled());
    QVERIFY(f.frame->Notifier()->TrayIcon() == nullptr);
    f.frame->Notifier()->SetTrayEnabled(true);
    // Only where the desktop has a tray.
    QCOMPARE(f.frame->Notifier()->TrayIcon() != nullptr, QSystemTrayIcon::isSystemTrayAvailable());
}

void UnreadTest::ownDialogKeepsTheWindowInFront() {
    DataFolder folder;
    FrameFixture f(folder);
    UnreadNotifier* notifier = f.frame->Notifier();
    notifier->SetNotifyEnabled(false);
    QVERIFY(ActivateFrame(f.frame.get()));
    notifier->OnIncoming({{"hana", "seen"}});
    QCOMPARE(notifier->UnreadCount(), 0);
    {
        QDialog dialog(f.frame.get());
        dialog.show();
        dialog.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        notifier->OnIncoming({{"hana", "seen in a dialog"}});
        QCOMPARE(notifier->UnreadCount(), 0);
    }
    QWidget other;
    other.resize(100, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    notifier->OnIncoming({{"hana", "unseen"}});
    QCOMPARE(notifier->UnreadCount(), 1);
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("ZORVA (1)"));
}

// The board with a new record comes first; the window's thread marks the record after it.
void UnreadTest::markFollowsTheBoardWithTheRecord() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    WatchedFrame w(folder);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    w.f.frame->m_pBoardView->SetBoardWaitLimit(std::chrono::seconds(20));  // a slow machine
    QStringList order;
    connect(w.f.frame->m_pBoardView, &CQuorlDeckView::boardShown,
            [&] { order << QStringLiteral("shown"); });
    connect(w.f.frame.get(), &QWidget::windowTitleChanged,
            [&](const QString& title) { order << title; });
    for (int i = 1; i <= 3; ++i) {
        order.clear();
        folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "new " + std::to_string(i)));
        const QString title = QStringLiteral("ZORVA (%1)").arg(i);
        QVERIFY(w.TitleBecomes(title));
        QCOMPARE(order, (QStringList{QStringLiteral("shown"), title}));
    }
}

ZORVA_GUI_TEST_MAIN(UnreadTest)
#include "unread_test.moc"
