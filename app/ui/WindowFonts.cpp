/*
 * Registers substitute families that Qt tries, in list order, when a named Windows font is not
 * installed.
 */
#include "app/ui/WindowFonts.h"

#include <QFont>
#include <QStringList>

namespace zorva {

void InstallFontSubstitutes() {
    const QStringList japanese = {"Noto Sans CJK JP", "Noto Sans JP", "IPAPGothic", "VL PGothic",
                                  "Droid Sans Fallback"};
    QFont::insertSubstitutions("MS PGothic", japanese);
    QFont::insertSubstitutions("MS UI Gothic", japanese);
    // DejaVu Sans comes first for Latin letters; the Japanese fonts follow.
    QFont::insertSubstitutions("MS Sans Serif", QStringList{"DejaVu Sans"} + japanese);
}

}  // namespace zorva
