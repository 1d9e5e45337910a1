#pragma once

// The message board: the tail of message.txt rendered into the page ViewFile.html, and the
// address the board pane navigates to afterwards.
//
// Every text on the board may come from any host on the segment, so the page carries no
// markup but the program's own: time stamp, recipients and sender are escaped, and a body
// keeps only the forms the composer writes (the four entities, "<BR>" and its link to a
// web or file address); every other "<", ">" and "&" is shown as text.
//
// The board stays small whatever arrives: of a body, at most kBoardBodyMax bytes of the
// page are shown, cut between two pieces of markup and at a character boundary, followed
// by a mark that says the rest was left out (the whole text stays in message.txt and in
// the message edit dialog). A render reads no more of a body than it shows, and holds the
// data files' lock only while it notes the log's size.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva {

struct MessageRecord;

// Positions `log` for reading the last `count` records of `linesPerRecord` lines: just
// after the (count * linesPerRecord + 1)-th line end from the end of the file, where a
// CR LF pair is one line end and the one ending the last line is the first counted. When
// the file has fewer line ends, or count is negative (-1 means all), reading starts at the
// beginning. Reads backward in blocks, so the cost does not grow with the file.
void SeekToLastRecords(std::FILE* log, int count, int linesPerRecord);

struct BoardResult {
    int lastAnchor = -1;  // records written - 1; -1 for a page without records
    std::error_code error;
    // Set when the page was extended instead of written anew: the byte of the page where
    // the records added by this call begin (the page's end follows them).
    std::optional<std::uint64_t> appendedAt;
    // The page this one replaced, still open (see MoveIntoPlace): it is let go with the last
    // copy of the result, so that a caller can hand the new page on before that.
    std::shared_ptr<const void> replacedPage;
};

inline constexpr std::size_t kBoardBodyMax = 64 * 1024;
// A body is read for the board up to twice what is shown of it: every piece of the page
// is at least as long as the bytes it stands for, so that is enough to decide every piece
// up to the cut.
inline constexpr std::size_t kBoardBodyRead = 2 * kBoardBodyMax;

// Writes ViewFile.html from the last `nView` records of message.txt (-1: all) as they
// stood when the render began. The page replaces the old one whole. When the log cannot be opened
// the page shows no records and `error` says why; when the page cannot be written the old page
// stays, lastAnchor is -1 and `error` says why.
//
// A board of every record (-1) costs what the records logged since the last one cost: when
// the log has only grown since this process last wrote that board (the same file, ending
// with the same bytes where that page's records ended) and the page is still as written,
// the new records are written over the page's end and a new end after them; otherwise
// the page is written anew. Either way the page is the same.
BoardResult RenderBoard(int nView, const std::filesystem::path& dir = {});

// Pages built like the board (an archive, the board of one web page): the board's head,
// a heading, the records that `next` yields rendered exactly as on the board, a note when
// there were none, and the board's end. The texts are plain and escaped for the page.
struct PageTexts {
    std::string title;      // a heading line above the records; none when empty
    std::string detail;     // a line below the heading
    std::string emptyNote;  // shown when no record was written
};
using RecordSource = std::function<bool(MessageRecord& record)>;

// Writes the page `pageName` of the data folder into a temporary file beside it and renames
// that over the old page once it is whole. A stop request ends the writing early; the old
// page then stays and `error` is operation_canceled. Takes no lock: the caller holds what
// its source needs, and never writes the same page from two threads at once (for the
// board's page: LockBoardPage).
BoardResult WriteBoardPage(const std::filesystem::path& dir, std::string_view pageName,
                           const PageTexts& texts, const RecordSource& next,
                           std::stop_token stop = {});

// Serialises the renders of the board's page, which the watcher's thread and the window's
// may start at once: held from before the log is looked at until the page is in place, so
// that a later render never leaves an older page behind.
std::unique_lock<std::mutex> LockBoardPage();

struct BoardNavigation {
    std::string url;
    bool noCache;
};

// Where the board pane goes after rendering: the page's file address, with the fragment
// "#<lastAnchor - 1>" (the second-newest record) and bypassing the cache unless
// lastAnchor is 0.
BoardNavigation BoardNavigationTarget(const std::filesystem::path& dir, int lastAnchor);

// The page's escaping of head lines: "&", "<", ">" and the double quote as entities.
std::string EscapeBoardText(std::string_view text);

// A body as the board shows it: the composer's forms kept, every other "<", ">" and "&"
// written as an entity.
std::string SanitizeBoardBody(std::string_view body);

struct ShownBody {
    std::string text;
    bool cut = false;  // something of the body was left out
};
// The same, at most `maxBytes` long, ending between two pieces (an entity, a "<BR>", a
// link, an escaped character, a character of text) so that nothing is split. `more`: the
// body goes on after `body` (which is then shown up to the cut at most).
ShownBody SanitizeBoardBody(std::string_view body, std::size_t maxBytes, bool more);

// The address of the composer's link <a href ="ADDRESS">ADDRESS</a> at the start of
// `text`, when the board keeps it as a link (a web or file address, the same twice).
std::optional<std::string_view> BoardLinkAt(std::string_view text);

}  // namespace zorva
