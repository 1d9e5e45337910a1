#pragma once

// An up-down control bound to the line edit before it: its arrows (and the arrow keys in
// the edit) step the edit's number within a range and write it back as plain digits.
// Bound, it stays in its own place and the edit is cut back to end where it begins.

#include <QLineEdit>
#include <QWidget>

class QToolButton;

namespace zorva {

class CSpinButton : public QWidget {
    Q_OBJECT
  public:
    explicit CSpinButton(QWidget* parent = nullptr);

    void SetBuddy(QLineEdit* buddy);
    void SetRange(int lower, int upper);
    int Lower() const { return lower_; }
    int Upper() const { return upper_; }
    void Step(int delta);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    QLineEdit* buddy_ = nullptr;
    QToolButton* up_;
    QToolButton* down_;
    int lower_ = 0;
    int upper_ = 100;
};

}  // namespace zorva
