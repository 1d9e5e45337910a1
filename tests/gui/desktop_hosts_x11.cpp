// The window against a real notification daemon and a real system tray from Debian, under
// Xvfb: dunst on a private session bus of the test's own, and trayer, the XEmbed tray.
// A message that arrives while the window is not active shows as dunst's notification
// with the sender as summary and the first line as body, and the notification's action
// brings the window to the front; the tray icon sits in trayer's window tree, and the
// unread mark changes its pixels until the window is activated.
//
// Run under xvfb-run (CTest does); skipped when one of the programs is missing. With
// ZORVA_DESKTOP_SHOTS=FOLDER it saves what the screen showed into FOLDER.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSystemTrayIcon>

#include "GuiTest.h"
#include "PrivateSessionBus.h"
#include "frame/ui/UnreadNotifier.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

const char* const kStamp = "2026/12/20 06:00:00";
const QStringList kPrograms = {QStringLiteral("dbus-daemon"), QStringLiteral("dunst"),
                               QStringLiteral("dunstctl"),    QStringLiteral("trayer"),
                               QStringLiteral("xwininfo"),    QStringLiteral("import")};

// Runs a program to its end and gives its standard output.
QString Output(const QString& program, const QStringList& args, int* exitCode = nullptr) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
    if (exitCode != nullptr) {
        *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

int DisplayedNotifications() {
    const QString out =
        Output(QStringLiteral("dunstctl"), {QStringLiteral("count"), QStringLiteral("displayed")});
    bool ok = false;
    const int n = out.trimmed().toInt(&ok);
    return ok ? n : -1;
}

// The newest notification in dunst's history: its summary and body.
std::pair<QString, QString> NewestInHistory() {
    const QJsonObject history =
        QJsonDocument::fromJson(
            Output(QStringLiteral("dunstctl"), {QStringLiteral("history")}).toUtf8())
            .object();
    const QJsonArray entries = history.value(QStringLiteral("data")).toArray().at(0).toArray();
    if (entries.isEmpty()) {
        return {};
    }
    const QJsonObject newest = entries.at(0).toObject();
    const auto field = [&](const char* name) {
        return newest.value(QLatin1String(name))
            .toObject()
            .value(QStringLiteral("data"))
            .toString();
    };
    return {field("summary"), field("body")};
}

// The X windows below `parent` (xwininfo -children), as ids.
QStringList ChildWindows(const QString& parent) {
    QStringList ids;
    const QString out = Output(QStringLiteral("xwininfo"),
                               {QStringLiteral("-children"), QStringLiteral("-id"), parent});
    static const QRegularExpression child(QStringLiteral("^\\s+(0x[0-9a-f]+) "),
                                          QRegularExpression::MultilineOption);
    for (auto it = child.globalMatch(out); it.hasNext();) {
        ids << it.next().captured(1);
    }
    return ids;
}

// Every window of the tree below `top`, depth first.
QStringList WindowTree(const QString& top) {
    QStringList all;
    for (const QString& id : ChildWindows(top)) {
        all << id << WindowTree(id);
    }
    return all;
}

// The top-level windows of trayer (its panel among them), found by their WM_CLASS.
QStringList TrayerWindows() {
    QStringList ids;
    const QString out =
        Output(QStringLiteral("xwininfo"), {QStringLiteral("-root"), QStringLiteral("-tree")});
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        if (line.contains(QStringLiteral("\"trayer\""))) {
            ids << line.trimmed().section(QLatin1Char(' '), 0, 0);
        }
    }
    return ids;
}

// The pixels of one X window as the X server has them.
QImage WindowPixels(const QString& id) {
    QProcess p;
    p.start(QStringLiteral("import"), {QStringLiteral("-window"), id, QStringLiteral("png:-")});
    if (!p.waitForFinished(10000)) {
        p.kill();
        return {};
    }
    return QImage::fromData(p.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

int DifferentPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return a.width() * a.height();
    }
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
        }
    }
    return n;
}

// Pixels of the program icon's blue.
int BluishPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            n += c.blue() > 150 && c.red() < 110 ? 1 : 0;
        }
    }
    return n;
}

int ReddishPixels(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c(image.pixel(x, y));
            n += c.red() > 180 && c.green() < 90 && c.blue() < 90 ? 1 : 0;
        }
    }
    return n;
}

