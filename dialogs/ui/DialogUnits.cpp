/*
 * Measures the dialog's font, derives one scale factor across and one down, and applies them to
 * the direct children and then to the dialog. The new rectangles are first collected in a list,
 * corrected for texts that outgrew their place, and only then set, so that overlaps are judged
 * between final sizes rather than a mix of old and new ones.
 */
#include "dialogs/ui/DialogUnits.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QWidget>
#include <cmath>
#include <vector>

namespace zorva {

namespace {

constexpr double kTemplateX = 8.0;   // the .ui files' character width
constexpr double kTemplateY = 16.0;  // and height

int Scale(int value, double factor) {
    return static_cast<int>(std::lround(value * factor));
}

}  // namespace

DialogBaseUnits BaseUnitsOf(const QWidget& dialog) {
    const QFontMetricsF metrics(dialog.font());
    static const QString kLetters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The average is taken over the 52 letters of the string, so the divisor must follow any
    // change to it.
    return {metrics.horizontalAdvance(kLetters) / 52.0, metrics.height()};
}

void ApplyDialogUnits(QWidget& dialog) {
    const DialogBaseUnits units = BaseUnitsOf(dialog);
    // With an average character width of 10 pixels the factor is 1.25, and a template width of 100
    // becomes 125.
    const double fx = units.x / kTemplateX;
    const double fy = units.y / kTemplateY;
    struct Placed {
        QWidget* widget;
        QRect rect;
        int grownBy;  // pixels a text needed beyond the template's width
    };
    std::vector<Placed> placed;
    for (QObject* object : dialog.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child == nullptr || child->isWindow()) {
            continue;
        }
        const QRect g = child->geometry();
        const int scaledWidth = Scale(g.width(), fx);
        int width = scaledWidth;
        int height = Scale(g.height(), fy);
        // Labels and check boxes may grow both ways to fit their text; other buttons grow only in
        // height, so their template width holds.
        if (qobject_cast<QLabel*>(child) != nullptr || qobject_cast<QCheckBox*>(child) != nullptr) {
            width = std::max(width, child->sizeHint().width());
            height = std::max(height, child->sizeHint().height());
        } else if (qobject_cast<QAbstractButton*>(child) != nullptr) {
            height = std::max(height, child->sizeHint().height());
        }
        placed.push_back(
            {child, QRect(Scale(g.x(), fx), Scale(g.y(), fy), width, height), width - scaledWidth});
    }
    // A text that grew into the control on its right (a label before its box, in a
    // language with longer words) grows to the left instead, when there is room.
    const auto overlapsOthers = [&placed](const Placed& self, const QRect& rect) {
        for (const Placed& other : placed) {
            // Hidden controls do not count as obstacles. isHidden is used rather than visibility
            // because the dialog itself may not be shown yet.
            if (other.widget != self.widget && !other.widget->isHidden() &&
                other.rect.intersects(rect)) {
                return true;
            }
        }
        return false;
    };
    for (Placed& p : placed) {
        if (p.grownBy <= 0 || !overlapsOthers(p, p.rect)) {
            continue;
        }
        // Moving by the growth puts the right edge back where the template had it: a label scaled
        // to 60 but needing 75 moves 15 to the left. It stays put if that would enter the left
        // margin or cover another control.
        const QRect leftwards = p.rect.translated(-p.grownBy, 0);
        if (leftwards.left() >= Scale(6, fx) && !overlapsOthers(p, leftwards)) {
            p.rect = leftwards;
        }
    }
    for (const Placed& p : placed) {
        p.widget->setGeometry(p.rect);
    }
    // Room for every control, also those that had to grow.
    int right = Scale(dialog.width(), fx);
    int bottom = Scale(dialog.height(), fy);
    for (QObject* object : dialog.children()) {
        auto* child = qobject_cast<QWidget*>(object);
        if (child != nullptr && !child->isWindow() && !child->isHidden()) {
            // The scaled template size is the minimum; a control reaching further widens the
            // dialog and keeps a margin.
            right = std::max(right, child->geometry().right() + Scale(6, fx));
            bottom = std::max(bottom, child->geometry().bottom() + Scale(6, fy));
        }
    }
    dialog.setFixedSize(right, bottom);
}

}  // namespace zorva
