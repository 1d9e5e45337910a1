#pragma once

// "分割": moves the splitter bars with the keyboard. Left and Right move the bar between
// the list and the board, Up and Down the bar between the board and the message pane;
// Enter or a click keeps the new places, Escape puts the bars back.

#include <QList>
#include <QObject>
#include <QSplitter>

namespace zorva {

class SplitterKeyboardMode : public QObject {
    Q_OBJECT
  public:
    static constexpr int kStep = 8;

    SplitterKeyboardMode(QSplitter* columns, QSplitter* rows, QObject* parent = nullptr);
    void Start();
    bool IsActive() const { return active_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    static void Move(QSplitter* splitter, int delta);
    void Finish(bool keep);

    QSplitter* columns_;
    QSplitter* rows_;
    QList<int> savedColumns_;
    QList<int> savedRows_;
    bool active_ = false;
};

}  // namespace zorva
