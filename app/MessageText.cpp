/*
 * Fills numbered arguments into a message pattern in a single pass from left to right, and prints
 * a message as its finished text.
 */
#include "app/MessageText.h"

#include <ostream>

namespace zorva {

std::string FillArguments(std::string_view pattern, const std::vector<std::string>& args) {
    std::string out;
    out.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Only one digit is read: "%10" is argument 1 followed by "0". In "%%1" the first % is
        // kept and the "%1" after it is replaced.
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto number = static_cast<std::size_t>(pattern[i + 1] - '0');
            // With one argument, "%2" fails this test; the % is copied below and the 2 follows on
            // the next round.
            if (number <= args.size()) {
                out += args[number - 1];
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const MessageText& text) {
    return out << text.Text();
}

}  // namespace zorva
