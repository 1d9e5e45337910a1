#pragma once

// Lines for a terminal or a log that may carry text from other hosts (user names, message
// texts). Control characters in such text could colour the terminal, move its cursor or
// overwrite a line with a fake one; they are shown escaped instead.

#include <string>
#include <string_view>

namespace zorva {

// `text` with every control character written out: the C0 range and DEL as \xHH, the C1
// range (U+0080 to U+009F, written in UTF-8) as \u00HH. Every other byte passes unchanged,
// UTF-8 or not, so ordinary names and texts read as they are.
std::string EscapeControls(std::string_view text);

// "zorva: " and an operator event, escaped, with its line end.
std::string EventLine(std::string_view event);

// The one-line form of a message box where there is no window: "CAPTION: TEXT", escaped,
// with its line end.
std::string MessageBoxLine(std::string_view text, std::string_view caption);

}  // namespace zorva
