#pragma once

// Text at the wire: the program keeps UTF-8 everywhere, and peers on the platform the
// circle began on speak code page 932 (Shift_JIS as Windows extends it). This is the one
// place that converts between the two, with the C library's iconv ("CP932").

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

enum class WireEncoding { Utf8, Cp932 };

inline constexpr std::size_t kNoByteLimit = static_cast<std::size_t>(-1);

bool IsAscii(std::string_view text);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view text);

// Code page 932 bytes as UTF-8; nothing when they are not valid code page 932 (a stray
// byte, a lead byte without its trail, an unassigned pair).
std::optional<std::string> Cp932ToUtf8(std::string_view cp932);

// UTF-8 as code page 932. A character that code page 932 cannot hold, and a byte that is
// not UTF-8, becomes one "?".
std::string Utf8ToCp932(std::string_view utf8);

// Length of the longest prefix of code page 932 bytes that is at most `maxBytes` long and
// does not end between the two bytes of a double-byte character.
std::size_t Cp932PrefixLength(std::string_view cp932, std::size_t maxBytes);

// The bytes that go on the wire for the UTF-8 `text` in `encoding`: converted, then cut
// to at most `maxBytes` at a character boundary of that encoding.
std::string EncodeForWire(std::string_view text, WireEncoding encoding,
                          std::size_t maxBytes = kNoByteLimit);

// Number of bytes of the UTF-8 `text` in `encoding`.
std::size_t WireLength(std::string_view text, WireEncoding encoding);

// Length of the longest prefix of the UTF-8 `text`, ending at a character boundary, whose
// form in `encoding` is at most `maxBytes` long.
std::size_t PrefixFittingWire(std::string_view text, WireEncoding encoding, std::size_t maxBytes);

// How received bytes were read.
enum class ReadAs {
    Ascii,  // plain ASCII: the same in both encodings
    Utf8,   // valid UTF-8 that is not plain ASCII
    Cp932,  // converted from code page 932
    Raw,    // neither: kept as they came
};

struct ReadText {
    std::string text;  // UTF-8 unless `as` is Raw
    ReadAs as;
};

// Reads bytes from a peer: valid UTF-8 is taken as it is, else valid code page 932 is
// converted. With `preferCp932` (a peer known to speak code page 932) bytes that are
// valid code page 932 are read as such even when they happen to be valid UTF-8 too.
ReadText ReadWireText(std::string_view bytes, bool preferCp932);

}  // namespace zorva