void SaveScreen(const char* name) {
    const QString folder = qEnvironmentVariable("ZORVA_DESKTOP_SHOTS");
    if (!folder.isEmpty()) {
        QDir().mkpath(folder);
        Output(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                          QDir(folder).filePath(QString::fromUtf8(name))});
    }
}

// Another top-level window takes the focus, so the frame is not the active window.
bool MakeAnotherWindowActive(QWidget* other) {
    other->resize(200, 120);
    other->move(500, 400);
    other->show();
    other->activateWindow();
    return QTest::qWaitForWindowActive(other);
}

}  // namespace

class DesktopHostsTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void cleanupTestCase();
    void notificationShowsSenderAndFirstLineAndItsActionBringsTheWindowBack();
    void trayIconIsEmbeddedAndTheUnreadMarkChangesIt();

  private:
    QTemporaryDir m_dir;
    QProcess m_dunst;
    QProcess m_trayer;
};

void DesktopHostsTest::initTestCase() {
    // dunst with a configuration of its own: notifications stay until acted on.
    QFile config(m_dir.filePath(QStringLiteral("dunstrc")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        "[global]\n    font = Noto Sans CJK JP 11\n"
        "    width = 360\n    offset = 20x50\n    origin = top-right\n"
        "    frame_width = 2\n    frame_color = \"#2060c0\"\n"
        "[urgency_low]\n    timeout = 0\n[urgency_normal]\n    timeout = 0\n"
        "[urgency_critical]\n    timeout = 0\n");
    config.close();
    m_dunst.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_dunst.start(QStringLiteral("dunst"), {QStringLiteral("-config"), config.fileName()});
    QVERIFY(m_dunst.waitForStarted());
    QVERIFY2(WaitFor([] {
                 return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                     UnreadNotifier::kService);
             }),
             "dunst did not take the notification service");

    m_trayer.start(QStringLiteral("trayer"),
                   {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                    QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("pixel"),
                    QStringLiteral("--width"), QStringLiteral("96"), QStringLiteral("--height"),
                    QStringLiteral("32"), QStringLiteral("--tint"), QStringLiteral("0x404040"),
                    QStringLiteral("--transparent"), QStringLiteral("true"),
                    QStringLiteral("--alpha"), QStringLiteral("0")});
    QVERIFY(m_trayer.waitForStarted());
    QVERIFY2(WaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }),
             "trayer did not take the system tray");
}

void DesktopHostsTest::cleanupTestCase() {
    for (QProcess* p : {&m_trayer, &m_dunst}) {
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished();
        }
    }
}

void DesktopHostsTest::notificationShowsSenderAndFirstLineAndItsActionBringsTheWindowBack() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    FrameFixture f(folder);
    f.frame->InitialUpdateFrame();
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("start")));
    QWidget other;
    QVERIFY(MakeAnotherWindowActive(&other));
    QVERIFY(!f.frame->isActiveWindow());

    folder.Append("message.txt",
                  DiskRecord(kStamp, "", "花子", "こんにちは、見えますか<BR>二行目は出ない"));
    QVERIFY2(WaitFor([] { return DisplayedNotifications() == 1; }),
             qPrintable(QString::number(DisplayedNotifications())));
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("ZORVA (1)"));
    QTest::qWait(300);  // dunst draws its window
    SaveScreen("notification.png");

    // What a click on the notification does: dunst's default action.
    Output(QStringLiteral("dunstctl"), {QStringLiteral("action"), QStringLiteral("0")});
    QVERIFY2(WaitFor([&] { return f.frame->isActiveWindow(); }), "the window did not come back");
    QCOMPARE(f.frame->Notifier()->UnreadCount(), 0);
    QCOMPARE(f.frame->windowTitle(), QStringLiteral("ZORVA"));
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("見えますか")));

    // dunst keeps what it showed in its history once the notification is closed.
    Output(QStringLiteral("dunstctl"), {QStringLiteral("close-all")});
    QVERIFY(WaitFor([] { return DisplayedNotifications() == 0; }));
    const auto [summary, body] = NewestInHistory();
    QCOMPARE(summary, QStringLiteral("花子"));
    QCOMPARE(body, QStringLiteral("こんにちは、見えますか"));
}

