#pragma once

// The network diagnosis ("ﾍﾙﾌﾟ" menu): the findings of `zorva doctor`, worked out on a
// thread of their own while the window goes on, shown line by line as they come.

#include <QDialog>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "net/NetDoctor.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zorva {

class StopSignal;

class CNetDoctorDlg : public QDialog {
    Q_OBJECT
  public:
    // Runs the checks on a worker thread, handing each finding to the callback; it ends
    // early when the stop signal is raised.
    using Checks = std::function<void(const StopSignal& stop,
                                      const std::function<void(const DoctorFinding&)>& found)>;

    // `checks`: RunDoctor unless given (tests give their own).
    explicit CNetDoctorDlg(QWidget* parent = nullptr, Checks checks = {});
    ~CNetDoctorDlg() override;  // stops the checks and waits for them

    // Starts the checks again (the rerun button); ignored while they run.
    void Rerun();
    bool IsRunning() const { return m_bRunning; }
    const std::vector<DoctorFinding>& Findings() const { return m_findings; }
    QString ShownText() const;
    QString StatusText() const;
    QPushButton* RerunButton() const { return m_pRerun; }

  private:
    void Start();
    void OnFinding(const DoctorFinding& finding);
    void OnDone();
    void StopWorker();

    Checks m_checks;
    QLabel* m_pStatus = nullptr;
    QPlainTextEdit* m_pText = nullptr;
    QPushButton* m_pRerun = nullptr;
    std::vector<DoctorFinding> m_findings;
    std::unique_ptr<StopSignal> m_pStop;
    std::thread m_worker;
    bool m_bRunning = false;
};

}  // namespace zorva
