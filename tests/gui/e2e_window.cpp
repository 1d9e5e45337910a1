// The window on a real segment, run by run_e2e.sh inside its own network namespace, with a
// window-free node in another: a message typed and sent in the window reaches the other's
// log, and a message the other sends shows on the window's board. The window's folder is
// named with a blank, "%" and Japanese letters; its board still shows, without scripts,
// and takes new messages in place.
//
// Environment (set by run_e2e.sh): ZORVA_E2E_DIR (this host's folder, also the current
// directory), ZORVA_E2E_PEER_NS, ZORVA_E2E_PEER_DIR, ZORVA_E2E_PEER_ADDR, ZORVA_E2E_OWN_ADDR,
// ZORVA_BIN.

#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QWebEngineSettings>

#include "GuiTest.h"
#include "app/FileUrl.h"
#include "app/ProfileFile.h"
#include "net/AddressText.h"
#include "panes/ui/CQuorlEdit.h"
#include "panes/ui/CQuorlIpList.h"
#include "ui_QuorlEdit.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

QString Env(const char* name) {
    return qEnvironmentVariable(name);
}

std::string ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

// Runs a command inside the peer's namespace and folder.
int RunInPeer(const QStringList& zorvaArgs, QString* output = nullptr) {
    QProcess process;
    QStringList args = {QStringLiteral("netns"), QStringLiteral("exec"), Env("ZORVA_E2E_PEER_NS"),
                        QStringLiteral("env"),   QStringLiteral("-C"),   Env("ZORVA_E2E_PEER_DIR"),
                        Env("ZORVA_BIN")};
    args += zorvaArgs;
    process.start(QStringLiteral("ip"), args);
    if (!process.waitForFinished(30000)) {
        process.kill();
        return -1;
    }
    if (output != nullptr) {
        *output =
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    }
    return process.exitCode();
}

// Japanese arrives from the input method as committed text.
void TypeFromInputMethod(QWidget* box, const QString& text) {
    QInputMethodEvent event;
    event.setCommitString(text);
    QApplication::sendEvent(box, &event);
}

}  // namespace

class EndToEndTest : public QObject {
    Q_OBJECT
  private slots:
    void initTestCase();
    void messagesBothWays();
    void secondStartEndsSilently();
};

void EndToEndTest::initTestCase() {
    if (Env("ZORVA_E2E_PEER_NS").isEmpty()) {
        QSKIP("run by run_e2e.sh inside its network namespaces");
    }
}

void EndToEndTest::messagesBothWays() {
    const QString dir = Env("ZORVA_E2E_DIR");
    const std::filesystem::path folder = dir.toStdString();
    const std::uint32_t peerAddr = DottedToAddr(Env("ZORVA_E2E_PEER_ADDR").toStdString());
    InitSettingsPath(folder);
    QVERIFY(!WriteSettingString("username", "taro"));

    auto doc = std::make_unique<CQuorlDeckDoc>(NodeOptionsFromEnvironment(folder));
    doc->BringUp();
    auto frame = std::make_unique<CMainFrame>(doc.get(), QSize(900, 600));
    frame->show();
    QVERIFY(QTest::qWaitForWindowExposed(frame.get()));
    frame->InitialUpdateFrame();

    // Both participants listed, by the watcher's reload of the master's list.
    CQuorlIpList* list = frame->m_pIpList;
    QVERIFY2(WaitFor([&] { return list->count() == 2; }, 30000),
             qPrintable(QString::number(list->count())));
    list->SetTicked(peerAddr, true);

    // The board is on screen at its own address, without scripts.
    CQuorlDeckView* view = frame->m_pBoardView;
    const std::string board = FileUrlOf(folder / "ViewFile.html");
    QVERIFY2(WaitFor([&] { return view->m_strUrl.starts_with(board); }, 20000),
             view->m_strUrl.c_str());
    QVERIFY(view->IsBoardPage(view->url()));
    QVERIFY(!view->page()->settings()->testAttribute(QWebEngineSettings::JavascriptEnabled));
    QVERIFY(WaitFor([&] { return !PageText(view).isEmpty(); }));
    int loads = 0;
    connect(view->page(), &QWebEnginePage::loadStarted, [&] { ++loads; });

    // Typed and sent from the window.
    QPlainTextEdit* message = frame->m_pEdit->Form().messageBox;
    message->setFocus();
    TypeFromInputMethod(message, QStringLiteral("窓から"));
    QTest::keyClicks(message, QStringLiteral(" e2e <&>"));
    QTest::keyClick(message, Qt::Key_Return);
    TypeFromInputMethod(message, QStringLiteral("二行目"));
    QTest::mouseClick(frame->m_pEdit->Form().sendButton, Qt::LeftButton);
    const std::string body = "窓から e2e &lt;&amp;&gt;<BR>二行目<BR>\r\n";
    const QString peerLog = Env("ZORVA_E2E_PEER_DIR") + QStringLiteral("/message.txt");
    QVERIFY2(WaitFor([&] { return ReadAll(peerLog).find(body) != std::string::npos; }, 20000),
             ReadAll(peerLog).c_str());
    QVERIFY(ReadAll(peerLog).find("\r\n\r\ntaro\r\n" + body) != std::string::npos);
    // The own copy names the recipient and shows on the board.
    QVERIFY(WaitFor([&] {
        return ReadAll(dir + "/message.txt").find("\r\n hanako \r\ntaro\r\n" + body) !=
               std::string::npos;
    }));
    QVERIFY(PageShows(frame->m_pBoardView, QStringLiteral("[ hanako ]")));

    // Sent by the other; the board shows it by itself.
    QString output;
    QCOMPARE(RunInPeer({QStringLiteral("send"), QStringLiteral("--to"), Env("ZORVA_E2E_OWN_ADDR"),
                        QStringLiteral("返事です e2e")},
                       &output),
             0);
    QVERIFY2(PageShows(frame->m_pBoardView, QStringLiteral("返事です e2e"), 20000),
             qPrintable(PageText(frame->m_pBoardView)));
    // Both new messages came into the board on screen, not by new loads.
    QCOMPARE(loads, 0);
    QVERIFY(view->IsBoardPage(view->url()));
    QVERIFY(view->m_strUrl.starts_with(board + "#"));

    QVERIFY(CloseFrame(frame.get()));
    frame.reset();
    doc.reset();
    const std::string ini = ReadAll(dir + "/Zorva.ini");
    QCOMPARE(FindProfileValue(ini, "Zorva", "username").value_or("?"), std::string("taro"));
    QCOMPARE(FindProfileValue(ini, "Zorva", "view").value_or("?"), std::string("10"));
    QCOMPARE(FindProfileValue(ini, "Zorva", "autoview").value_or("?"), std::string("1"));
    QCOMPARE(FindProfileValue(ini, "Zorva", "viewip").value_or("?"), std::string("0"));
}

void EndToEndTest::secondStartEndsSilently() {
    // This process holds the guard, as a running window does.
    QVERIFY(CQuorlDeckApp::TakeSingleInstanceGuard());
    for (const QStringList& args : {QStringList{}, QStringList{QStringLiteral("--headless")}}) {
        QProcess second;
        second.setWorkingDirectory(Env("ZORVA_E2E_DIR"));
        QElapsedTimer clock;
        clock.start();
        second.start(Env("ZORVA_BIN"), args);
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(second.readAllStandardOutput(), QByteArray());
        QCOMPARE(second.readAllStandardError(), QByteArray());
        QVERIFY(clock.elapsed() < 5000);
    }
}

ZORVA_GUI_TEST_MAIN(EndToEndTest)
#include "e2e_window.moc"
