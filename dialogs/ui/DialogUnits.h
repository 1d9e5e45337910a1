#pragma once

// Dialog templates give positions and sizes in dialog units, which follow the dialog's
// font: a quarter of its average character width across, an eighth of its height down.
// The .ui files hold the template's numbers times two (a font of 8 by 16 pixels);
// ApplyDialogUnits scales the dialog and its controls to the font actually used.

class QWidget;

namespace zorva {

struct DialogBaseUnits {
    double x;  // average character width, pixels
    double y;  // character height, pixels
};

DialogBaseUnits BaseUnitsOf(const QWidget& dialog);

// Scales the geometry of `dialog` and its direct children. Texts of labels and check
// boxes are never cut: they get at least the width their text needs, growing to the left
// where growing to the right would cover the control beside them.
void ApplyDialogUnits(QWidget& dialog);

}  // namespace zorva
