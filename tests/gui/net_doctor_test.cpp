// The network diagnosis dialog: its place in the "ﾍﾙﾌﾟ" menu, the findings as they come
// from a thread of their own, the rerun, and a close while the checks still run.

#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <thread>

#include "GuiTest.h"
#include "dialogs/ui/CNetDoctorDlg.h"
#include "net/StopSignal.h"
#include "res/CommandIds.h"

using namespace zorva;
using namespace zorva::guitest;

namespace {

using Level = DoctorFinding::Level;
using Found = std::function<void(const DoctorFinding&)>;

// Runs CNetDoctorDlg with scripted checks in place of real ones, so a test decides when a run goes
// on. GatedChecks reports one finding, waits for go or for the stop signal, then reports a second,
// which lets a test look at the dialog in mid-run. The checks work on another thread while the
// test polls the dialog with WaitFor, so what both sides touch is atomic.
const DoctorFinding kOk{Level::Ok, "UDP 8888", "free (requests of the circle)", ""};
const DoctorFinding kProblem{Level::Problem, "firewall", "a rule drops incoming UDP 8888",
                             "allow it"};

// Checks that report one finding, wait until they are let go, then report another.
struct GatedChecks {
    std::atomic<bool> go{false};
    std::atomic<int> runs{0};
    std::atomic<bool> offWindowThread{true};
    // Taken where the object is built, so GatedChecks must be created on the window's thread.
    std::thread::id window = std::this_thread::get_id();

    // The returned function keeps a pointer to this object, which must outlive the dialog. The
    // tests declare it first, so it is destroyed last.
    CNetDoctorDlg::Checks Make() {
        return [this](const StopSignal& stop, const Found& found) {
            ++runs;
            // Combined with the old value, so one run on the window's thread leaves it false for
            // good.
            offWindowThread = offWindowThread && std::this_thread::get_id() != window;
            found(kOk);
            // Watching the stop signal too lets a dialog close while go is still false, as when a
            // test fails halfway.
            while (!go && !stop.IsRaised()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            found(kProblem);
        };
    }
};

}  // namespace

class NetDoctorTest : public QObject {
    Q_OBJECT
  private slots:
    void findingsComeWhileTheWindowGoesOn();
    void rerunStartsTheChecksAgain();
    void closingWhileTheChecksRunStopsThem();
    void lastItemOfTheHelpMenuOpensIt();
};

void NetDoctorTest::findingsComeWhileTheWindowGoesOn() {
    GatedChecks checks;
    CNetDoctorDlg dialog(nullptr, checks.Make());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The first finding shows while the checks still run; the window's thread is free.
    QVERIFY(WaitFor([&] { return dialog.Findings().size() == 1; }));
    QVERIFY(dialog.IsRunning());
    QCOMPARE(dialog.StatusText(), QStringLiteral("診断しています..."));
    QVERIFY(!dialog.RerunButton()->isEnabled());
    QCOMPARE(dialog.ShownText(), QString::fromStdString(FormatFinding(kOk)));
    QVERIFY(checks.offWindowThread);

    checks.go = true;
    QVERIFY(WaitFor([&] { return !dialog.IsRunning(); }));
    // Two findings but one problem: kOk isn't counted.
    QCOMPARE(dialog.StatusText(), QStringLiteral("1 件の問題が見つかりました。"));
    QVERIFY(dialog.RerunButton()->isEnabled());
    QCOMPARE(dialog.ShownText(),
             QString::fromStdString(FormatFinding(kOk) + "\n" + FormatFinding(kProblem) +
                                    "\n\n1 problem found"));
}

void NetDoctorTest::rerunStartsTheChecksAgain() {
    GatedChecks checks;
    // Open from the start, so the first run goes straight through. It begins with the dialog's
    // construction; no show is needed.
    checks.go = true;
    CNetDoctorDlg dialog(nullptr, checks.Make());
    QVERIFY(WaitFor([&] { return !dialog.IsRunning(); }));
    const QString first = dialog.ShownText();
    // Closed again before the click, or the second run could be over before IsRunning is checked.
    checks.go = false;
    QTest::mouseClick(dialog.RerunButton(), Qt::LeftButton);
    QVERIFY(dialog.IsRunning());
    // The first run left two findings, so a size of 1 means the list was cleared and the new run
    // has reported once.
    QVERIFY(WaitFor([&] { return checks.runs == 2 && dialog.Findings().size() == 1; }));
    // The last run's findings are gone, not added to.
    QCOMPARE(dialog.ShownText(), QString::fromStdString(FormatFinding(kOk)));
    dialog.Rerun();  // ignored while running
    checks.go = true;
    QVERIFY(WaitFor([&] { return !dialog.IsRunning(); }));
    // A third run would have raised this, so the call made in mid-run started nothing.
    QCOMPARE(checks.runs.load(), 2);
    QCOMPARE(dialog.ShownText(), first);
}

void NetDoctorTest::closingWhileTheChecksRunStopsThem() {
    std::atomic<bool> ended{false};
    QElapsedTimer clock;
    {
        CNetDoctorDlg dialog(nullptr, [&](const StopSignal& stop, const Found& found) {
            found(kOk);
            // A limit for the case that no stop comes. It lies far above the 5 seconds allowed
            // below, so a close that waited it out would be noticed.
            const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
            while (!stop.IsRaised() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            ended = true;
        });
        QVERIFY(WaitFor([&] { return dialog.Findings().size() == 1; }));
        // Started last in the block, so it times little more than the dialog's destructor.
        clock.start();
    }
    // Already true once the block is left, so the destructor waits for the checks to end. It has
    // to, as they use this test's locals by reference.
    QVERIFY(ended);
    QVERIFY2(clock.elapsed() < 5000, "the close waited for the whole check");
    QTest::qWait(50);  // the queued end of the run finds no dialog, and nothing happens
}

void NetDoctorTest::lastItemOfTheHelpMenuOpensIt() {
    DataFolder folder;
    FrameFixture f(folder);
    const QList<QAction*> popups = f.frame->menuBar()->actions();
    QCOMPARE(popups.last()->text(), QStringLiteral("ﾍﾙﾌﾟ（&H）"));
    const QList<QAction*> items = popups.last()->menu()->actions();
    QCOMPARE(items.last()->text(), QStringLiteral("ﾈｯﾄﾜｰｸの診断（&D）..."));
    // The menu must hold the very action kept under the command's id, not a second one with the
    // same text.
    QCOMPARE(items.last(), f.frame->Action(res::kMenuNetDoctor));

    GatedChecks checks;
    checks.go = true;
    // Put in place before the item is triggered, so the dialog opens with these checks. With go
    // already set, the run needs no help.
    f.frame->SetDoctorChecks(checks.Make());
    QString shown;
    OnNextModal([&shown](QWidget* modal) {
        auto* dialog = qobject_cast<CNetDoctorDlg*>(modal);
        QVERIFY(dialog != nullptr);
        QVERIFY(WaitFor([dialog] { return !dialog->IsRunning(); }));
        // Copied out while the dialog still exists, to be compared after trigger returns.
        shown = dialog->ShownText();
        dialog->reject();
    });
    items.last()->trigger();
    QVERIFY(shown.contains(QStringLiteral("PROBLEM firewall: a rule drops incoming UDP 8888")));
    QCOMPARE(checks.runs.load(), 1);
}

ZORVA_GUI_TEST_MAIN(NetDoctorTest)
#include "net_doctor_test.moc"
