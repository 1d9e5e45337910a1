/*
 * Turns typed text into a four-line record (stamp, recipients, sender, body), sends it to the
 * ticked participants and logs the sender's own copy. ComposeRecord escapes the text first, then
 * appends the optional link and frames the result with stamp and user name. SendComposed takes the
 * finished record, whose second line is still empty, and fills that line only in the copy it logs.
 */
#include "panes/Composer.h"

#include <chrono>
#include <cstdio>

#include "app/MessageBox.h"
#include "app/Utf8.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

// The list pane's text buffer holds 511 characters.
constexpr std::size_t kEntryTextMax = 511;

// A stray CR or LF in a name would add a line to the record and shift the lines after it.
std::string WithoutLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string FormatTimeStamp(const std::tm& local, int milliseconds) {
    // Negative milliseconds print as 000 and larger values wrap, so 1234 prints as 234 and the
    // field keeps three digits.
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d[%03d]", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  milliseconds < 0 ? 0 : milliseconds % 1000);
    return text;
}

std::string CurrentTimeStamp() {
    // Seconds and milliseconds come from one clock reading; two readings could straddle a second
    // and give a stamp that is off by one.
    const auto now = std::chrono::system_clock::now();
    const auto sinceEpoch = now.time_since_epoch();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return FormatTimeStamp(local, static_cast<int>(milliseconds < 0 ? 0 : milliseconds));
}

std::string EscapeBody(std::string_view typed) {
    // One pass gives the result of the replacements in table order: no replacement text
    // contains a character that a later row replaces.
    std::string out;
    out.reserve(typed.size() + typed.size() / 8 + 8);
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
            case '\r':
                // CR LF counts as one line end: "a\r\n<b" becomes "a<BR>&lt;b". A lone CR or LF
                // gives one "<BR>" as well, so the body stays on a single line of the record.
                if (i + 1 < typed.size() && typed[i + 1] == '\n') {
                    ++i;
                }
                out += "<BR>";
                break;
            case '\n':
                out += "<BR>";
                break;
            case '\t':
                out += "    ";
                break;
            case '\0':
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string LinkAddress(std::string_view url) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        // Unsigned, so that bytes from 0x80 up are copied instead of comparing as negative where
        // char is signed. A "<" (0x3C) becomes "%3C"; "%" and "&" pass unchanged.
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>') {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string EmbedUrl(std::string body, bool insertTicked, std::string_view url,
                     std::string_view title) {
    // An empty title suppresses the link even when it is ticked; an empty url is not checked.
    if (!insertTicked || title.empty()) {
        return body;
    }
    // The link is markup, so it must be added after the body is escaped. The address appears twice
    // in identical form because the board keeps only such links.
    const std::string address = LinkAddress(url);
    body += "<BR><a href =\"";
    body += address;
    body += "\">";
    body += address;
    body += "</a>";
    return body;
}

std::string BuildRecord(std::string_view stamp, std::string_view userName, std::string_view body) {
    std::string record;
    record.reserve(stamp.size() + userName.size() + body.size() + 10);
    record += stamp;
    // The second line end leaves the recipients' line empty.
    record += "\n\n";
    record += WithoutLineEnds(userName);
    record += '\n';
    record += body;
    record += "<BR>\n";
    return record;
}

std::string ComposeRecord(std::string_view typed, bool insertTicked, std::string_view url,
                          std::string_view title, std::string_view userName) {
    const std::string stamp = CurrentTimeStamp();
    return BuildRecord(stamp, userName, EmbedUrl(EscapeBody(typed), insertTicked, url, title));
}

std::string RecipientPiece(std::string_view entryText) {
    // The limit is applied before the blank is sought, so a blank beyond it does not count. "1 Ann
    // Lee" yields "Ann Lee " with a trailing separator.
    const std::string_view text = entryText.substr(0, Utf8PrefixLength(entryText, kEntryTextMax));
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) {
        return {};
    }
    return WithoutLineEnds(text.substr(blank + 1)) + " ";
}

SendReport SendComposed(const std::string& record, const ParticipantList& list,
                        MessageSender& sender, std::uint32_t localAddr,
                        const std::filesystem::path& dir) {
    SendReport report{SendOutcome::NoRecipients, record, {}};
    if (list.Count() == 0) {
        ShowMessageBox(kNoRecipientsText, kNoRecipientsCaption);
        return report;
    }
    std::size_t ticked = 0;
    int lastResult = 0;
    bool ownEntry = false;
    for (std::size_t i = 0; i < list.Count(); ++i) {
        const ParticipantEntry entry = list.Entry(i);
        if (!entry.ticked) {
            continue;
        }
        ++ticked;
        report.recipients += RecipientPiece(entry.text);
        // Each send overwrites the result, so a failure shows in the outcome only when it was the
        // last ticked entry's.
        lastResult = sender.Send(entry.addr, record);
        if (entry.addr == localAddr) {
            ownEntry = true;
        }
    }

    // Tested first: with the own address ticked, no copy is logged here and a failed last send is
    // not reported.
    if (ownEntry) {
        report.outcome = SendOutcome::OwnEntryTicked;
    } else if (ticked == 0) {
        ShowMessageBox(kNoRecipientsText, kNoRecipientsCaption);
        report.outcome = SendOutcome::NoRecipients;
    } else if (lastResult != 0) {
        report.outcome = SendOutcome::LastSendFailed;
    } else {
        // The own copy names the recipients in its second line.
        const std::size_t firstLineEnd = report.record.find('\n');
        // With a 24-character stamp the line end is at index 24 and the names go in at 25. The
        // recipients were sent the unchanged `record`.
        report.record.insert(
            firstLineEnd == std::string::npos ? report.record.size() : firstLineEnd + 1,
            report.recipients);
        // AppendMessageLog's result tests true on failure.
        report.outcome = AppendMessageLog(report.record, dir) ? SendOutcome::OwnCopyLogFailed
                                                              : SendOutcome::OwnCopyLogged;
    }
    return report;
}

}  // namespace zorva
