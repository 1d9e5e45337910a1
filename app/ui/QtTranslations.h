#pragma once

// Qt's own texts (the buttons of standard boxes, the open-file and print dialogs) in
// Japanese, like the rest of the window. Debian ships them in qt6-translations-l10n.

class QTranslator;

namespace zorva {

// Loads Qt's Japanese catalogue from Qt's translations folder and installs it in the
// running application, which owns it. Null when the catalogue is not there: Qt's texts
// stay English.
QTranslator* InstallQtTranslations();

}  // namespace zorva
