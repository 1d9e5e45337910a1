#include "net/AddressText.h"

namespace zorva {

namespace {

// strtoul-like: leading white space, optional sign, digits; wraps modulo 2^32.
std::uint32_t ParseDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    }
    return negative ? 0u - value : value;
}

}  // namespace

std::uint32_t DottedToAddr(std::string_view text) {
    std::uint32_t parts[4] = {0, 0, 0, 0};
    std::size_t part = 0;
    std::size_t start = 0;
    while (part < 4) {
        const std::size_t dot = text.find('.', start);
        parts[part++] = ParseDecimal(text.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    return (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
}

std::uint32_t DecimalToAddr(std::string_view text) {
    return ParseDecimal(text);
}

std::string AddrToDotted(std::uint32_t addr) {
    return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 0xFF) + "." +
           std::to_string((addr >> 8) & 0xFF) + "." + std::to_string(addr & 0xFF);
}

std::optional<std::string> DecimalToDotted(std::string_view text) {
    const std::uint32_t addr = DecimalToAddr(text);
    if (addr == 0) {
        return std::nullopt;
    }
    return AddrToDotted(addr);
}

}  // namespace zorva
