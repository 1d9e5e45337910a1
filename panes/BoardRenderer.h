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

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace zorva {

// Positions `log` for reading the last `count` records of `linesPerRecord` lines: just
// after the (count * linesPerRecord + 1)-th line end from the end of the file, where a
// CR LF pair is one line end and the one ending the last line is the first counted. When
// the file has fewer line ends, or count is negative (-1 means all), reading starts at the
// beginning. Reads backward in blocks, so the cost does not grow with the file.
void SeekToLastRecords(std::FILE* log, int count, int linesPerRecord);

struct BoardResult {
    int lastAnchor = -1;  // records written - 1; -1 for a page without records
    std::error_code error;
};

inline constexpr std::size_t kBoardBodyMax = 64 * 1024;

// Writes ViewFile.html from the last `nView` records of message.txt (-1: all) as they
// stood when the render began. The page replaces the old one whole. When the log cannot be opened
// the page shows no records and `error` says why; when the page cannot be written the old page
// stays, lastAnchor is -1 and `error` says why.
BoardResult RenderBoard(int nView, const std::filesystem::path& dir = {});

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

}  // namespace zorva