void DesktopHostsTest::trayIconIsEmbeddedAndTheUnreadMarkChangesIt() {
    DataFolder folder;
    folder.Write("message.txt", DiskRecord(kStamp, "", "hana", "start"));
    FrameFixture f(folder);
    f.frame->Notifier()->SetNotifyEnabled(false);  // the icon alone
    f.frame->InitialUpdateFrame();
    QVERIFY(PageShows(f.frame->m_pBoardView, QStringLiteral("start")));
    QVERIFY(f.frame->Notifier()->TrayIcon() != nullptr);

    // The icon's window is embedded in trayer's: the only window of trayer's tree that
    // belongs to this process's display connection is ours, and it has the icon's size.
    const QStringList trayer = TrayerWindows();
    QVERIFY2(!trayer.isEmpty(), "no trayer window");
    QString icon;
    QVERIFY2(WaitFor(
                 [&] {
                     QStringList tree;
                     for (const QString& top : trayer) {
                         tree << WindowTree(top);
                     }
                     for (const QString& id : tree) {
                         const QString info =
                             Output(QStringLiteral("xprop"),
                                    {QStringLiteral("-id"), id, QStringLiteral("_XEMBED_INFO")});
                         if (info.contains(QStringLiteral("_XEMBED_INFO(_XEMBED_INFO)"))) {
                             icon = id;
                             return true;
                         }
                     }
                     return false;
                 },
                 10000),
             qPrintable(Output(QStringLiteral("xwininfo"),
                               {QStringLiteral("-root"), QStringLiteral("-tree")})));
    // The icon as trayer shows it, once painted and steady.
    QImage plain;
    QVERIFY2(WaitFor([&] {
                 const QImage before = WindowPixels(icon);
                 QTest::qWait(100);
                 plain = WindowPixels(icon);
                 return !plain.isNull() && DifferentPixels(before, plain) == 0 &&
                        BluishPixels(plain) > plain.width() * plain.height() / 4;
             }),
             "the tray icon was not painted");
    QVERIFY(plain.width() >= 16 && plain.height() >= 16);

    QWidget other;
    QVERIFY(MakeAnotherWindowActive(&other));
    folder.Append("message.txt", DiskRecord(kStamp, "", "jiro", "unread"));
    QVERIFY(WaitFor([&] { return f.frame->windowTitle() == QStringLiteral("ZORVA (1)"); }));
    QImage marked;
    QVERIFY2(WaitFor([&] {
                 marked = WindowPixels(icon);
                 return DifferentPixels(plain, marked) > plain.width() * plain.height() / 20;
             }),
             "the unread mark did not change the icon");
    // The mark is the red dot.
    QVERIFY2(ReddishPixels(marked) > ReddishPixels(plain) + 10,
             qPrintable(QStringLiteral("%1 red pixels before, %2 after")
                            .arg(ReddishPixels(plain))
                            .arg(ReddishPixels(marked))));
    SaveScreen("tray-unread.png");
    if (const QString shots = qEnvironmentVariable("ZORVA_DESKTOP_SHOTS"); !shots.isEmpty()) {
        plain.scaled(plain.size() * 4).save(QDir(shots).filePath(QStringLiteral("tray-icon.png")));
        marked.scaled(marked.size() * 4)
            .save(QDir(shots).filePath(QStringLiteral("tray-icon-unread.png")));
    }

    // Back in front, the mark goes away.
    f.frame->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(f.frame.get()));
    QVERIFY(WaitFor([&] { return DifferentPixels(plain, WindowPixels(icon)) == 0; }));
}

// A private session bus for the test's lifetime, as in notify_dbus.cpp: the machine's own
// bus and its notification service are never touched.
int main(int argc, char** argv) {
    for (const QString& program : kPrograms) {
        if (QStandardPaths::findExecutable(program).isEmpty()) {
            fprintf(stderr, "SKIP: %s not found (scripts/install-deps.sh installs it)\n",
                    qPrintable(program));
            return 77;
        }
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        fprintf(stderr, "SKIP: needs an X server (run under xvfb-run)\n");
        return 77;
    }
    return RunOnPrivateSessionBus([&] {
        PrepareWebEngineEnvironment();
        QApplication app(argc, argv);
        InstallFontSubstitutes();
        MessageBoxBridge::Install();
        DesktopHostsTest test;
        return QTest::qExec(&test, argc, argv);
    });
}

#include "desktop_hosts_x11.moc"
