/*
 * Turns arrow clicks and the buddy edit's Up and Down keys into calls of Step, which reads the
 * number from the edit's text and writes the new one back. No value is stored here, so typed text
 * and stepping cannot drift apart. Until SetBuddy is called, stepping does nothing.
 */
#include "dialogs/ui/CSpinButton.h"

#include <QKeyEvent>
#include <QToolButton>
#include <algorithm>

namespace zorva {

CSpinButton::CSpinButton(QWidget* parent)
    : QWidget(parent), up_(new QToolButton(this)), down_(new QToolButton(this)) {
    up_->setArrowType(Qt::UpArrow);
    down_->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {up_, down_}) {
        button->setAutoRepeat(true);
        button->setFocusPolicy(Qt::NoFocus);
    }
    setFocusPolicy(Qt::NoFocus);
    connect(up_, &QToolButton::clicked, this, [this] { Step(1); });
    connect(down_, &QToolButton::clicked, this, [this] { Step(-1); });
}

void CSpinButton::SetBuddy(QLineEdit* buddy) {
    if (buddy_ != nullptr) {
        buddy_->removeEventFilter(this);
    }
    buddy_ = buddy;
    if (buddy_ != nullptr) {
        buddy_->installEventFilter(this);
        // It keeps its own place and the edit ends where it begins, so that the two read
        // as one control and the arrows cover nothing beside them.
        setGeometry(x(), buddy_->y(), width(), buddy_->height());
        // An edit at x 20 before a spin button at x 80 becomes 60 wide; at least one pixel is
        // left.
        buddy_->resize(std::max(1, x() - buddy_->x()), buddy_->height());
    }
}

// Text already in the edit is not adjusted; the new range takes effect at the next step.
void CSpinButton::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
}

void CSpinButton::Step(int delta) {
    if (buddy_ == nullptr || !isEnabled() || !buddy_->isEnabled()) {
        return;
    }
    bool ok = false;
    int value = buddy_->text().trimmed().toInt(&ok);
    // Empty or unreadable text starts at the lower bound. With a range of 1 to 1024, "1024"
    // stepped up stays 1024.
    value = ok ? value + delta : lower_;
    buddy_->setText(QString::number(qBound(qMin(lower_, upper_), value, qMax(lower_, upper_))));
}

bool CSpinButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == buddy_ && event->type() == QEvent::KeyPress && buddy_->isEnabled()) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            // Returning true keeps the key from the edit itself.
            Step(key == Qt::Key_Up ? 1 : -1);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CSpinButton::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    up_->setGeometry(0, 0, width(), half);
    // The lower button takes the odd pixel: a height of 23 splits into 11 and 12.
    down_->setGeometry(0, half, width(), height() - half);
}

}  // namespace zorva
