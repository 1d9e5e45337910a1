#pragma once

// The window's language: the program's own English texts come from the translation compiled
// from res/translations/zorva_en.ts and embedded in the program; Japanese needs none of
// its own (the texts are written in it) but takes Qt's Japanese for Qt's standard dialogs
// and buttons, which speak English without a translation.

#include "app/Language.h"

namespace zorva {

inline constexpr char kEnglishTranslation[] = ":/i18n/zorva_en.qm";

// Installs the translations of `language` into the application (replacing those of an
// earlier call) and makes the language the default locale of Qt's own widgets. False when
// a translation that belongs to the language could not be loaded; the window then shows
// the texts as written.
bool InstallTranslations(UiLanguage language);

// The language the last InstallTranslations call set up (Japanese before any).
UiLanguage InstalledLanguage();

}  // namespace zorva
