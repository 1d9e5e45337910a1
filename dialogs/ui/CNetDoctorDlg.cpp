/*
 * Runs a set of checks on a worker thread, shows each finding as it comes and ends with a summary.
 * Start launches a run; the worker only posts queued calls, so the widgets, m_findings and
 * m_bRunning are used on the window's thread alone. StopWorker has to come before the thread or
 * its stop signal is replaced or destroyed.
 */
#include "dialogs/ui/CNetDoctorDlg.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/ui/QtText.h"
#include "net/StopSignal.h"
#include "res/StringTable.h"

namespace zorva {

CNetDoctorDlg::CNetDoctorDlg(QWidget* parent, Checks checks)
    : QDialog(parent), m_checks(std::move(checks)) {
    // A caller may pass its own checks; without them RunDoctor does the work, called on the worker
    // thread.
    if (!m_checks) {
        m_checks = [](const StopSignal& stop,
                      const std::function<void(const DoctorFinding&)>& found) {
            DoctorOptions options;
            options.stop = &stop;
            RunDoctor(options, found);
        };
    }
    setWindowTitle(Translated(textcontext::kNetDoctor, res::kDoctorTitle));
    auto* layout = new QVBoxLayout(this);
    m_pStatus = new QLabel(this);
    m_pStatus->setObjectName(QStringLiteral("doctorStatus"));
    layout->addWidget(m_pStatus);
    m_pText = new QPlainTextEdit(this);
    m_pText->setObjectName(QStringLiteral("doctorFindings"));
    m_pText->setReadOnly(true);
    m_pText->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_pText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(m_pText, 1);
    auto* buttons = new QDialogButtonBox(this);
    m_pRerun = buttons->addButton(Translated(textcontext::kNetDoctor, res::kDoctorRerun),
                                  QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(Translated(textcontext::kNetDoctor, res::kDoctorClose),
                                            QDialogButtonBox::RejectRole);
    close->setDefault(true);
    connect(m_pRerun, &QPushButton::clicked, this, &CNetDoctorDlg::Rerun);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    resize(860, 460);
    // Has to come last, since Start uses the status label, the text box and the rerun button.
    Start();
}

// Joins while the members still exist: the worker uses this and the stop signal, and destroying a
// joinable std::thread ends the program.
CNetDoctorDlg::~CNetDoctorDlg() {
    StopWorker();
}

// Raising the signal only asks; the join then blocks until the checks return. Before the first run
// there is neither signal nor thread, and nothing happens.
void CNetDoctorDlg::StopWorker() {
    if (m_pStop) {
        m_pStop->Raise();
    }
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void CNetDoctorDlg::Rerun() {
    if (!m_bRunning) {
        Start();
    }
}

void CNetDoctorDlg::Start() {
    StopWorker();  // the last run has ended; its thread is still to be joined
    m_findings.clear();
    m_pText->clear();
    m_pStatus->setText(Translated(textcontext::kNetDoctor, res::kDoctorRunning));
    m_pRerun->setEnabled(false);
    m_bRunning = true;
    // StopWorker has raised the old signal, so each run needs a fresh one. Replacing it is
    // possible only after the join, because the worker holds a plain pointer to it.
    m_pStop = std::make_unique<StopSignal>();
    const StopSignal* stop = m_pStop.get();
    // Findings and the end travel to the window's thread as queued calls; they are dropped
    // with the dialog if it is gone by then (its destructor waits for this thread).
    m_worker = std::thread([this, stop, checks = m_checks] {
        checks(*stop, [this](const DoctorFinding& finding) {
            // The finding is captured by value, since the reference need not outlive the callback
            // while the queued call runs later.
            QMetaObject::invokeMethod(
                this, [this, finding] { OnFinding(finding); }, Qt::QueuedConnection);
        });
        // Posted after the checks return, so it is delivered behind their findings and OnDone sees
        // the complete list.
        QMetaObject::invokeMethod(
            this, [this] { OnDone(); }, Qt::QueuedConnection);
    });
}

void CNetDoctorDlg::OnFinding(const DoctorFinding& finding) {
    m_findings.push_back(finding);
    m_pText->appendPlainText(ToQt(FormatFinding(finding)));
}

void CNetDoctorDlg::OnDone() {
    m_bRunning = false;
    m_pRerun->setEnabled(true);
    // Only findings of level Problem count for the status line; the others appear in the text but
    // leave it at no problem.
    const auto problems = std::count_if(m_findings.begin(), m_findings.end(), [](const auto& f) {
        return f.level == DoctorFinding::Level::Problem;
    });
    m_pStatus->setText(problems == 0 ? Translated(textcontext::kNetDoctor, res::kDoctorNoProblem)
                                     : Translated(textcontext::kNetDoctor, res::kDoctorProblems,
                                                  static_cast<int>(problems)));
    m_pText->appendPlainText(QString());
    m_pText->appendPlainText(ToQt(DoctorSummary(m_findings)));
}

QString CNetDoctorDlg::ShownText() const {
    return m_pText->toPlainText();
}

QString CNetDoctorDlg::StatusText() const {
    return m_pStatus->text();
}

}  // namespace zorva
