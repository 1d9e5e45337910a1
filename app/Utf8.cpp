/*
 * Finds where UTF-8 text can be cut without splitting a character, walking from the start one
 * sequence at a time.
 */
#include "app/Utf8.h"

namespace zorva {

namespace {

// Number of bytes of the well-formed sequence starting at text[i], or 1 for a stray byte.
std::size_t SequenceLength(std::string_view text, std::size_t i) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    }
    // A stray byte, or a sequence cut off by the end of the text, counts as one byte, so the walk
    // in Utf8PrefixLength always advances.
    if (len == 1 || i + len > text.size()) {
        return 1;
    }
    // Only the continuation bits are checked, so an overlong form such as E0 80 80 passes as one
    // three-byte unit.
    for (std::size_t k = 1; k < len; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return len;
}

}  // namespace

std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return text.size();
    }
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t len = SequenceLength(text, i);
        // For "a" plus a two-byte letter and a limit of 2, the letter would end at 3, so the
        // result is 1.
        if (i + len > maxBytes) {
            break;
        }
        i += len;
    }
    return i;
}

}  // namespace zorva
