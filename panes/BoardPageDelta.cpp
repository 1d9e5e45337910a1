/*
 * Compares two board pages and works out which records to drop, renumber and add to get from the
 * first to the second. CutIntoRecords splits each page at the record markup, and DiffBoardPages
 * then lines the records up by their text without numbers. The pieces are views into the two
 * pages, which must stay alive during the call; the returned delta owns its strings.
 */
#include "panes/BoardPageDelta.h"

#include "panes/BoardRecordMarkup.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

// The record markup as the page is written (its lines end with CR LF).
struct DiskMarkup {
    std::string openBefore = ToDiskText(std::string(kTableOpenBefore));
    std::string openAfter = ToDiskText(std::string(kTableOpenAfter));
    std::string closeBefore = ToDiskText(std::string(kTableCloseBefore));
    std::string closeAfter = ToDiskText(std::string(kTableCloseAfter));
};

const DiskMarkup& Markup() {
    // Converted once, on the first call, and shared by all later cuts.
    static const DiskMarkup markup;
    return markup;
}

struct PageRecord {
    std::string_view whole;  // anchor to the end of the table
    std::string_view name;
    std::string_view inner;  // between the anchor's markup and the "N" link: no numbers
    std::string_view link;
};

struct CutPage {
    std::string_view head;  // before the first record
    std::vector<PageRecord> records;
    std::string_view end;  // after the last record
};

bool IsNumber(std::string_view text) {
    // One leading minus is allowed but needs a digit after it: "-1" and "12" pass, "-" and "" do
    // not.
    std::size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// A page cut into its records, which follow one another without anything between them.
std::optional<CutPage> CutIntoRecords(std::string_view page) {
    const DiskMarkup& m = Markup();
    CutPage cut;
    std::size_t at = page.find(m.openBefore);
    // A page without records is all head, with an empty end.
    cut.head = page.substr(0, at == std::string_view::npos ? page.size() : at);
    while (at != std::string_view::npos && page.substr(at).starts_with(m.openBefore)) {
        PageRecord record;
        const std::size_t nameAt = at + m.openBefore.size();
        const std::size_t nameEnd = page.find('"', nameAt);
        if (nameEnd == std::string_view::npos || !page.substr(nameEnd).starts_with(m.openAfter)) {
            return std::nullopt;
        }
        record.name = page.substr(nameAt, nameEnd - nameAt);
        // `nameEnd` is at the closing quote, which is also the first character of `openAfter`, so
        // this length steps over both.
        const std::size_t innerAt = nameEnd + m.openAfter.size();
        const std::size_t closeAt = page.find(m.closeAfter, innerAt);
        // Searched backwards from the close, so the nearest link opening is taken. One that lies
        // before `innerAt` belongs to an earlier record, and the page is refused.
        const std::size_t linkMark =
            closeAt == std::string_view::npos ? closeAt : page.rfind(m.closeBefore, closeAt);
        if (linkMark == std::string_view::npos || linkMark < innerAt) {
            return std::nullopt;
        }
        const std::size_t linkAt = linkMark + m.closeBefore.size();
        record.link = page.substr(linkAt, closeAt - linkAt);
        if (!IsNumber(record.name) || !IsNumber(record.link)) {
            return std::nullopt;
        }
        record.inner = page.substr(innerAt, linkMark - innerAt);
        const std::size_t end = closeAt + m.closeAfter.size();
        record.whole = page.substr(at, end - at);
        cut.records.push_back(record);
        // The next record must begin exactly here, or the loop ends and the rest counts as the
        // page's end.
        at = end;
    }
    cut.end = page.substr(at == std::string_view::npos ? page.size() : at);
    if (cut.end.find(m.openBefore) != std::string_view::npos) {
        return std::nullopt;  // something between two records
    }
    return cut;
}

}  // namespace

std::optional<BoardPageDelta> DiffBoardPages(std::string_view before, std::string_view after) {
    const std::optional<CutPage> old = CutIntoRecords(before);
    const std::optional<CutPage> now = CutIntoRecords(after);
    if (!old || !now || old->head != now->head || old->end != now->end) {
        return std::nullopt;
    }
    // The fewest records dropped that leave the rest of the old page at the new one's top.
    for (std::size_t drop = 0; drop < old->records.size(); ++drop) {
        // With old records A B C D and new ones B C D E, drop 0 fails as A differs from B. Drop 1
        // matches B C D, so three are kept and E is added. Trying small drops first keeps the
        // longest overlap.
        const std::size_t kept = old->records.size() - drop;
        // Too many records would remain for the new page, but a larger drop may still fit.
        if (kept > now->records.size()) {
            continue;
        }
        bool same = true;
        for (std::size_t i = 0; i < kept && same; ++i) {
            same = old->records[drop + i].inner == now->records[i].inner;
        }
        if (!same) {
            continue;
        }
        BoardPageDelta delta;
        delta.drop = drop;
        for (std::size_t i = 0; i < kept; ++i) {
            // The numbers come from the new page, since dropping records shifts those that stay.
            delta.keptNames.emplace_back(now->records[i].name);
            delta.keptLinks.emplace_back(now->records[i].link);
        }
        for (std::size_t i = kept; i < now->records.size(); ++i) {
            delta.added += now->records[i].whole;
        }
        return delta;
    }
    // `drop` stays below the old count, so a delta keeps at least one record; an old page without
    // records always ends here.
    return std::nullopt;
}

}  // namespace zorva
