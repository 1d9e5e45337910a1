/*
 * Makes one line of foreign text by writing out its control characters; both line builders escape
 * their arguments and add the one real line end afterwards.
 */
#include "app/TerminalText.h"

#include <cstdio>

namespace zorva {

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char escaped[8];
        if (byte < 0x20 || byte == 0x7F) {
            // An LF inside the text becomes the four characters \x0A and so cannot start a new
            // line.
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            out += escaped;
        } else if (byte == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X",
                          static_cast<unsigned char>(text[i + 1]));
            out += escaped;
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string EventLine(std::string_view event) {
    return "zorva: " + EscapeControls(event) + "\n";
}

std::string MessageBoxLine(std::string_view text, std::string_view caption) {
    return EscapeControls(caption) + ": " + EscapeControls(text) + "\n";
}

}  // namespace zorva
