#pragma once

// The markup around each record of a board page: the record's anchor, its table, and the
// "N" link to the next record. Nothing that comes from a host can spell these (bodies keep
// only "<BR>", the four entities and links of the form `<a href ="...">`), so a page can be
// cut into its records at them.

#include <string_view>

namespace zorva {

inline constexpr std::string_view kTableOpenBefore = "<a name = \"";
inline constexpr std::string_view kTableOpenAfter =
    "\"></a><TABLE bgcolor=\"#EFEFEF\" width = 90% align = center  BORDER = \"1\" "
    "CELLSPACING=\"0\" CELLPADDING=\"2\">\n";
inline constexpr std::string_view kTableCloseBefore = "</blockquote><a href = \"#";
inline constexpr std::string_view kTableCloseAfter = "\">N</a></TD></TR></TABLE>\n";

}  // namespace zorva
