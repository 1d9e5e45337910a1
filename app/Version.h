#pragma once

namespace zorva {

// What `zorva --version` prints; the about box keeps its own text.
inline constexpr const char* kVersionText = "zorva " ZORVA_VERSION;

}  // namespace zorva
