/*
 * Turns typed text into the pieces of a message record by plain string work; the clock is read in
 * StampNow alone. MakeRecord puts stamp, name and body together exactly as given, so typed text
 * has to go through EscapeTyped first. WithRecipients later makes the own copy out of a finished
 * record, relying on the first LF being the end of the stamp.
 */
#include "app/SendComposer.h"

#include <chrono>
#include <cstdio>

namespace zorva::cli {

std::string FormatStamp(const std::tm& local, int milliseconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d[%03d]", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds);
    return text;
}

std::string StampNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Both parts come from the same `now`, so the milliseconds belong to the second shown before
    // them.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    return FormatStamp(local, static_cast<int>(ms.count()));
}

std::string EscapeTyped(std::string_view typed) {
    std::string out;
    out.reserve(typed.size() + typed.size() / 4);
    for (std::size_t i = 0; i < typed.size(); ++i) {
        const char c = typed[i];
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\t':
                out += "    ";
                break;
            case '\r':
                out += "<BR>";
                // Skipping the LF makes CR LF a single break: "a\r\nb" gives "a<BR>b", while LF CR
                // gives two.
                if (i + 1 < typed.size() && typed[i + 1] == '\n') {
                    ++i;
                }
                break;
            case '\n':
                out += "<BR>";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string MakeRecord(std::string_view stamp, std::string_view userName, std::string_view body) {
    std::string record;
    record.reserve(stamp.size() + userName.size() + body.size() + 8);
    // The second LF closes the empty recipients line that WithRecipients fills. The separators and
    // the final "<BR>\n" are the 8 bytes reserved above.
    record.append(stamp).append("\n\n").append(userName).append("\n").append(body).append("<BR>\n");
    return record;
}

std::string WithRecipients(std::string_view record, std::string_view recipients) {
    const std::size_t lf = record.find('\n');
    if (lf == std::string_view::npos) {
        return std::string(record);
    }
    // The stamp's LF is kept and the record's next LF ends the inserted line, so `recipients` must
    // not bring an LF of its own.
    std::string copy(record.substr(0, lf + 1));
    copy.append(recipients);
    copy.append(record.substr(lf + 1));
    return copy;
}

}  // namespace zorva::cli
