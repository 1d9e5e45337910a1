#pragma once

namespace zorva {

inline constexpr const char* kVersionText = "ZORVA version  " ZORVA_VERSION;

}  // namespace zorva
