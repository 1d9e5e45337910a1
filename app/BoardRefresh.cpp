/*
 * Rebuilds the board page from the message log in one pass: the log's bytes are read, converted
 * from their disk form, split into records, rendered as HTML and written over the page file. The
 * lock on the data folder comes first and is held until the function ends, so it spans both the
 * read and the replacement. Nothing is kept between calls, so a page depends only on the log and
 * on nView.
 */
#include "app/BoardRefresh.h"

#include <string>
#include <vector>

#include "store/DataFiles.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

// A plain rendering of the board's layout: one table per record, oldest first, each with
// an anchor and a link to the next one. Reads the whole log; the board renderer reads only
// its tail.
std::string RenderPage(const std::vector<MessageRecord>& records, int nView) {
    // With 25 records and nView 10, first is 15 and records 15 to 24 are shown. A negative nView,
    // or one not below the record count, leaves first at 0; nView 0 gives a page without tables.
    std::size_t first = 0;
    if (nView >= 0 && records.size() > static_cast<std::size_t>(nView)) {
        first = records.size() - static_cast<std::size_t>(nView);
    }
    std::string page =
        "<HTML>\n<BODY TEXT=#000000 link=#0000FF alink=#FF0000 vlink=#660099 "
        "background=back.gif BGCOLOR = #FFFFFF>";
    int k = 0;
    for (std::size_t i = first; i < records.size(); ++i) {
        const MessageRecord& r = records[i];
        // The stamp is shown up to its first '['; one without a bracket is kept whole.
        const std::size_t bracket = r.stamp.find('[');
        const std::string stamp =
            bracket == std::string::npos ? r.stamp + "\n" : r.stamp.substr(0, bracket);
        page += "<a name = \"" + std::to_string(k) +
                "\"></a><TABLE bgcolor=\"#EFEFEF\" width = 90% align = center  BORDER = \"1\" "
                "CELLSPACING=\"0\" CELLPADDING=\"2\">\n<TR>\n";
        if (r.recipients.empty()) {
            page += "<TD WIDTH = \"70%\"><FONT color = green><B>" + r.sender +
                    "\n</B></FONT><FONT color = \"#000000\"><B>:</B>" + stamp + "</FONT><BR>\n";
        } else {
            page +=
                "<TD WIDTH = \"70%\"><FONT color = red><B></B></FONT><FONT color = "
                "\"#000000\"><B></B>" +
                stamp + "</FONT>\n<FONT color = blue> [" + r.recipients + "\n]</FONT><BR>\n";
        }
        page += "<blockquote>" + r.body + (r.bodyTerminated ? "\n" : "");
        // Raised between the anchor and the link, so the table with anchor 0 links to #1, the
        // table after it.
        ++k;
        page += "</blockquote><a href = \"#" + std::to_string(k) + "\">N</a></TD></TR></TABLE>\n";
    }
    page += "<BR><BR><BR><BR><BR></BODY></HTML>\n";
    return page;
}

}  // namespace

void RegenerateBoard(int nView, const std::filesystem::path& dir) {
    DataFileLock lock(dir);
    std::error_code error;
    const std::string log = ReadFileBytes(DataPath(dir, kMessageLogName), error);
    const std::string page = RenderPage(ParseMessageRecords(FromDiskText(log)), nView);
    ReplaceFileAtomically(DataPath(dir, kBoardPageName), ToDiskText(page));
}

}  // namespace zorva
