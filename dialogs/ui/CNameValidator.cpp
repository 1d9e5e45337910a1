/*
 * Runs the text through NameFitsWire, the same test OK applies to a changed name.
 */
#include "dialogs/ui/CNameValidator.h"

#include "app/ui/QtText.h"
#include "dialogs/OptionsLogic.h"

namespace zorva {

QValidator::State CNameValidator::validate(QString& input, int& /*pos*/) const {
    return NameFitsWire(FromQt(input), m_encoding) ? Acceptable : Invalid;
}

}  // namespace zorva
