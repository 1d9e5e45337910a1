#pragma once

// SIGINT and SIGTERM close the main window in order (settings written, node shut down),
// as choosing "閉じる" would.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWidget>

namespace zorva {

class SignalClose : public QObject {
    Q_OBJECT
  public:
    explicit SignalClose(QWidget* window, QObject* parent = nullptr);
    ~SignalClose() override;

  private:
    QPointer<QWidget> window_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zorva
