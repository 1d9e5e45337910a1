#pragma once

// What turns one board page into the next where the two show records in common: a new
// record mostly shifts the board by a record or two, so the board on screen can drop the
// oldest records, renumber the ones that stay and take only the new ones, instead of the
// engine parsing and matching the whole new page.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

struct BoardPageDelta {
    std::size_t drop = 0;  // records that go, from the top of the old page
    // The records that stay, in order, with their numbers on the new page: the anchor's
    // name and the target of the "N" link (without the '#').
    std::vector<std::string> keptNames;
    std::vector<std::string> keptLinks;
    std::string added;  // the new page's records after those, as its bytes
};

// The delta from `before` to `after`, two pages of the same board as written (line ends
// CR LF), when the records of
// `before` from some point on are, apart from their numbers, the first records of
// `after`, and the pages agree outside their records. Nothing when they share no
// record, when either page is not cut into records where expected, or when anything else
// differs (the page is then put on screen whole).
std::optional<BoardPageDelta> DiffBoardPages(std::string_view before, std::string_view after);

}  // namespace zorva
