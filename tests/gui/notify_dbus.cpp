// Desktop notifications over D-Bus: a private session bus started here, a small fake
// notification service on it, and a main window whose log gains messages. The service
// must receive the sender and the first line of the text as plain text, and its
// "default" action must bring the window back with the board.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QStandardPaths>

#include "GuiTest.h"
#include "PrivateSessionBus.h"
#include "frame/ui/UnreadNotifier.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

const char* const kStamp = "2026/12/20 06:00:00";
const QString kServiceConnection = QStringLiteral("fake-notification-service");

struct Received {
    QString app;
    uint replaces;
    QString summary;
    QString body;
    QStringList actions;
};

// org.freedesktop.Notifications as far as the window uses it.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    std::vector<Received> received;

  public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& app, uint replaces, const QString& /*icon*/, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& /*hints*/,
                int /*timeout*/) {
        received.push_back({app, replaces, summary, body, actions});
        return replaces != 0 ? replaces : 40 + static_cast<uint>(received.size());
    }
    void CloseNotification(uint) {}
};

void EmitActionInvoked(uint id, const QString& action) {
    QDBusMessage signal = QDBusMessage::createSignal(
        UnreadNotifier::kPath, UnreadNotifier::kService, QStringLiteral("ActionInvoked"));
    signal << id << action;
    QDBusConnection(kServiceConnection).send(signal);
}

struct NotifyingFrame {
    explicit NotifyingFrame(const DataFolder& folder, FakeNotificationService& service)
        : f(folder), service_(service) {
        f.frame->Notifier()->SetInFrontCheck([] { return false; });
        f.frame->InitialUpdateFrame();
    }
    bool WaitReceived(std::size_t count) {
        return WaitFor([&] { return service_.received.size() >= count; });
    }
    FrameFixture f;
    FakeNotificationService& service_;
};

}  // namespace

class NotifyDbusTest : public QObject {
    Q_OBJECT
  public:
    FakeNotificationService service;

  private slots:
    void initTestCase();
    void init();
    void senderAndFirstLineAsPlainText();
    void markupReadingServiceGetsEscapedText();
    void defaultActionBringsTheWindowBack();
    void switchedOffSendsNothing();
    void serviceStartedLaterIsUsed();
    void busThatDoesNotAnswerDoesNotHoldTheWindow();
};

void NotifyDbusTest::initTestCase() {
    QDBusConnection bus = QDBusConnection::connectToBus(
        qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"), kServiceConnection);
    QVERIFY(bus.isConnected());
    QVERIFY(bus.registerObject(UnreadNotifier::kPath, &service, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(UnreadNotifier::kService));
}

void NotifyDbusTest::init() {
    QDBusConnection(kServiceConnection).registerService(UnreadNotifier::kService);
    service.received.clear();
    service.capabilities = {QStringLiteral("body"), QStringLiteral("actions")};
}

void NotifyDbusTest::senderAndFirstLineAsPlainText() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    NotifyingFrame w(folder, service);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "jiro", "taro", "own copy") +
                                     DiskRecord(kStamp, "", "花子",
                                                "<b>こんにちは</b> &lt;x&gt; &amp; y<BR>second"));
    QVERIFY(w.WaitReceived(1));
    QTest::qWait(300);
    QCOMPARE(service.received.size(), std::size_t{1});
    const Received& got = service.received[0];
    QCOMPARE(got.app, QStringLiteral("ZORVA"));
    QCOMPARE(got.summary, QStringLiteral("花子"));
    QCOMPARE(got.body, QStringLiteral("こんにちは <x> & y"));
    QVERIFY(got.actions.contains(QStringLiteral("default")));
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA (1)"));

    // The next one replaces the shown notification.
    folder.Append("message.txt", DiskRecord(kStamp, "", "jiro", "next"));
    QVERIFY(w.WaitReceived(2));
    QCOMPARE(service.received[1].body, QStringLiteral("next"));
    QCOMPARE(service.received[1].replaces, uint{41});
}

void NotifyDbusTest::markupReadingServiceGetsEscapedText() {
    service.capabilities << QStringLiteral("body-markup");
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    NotifyingFrame w(folder, service);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "a &lt;i&gt;b&lt;/i&gt; &amp; c"));
    QVERIFY(w.WaitReceived(1));
    // Shown by such a service as the typed text "a <i>b</i> & c", not in italics.
    QCOMPARE(service.received[0].body, QStringLiteral("a &lt;i&gt;b&lt;/i&gt; &amp; c"));
}

