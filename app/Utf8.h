#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorva {

// Length of the longest prefix of `text` that is at most `maxBytes` long and does not end
// inside a UTF-8 sequence. Bytes that are not valid UTF-8 count as one character each, so
// foreign bytes pass through unchanged and are never split further than they already are.
std::size_t Utf8PrefixLength(std::string_view text, std::size_t maxBytes);

// `text` cut to at most `maxBytes` bytes at a character boundary.
inline std::string CutUtf8(std::string_view text, std::size_t maxBytes) {
    return std::string(text.substr(0, Utf8PrefixLength(text, maxBytes)));
}

}  // namespace zorva
