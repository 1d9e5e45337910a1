#pragma once

// The status bar's CAP, NUM and SCRL panes: each shows its text while its lock key is on.
// The state comes from the X server's keyboard extension; where the display server does
// not tell it, the panes stay empty.

#include <QLabel>
#include <QObject>
#include <QTimer>

namespace zorva {

struct LockKeyState {
    bool caps = false;
    bool num = false;
    bool scroll = false;
};

class LockKeyIndicators : public QObject {
    Q_OBJECT
  public:
    LockKeyIndicators(QLabel* caps, QLabel* num, QLabel* scroll, QObject* parent = nullptr);
    static bool Supported();
    static LockKeyState Query();
    void Show(const LockKeyState& state);

  private:
    QLabel* caps_;
    QLabel* num_;
    QLabel* scroll_;
    QTimer timer_;
};

}  // namespace zorva
