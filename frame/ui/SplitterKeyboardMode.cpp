#include "frame/ui/SplitterKeyboardMode.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>

namespace zorva {

SplitterKeyboardMode::SplitterKeyboardMode(QSplitter* columns, QSplitter* rows, QObject* parent)
    : QObject(parent), columns_(columns), rows_(rows) {}

void SplitterKeyboardMode::Start() {
    if (active_) {
        return;
    }
    active_ = true;
    savedColumns_ = columns_->sizes();
    savedRows_ = rows_->sizes();
    QApplication::setOverrideCursor(Qt::SizeAllCursor);
    qApp->installEventFilter(this);
}

void SplitterKeyboardMode::Move(QSplitter* splitter, int delta) {
    QList<int> sizes = splitter->sizes();
    if (sizes.size() < 2) {
        return;
    }
    const int moved = qBound(0, sizes[0] + delta, sizes[0] + sizes[1]);
    sizes[1] += sizes[0] - moved;
    sizes[0] = moved;
    splitter->setSizes(sizes);
}

void SplitterKeyboardMode::Finish(bool keep) {
    active_ = false;
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
    if (!keep) {
        columns_->setSizes(savedColumns_);
        rows_->setSizes(savedRows_);
    }
}

bool SplitterKeyboardMode::eventFilter(QObject* watched, QEvent* event) {
    if (!active_) {
        return QObject::eventFilter(watched, event);
    }
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();  // every key belongs to the splitter while the mode lasts
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        Finish(true);
        return true;
    }
    if (event->type() != QEvent::KeyPress) {
        return QObject::eventFilter(watched, event);
    }
    switch (static_cast<QKeyEvent*>(event)->key()) {
        case Qt::Key_Left:
            Move(columns_, -kStep);
            break;
        case Qt::Key_Right:
            Move(columns_, kStep);
            break;
        case Qt::Key_Up:
            Move(rows_, -kStep);
            break;
        case Qt::Key_Down:
            Move(rows_, kStep);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Finish(true);
            break;
        case Qt::Key_Escape:
            Finish(false);
            break;
        default:
            break;
    }
    return true;
}

}  // namespace zorva