void NotifyDbusTest::defaultActionBringsTheWindowBack() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "the board"));
    NotifyingFrame w(folder, service);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("the board")));
    w.f.frame->m_pBoardView->Navigate2(QStringLiteral("about:blank"));
    w.f.frame->showMinimized();
    QVERIFY(WaitFor([&] { return w.f.frame->isMinimized(); }));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "come back"));
    QVERIFY(w.WaitReceived(1));
    QTest::qWait(200);  // the id of the notification arrives with the answer
    // Another program's notification is not ours.
    EmitActionInvoked(999, QStringLiteral("default"));
    QTest::qWait(300);
    QVERIFY(w.f.frame->isMinimized());
    QCOMPARE(w.f.frame->Notifier()->UnreadCount(), 1);

    EmitActionInvoked(41, QStringLiteral("default"));
    QVERIFY(WaitFor([&] { return !w.f.frame->isMinimized(); }));
    QCOMPARE(w.f.frame->Notifier()->UnreadCount(), 0);
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA"));
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("come back")));
}

void NotifyDbusTest::switchedOffSendsNothing() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    NotifyingFrame w(folder, service);
    w.f.frame->Notifier()->SetNotifyEnabled(false);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "quiet"));
    QVERIFY(WaitFor([&] { return w.f.frame->windowTitle() == QStringLiteral("ZORVA (1)"); }));
    QTest::qWait(300);
    QVERIFY(service.received.empty());
}

void NotifyDbusTest::serviceStartedLaterIsUsed() {
    QDBusConnection serviceBus(kServiceConnection);
    QVERIFY(serviceBus.unregisterService(UnreadNotifier::kService));
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    NotifyingFrame w(folder, service);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "nobody listens"));
    QVERIFY(WaitFor([&] { return w.f.frame->windowTitle() == QStringLiteral("ZORVA (1)"); }));
    QTest::qWait(300);
    QVERIFY(service.received.empty());

    // A notification daemon that starts while the window runs gets the next message.
    QVERIFY(serviceBus.registerService(UnreadNotifier::kService));
    QTest::qWait(200);  // the bus tells the window of it
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "now heard"));
    QVERIFY(w.WaitReceived(1));
    QCOMPARE(service.received[0].body, QStringLiteral("now heard"));

    // And one that stops takes nothing more.
    QVERIFY(serviceBus.unregisterService(UnreadNotifier::kService));
    QTest::qWait(200);
    folder.Append("message.txt", DiskRecord(kStamp, "", "hana", "gone again"));
    QVERIFY(WaitFor([&] { return w.f.frame->windowTitle() == QStringLiteral("ZORVA (3)"); }));
    QTest::qWait(300);
    QCOMPARE(service.received.size(), std::size_t{1});
}

void NotifyDbusTest::busThatDoesNotAnswerDoesNotHoldTheWindow() {
    const pid_t bus = PrivateSessionBusPid();
    QVERIFY(bus > 0);
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    NotifyingFrame w(folder, service);
    QVERIFY(PageShows(w.f.frame->m_pBoardView, QStringLiteral("start")));
    // The bus stops answering (a desktop's bus under load, or hung): a message must not
    // wait for it on the window's thread, where D-Bus would give up only after 25 s.
    QVERIFY(kill(bus, SIGSTOP) == 0);
    QElapsedTimer taken;
    taken.start();
    w.f.frame->Notifier()->OnIncoming({{"hana", "while the bus sleeps"}});
    const qint64 ms = taken.elapsed();
    QVERIFY(kill(bus, SIGCONT) == 0);
    QVERIFY2(ms < 5000, qPrintable(QStringLiteral("the window waited %1 ms").arg(ms)));
    QCOMPARE(w.f.frame->windowTitle(), QStringLiteral("ZORVA (1)"));
    // Once the bus answers, the message is announced all the same.
    QVERIFY(w.WaitReceived(1));
    QCOMPARE(service.received[0].body, QStringLiteral("while the bus sleeps"));
}

// A private session bus for the test's lifetime: the machine's own bus and its
// notification service are never touched.
int main(int argc, char** argv) {
    return RunOnPrivateSessionBus([&] {
        PrepareWebEngineEnvironment();
        QApplication app(argc, argv);
        InstallFontSubstitutes();
        MessageBoxBridge::Install();
        NotifyDbusTest test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "notify_dbus.moc"
