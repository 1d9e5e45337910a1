/*
 * Converts between UTF-8 and code page 932 and decides how received bytes are read. Both
 * directions run Convert on a descriptor that the thread reuses, hence the reset at the start of
 * each run. The callback sets the policy for bad input: reading gives up, writing puts in "?" and
 * goes on. Plain ASCII bypasses iconv. Cp932PrefixLength measures bytes already converted, whereas
 * PrefixFittingWire walks UTF-8 text and adds up what each character would take on the wire.
 */
#include "app/TextEncoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

#include "app/Utf8.h"

namespace zorva {

namespace {

// One conversion direction; an iconv descriptor must not be shared between threads, so
// each thread opens its own on first use.
class Converter {
  public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            ::iconv_close(cd_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open reports failure as -1 cast to the descriptor type, not as null, so the destructor
    // must not close that value.
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

  private:
    iconv_t cd_;
};

Converter& FromCp932() {
    thread_local Converter c("UTF-8", "CP932");
    return c;
}

Converter& ToCp932() {
    thread_local Converter c("CP932", "UTF-8");
    return c;
}

// Bytes of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    std::size_t len = 0;
    unsigned char low = 0x80;  // range of the second byte
    unsigned char high = 0xBF;
    if (lead < 0x80) {
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
        if (lead == 0xE0) {
            low = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            high = 0x9F;  // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return 0;
    }
    // The length test comes first so that byte(1) is not read past the end. The narrowed range
    // then refuses forms such as E0 80 80, whose second byte lies below A0.
    if (i + len > text.size() || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < len; ++k) {
        if ((byte(k) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return len;
}

bool IsCp932Lead(unsigned char b) {
    // The gap from A0 to DF holds the one-byte half-width katakana, which must not be taken for
    // the start of a pair.
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Runs `cd` over `in` into `out`. On a sequence it cannot take, `onBad` is told the
// position and returns how many input bytes to skip (0: give up, false is returned).
template <typename OnBad>
bool Convert(iconv_t cd, std::string_view in, std::string& out, OnBad onBad) {
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    out.clear();
    // A one-byte half-width kana grows to three bytes in UTF-8, hence the factor. The spare 16
    // bytes leave room for a character even when the input is tiny.
    std::string buffer(in.size() * 3 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    while (srcLeft > 0) {
        char* dst = buffer.data();
        std::size_t dstLeft = buffer.size();
        const std::size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Saved at once, because the append below may allocate and change errno.
        const int error = errno;
        // What was converted before a stop is kept, so a "?" added by the callback lands in its
        // right place.
        out.append(buffer.data(), buffer.size() - dstLeft);
        if (r != static_cast<std::size_t>(-1)) {
            break;
        }
        // The buffer has just been emptied into `out` and iconv has moved `src` on, so the next
        // round resumes where this one stopped.
        if (error == E2BIG) {
            continue;
        }
        // iconv leaves `src` at the start of the sequence it refused, be it invalid or cut off by
        // the end of the input.
        const std::size_t at = in.size() - srcLeft;
        const std::size_t skip = onBad(at, out);
        // A skip beyond the remaining input would make srcLeft wrap around.
        if (skip == 0 || skip > srcLeft) {
            return false;
        }
        src += skip;
        srcLeft -= skip;
    }
    return true;
}

}  // namespace

bool IsAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            return false;
        }
        i += len;
    }
    return true;
}

std::optional<std::string> Cp932ToUtf8(std::string_view cp932) {
    if (IsAscii(cp932)) {
        return std::string(cp932);
    }
    Converter& c = FromCp932();
    std::string out;
    // The callback returns 0, so a single bad sequence fails the whole conversion and the part
    // already in `out` is dropped.
    if (!c.ok() || !Convert(c.get(), cp932, out, [](std::size_t, std::string&) { return 0; })) {
        return std::nullopt;
    }
    return out;
}

std::string Utf8ToCp932(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    Converter& c = ToCp932();
    std::string out;
    const auto replace = [utf8](std::size_t at, std::string& done) -> std::size_t {
        done.push_back('?');
        // Skipping the whole sequence gives one "?" per character: a four-byte emoji yields one,
        // and a stray byte also yields one.
        const std::size_t len = Utf8SequenceLength(utf8, at);
        return len == 0 ? 1 : len;
    };
    if (!c.ok()) {
        // Without the converter nothing but ASCII can be sent as code page 932.
        for (std::size_t i = 0; i < utf8.size();) {
            const std::size_t len = Utf8SequenceLength(utf8, i);
            out.push_back(len == 1 ? utf8[i] : '?');
            i += len == 0 ? 1 : len;
        }
        return out;
    }
    Convert(c.get(), utf8, out, replace);
    return out;
}

std::size_t Cp932PrefixLength(std::string_view cp932, std::size_t maxBytes) {
    if (cp932.size() <= maxBytes) {
        return cp932.size();
    }
    // The walk has to begin at the start, since a trail byte can have the value of a lead byte or
    // of an ASCII letter. For 82 A0 82 A2 and a limit of 3 it stops at 2.
    std::size_t i = 0;
    while (i < cp932.size()) {
        // A lead byte at the very end has no partner and counts as a single byte.
        const bool pair = IsCp932Lead(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size();
        const std::size_t len = pair ? 2 : 1;
        if (i + len > maxBytes) {
            break;
        }
        i += len;
    }
    return i;
}

std::string EncodeForWire(std::string_view text, WireEncoding encoding, std::size_t maxBytes) {
    if (encoding == WireEncoding::Cp932) {
        std::string bytes = Utf8ToCp932(text);
        bytes.resize(Cp932PrefixLength(bytes, maxBytes));
        return bytes;
    }
    // UTF-8 as it is; a stray byte counts as one character, as everywhere in the program.
    return CutUtf8(text, maxBytes);
}

std::size_t WireLength(std::string_view text, WireEncoding encoding) {
    return encoding == WireEncoding::Cp932 ? Utf8ToCp932(text).size() : text.size();
}

std::size_t PrefixFittingWire(std::string_view text, WireEncoding encoding, std::size_t maxBytes) {
    if (encoding == WireEncoding::Utf8) {
        return Utf8PrefixLength(text, maxBytes);
    }
    // `end` counts UTF-8 bytes and `bytes` counts wire bytes. For "a" followed by a three-byte
    // kana, a limit of 3 gives 4, as the wire form takes 1 + 2; a limit of 2 gives 1.
    std::size_t end = 0;
    std::size_t bytes = 0;
    while (end < text.size()) {
        // One character at a time: its own length in code page 932 (one "?" when it has none).
        const std::size_t len = std::max<std::size_t>(Utf8SequenceLength(text, end), 1);
        const std::string_view ch = text.substr(end, len);
        const std::size_t wire = IsAscii(ch) ? 1 : Utf8ToCp932(ch).size();
        if (bytes + wire > maxBytes) {
            break;
        }
        bytes += wire;
        end += len;
    }
    return end;
}

ReadText ReadWireText(std::string_view bytes, bool preferCp932) {
    if (IsAscii(bytes)) {
        return {std::string(bytes), ReadAs::Ascii};
    }
    // Order matters, as some bytes are valid in both encodings: C3 A9 is one accented letter in
    // UTF-8 but two half-width kana in code page 932.
    if (preferCp932) {
        if (auto converted = Cp932ToUtf8(bytes)) {
            return {std::move(*converted), ReadAs::Cp932};
        }
    }
    if (IsValidUtf8(bytes)) {
        return {std::string(bytes), ReadAs::Utf8};
    }
    // With `preferCp932` set this conversion has already failed above, so it is not tried again.
    if (!preferCp932) {
        if (auto converted = Cp932ToUtf8(bytes)) {
            return {std::move(*converted), ReadAs::Cp932};
        }
    }
    return {std::string(bytes), ReadAs::Raw};
}

}  // namespace zorva
