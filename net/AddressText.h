#pragma once

// Conversions between the address notations: host-order numbers (first octet most
// significant), dotted text and the unsigned decimal text of the participant list file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

// "a.b.c.d" to a number; parts are not range-checked, missing parts count as 0.
std::uint32_t DottedToAddr(std::string_view text);

// Leading white space, an optional sign and the leading decimal digits, modulo 2^32.
std::uint32_t DecimalToAddr(std::string_view text);

// "%u.%u.%u.%u", most significant byte first.
std::string AddrToDotted(std::uint32_t addr);

// The dotted form of a decimal address text; nothing when the value is 0.
std::optional<std::string> DecimalToDotted(std::string_view text);

}  // namespace zorva
