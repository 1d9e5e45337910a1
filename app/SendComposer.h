#pragma once

// Composing a message record the way the message box does, for `zorva send`. Kept in one
// place so that the composer of the window can take its place.

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace zorva::cli {

// "%04d/%02d/%02d %02d:%02d:%02d[%03d]" of a local time and its milliseconds (no LF).
std::string FormatStamp(const std::tm& local, int milliseconds);
std::string StampNow();

// The body's HTML: "&", the double quote, "<" and ">" as entities; every line break
// (CR LF, bare LF, bare CR) as "<BR>"; every TAB as four blanks.
std::string EscapeTyped(std::string_view typed);

// Four lines: stamp, empty recipients line, user name, body + "<BR>".
std::string MakeRecord(std::string_view stamp, std::string_view userName, std::string_view body);

// The own copy: `recipients` inserted as the record's second line.
std::string WithRecipients(std::string_view record, std::string_view recipients);

}  // namespace zorva::cli
