#pragma once

// The dialog templates name Windows fonts; map them to fonts that carry Japanese here.

namespace zorva {

void InstallFontSubstitutes();

}  // namespace zorva
