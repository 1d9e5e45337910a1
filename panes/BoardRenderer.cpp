#include "panes/BoardRenderer.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/FileUrl.h"
#include "app/Utf8.h"
#include "panes/BoardRecordMarkup.h"
#include "store/DataFiles.h"
#include "store/LogSnapshot.h"
#include "store/MessageLog.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

constexpr std::size_t kSeekBlock = 64 * 1024;

// The page, piece by piece. In memory every line ends with LF.
// The head names the page's character set, so that the engine never guesses it.
constexpr std::string_view kPageHead =
    "<HTML>\n<HEAD><META charset=\"UTF-8\"></HEAD>\n<BODY TEXT=#000000 link=#0000FF alink=#FF0000 "
    "vlink=#660099 background=back.gif "
    "BGCOLOR = #FFFFFF>";
constexpr std::string_view kRowOpen = "<TR>\n";
constexpr std::string_view kRecipientsRow1 =
    "<TD WIDTH = \"70%\"><FONT color = red><B></B></FONT><FONT color = \"#000000\"><B></B>";
constexpr std::string_view kRecipientsRow2 = "</FONT>\n<FONT color = blue> [";
constexpr std::string_view kRecipientsRow3 = "]</FONT><BR>\n";
constexpr std::string_view kSenderRow1 = "<TD WIDTH = \"70%\"><FONT color = green><B>";
constexpr std::string_view kSenderRow2 = "</B></FONT><FONT color = \"#000000\"><B>:</B>";
constexpr std::string_view kSenderRow3 = "</FONT><BR>\n";
constexpr std::string_view kQuoteOpen = "<blockquote>";
constexpr std::string_view kPageEnd = "<BR><BR><BR><BR><BR></BODY></HTML>\n";

constexpr std::string_view kBodyEntities[] = {"&amp;", "&quot;", "&lt;", "&gt;"};
constexpr std::string_view kLineBreak = "<BR>";
constexpr std::string_view kLinkOpen = "<a href =\"";
constexpr std::string_view kLinkMiddle = "\">";
constexpr std::string_view kLinkClose = "</a>";
constexpr std::string_view kLinkSchemes[] = {"http:", "https:", "ftp:", "file:"};

// Said where a body was cut: the program's own markup, nothing of the message.
constexpr std::string_view kBodyCutMark =
    "\xE2\x80\xA6<BR><FONT color = gray>\xEF\xBC\x88\xE9\x95\xB7\xE3\x81\x84\xE3\x81\x9F"
    "\xE3\x82\x81\xE4\xBB\xA5\xE4\xB8\x8B\xE7\x9C\x81\xE7\x95\xA5\xEF\xBC\x89</FONT><BR>";

std::error_code LastError() {
    return {errno, std::generic_category()};
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsLinkAddress(std::string_view address) {
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F || c == '"' || c == '<' || c == '>') {
            return false;
        }
    }
    return std::any_of(std::begin(kLinkSchemes), std::end(kLinkSchemes),
                       [&](std::string_view scheme) { return StartsWithNoCase(address, scheme); });
}

constexpr std::size_t kUndecided = std::string_view::npos;

// Length of the composer's link at the start of `text`, 0 when there is none:
// <a href ="ADDRESS">ADDRESS</a> with the same address twice. With `more` (the text goes
// on beyond what is given), kUndecided when the given text ends before it can tell.
std::size_t LinkLength(std::string_view text, bool more) {
    if (!text.starts_with(kLinkOpen)) {
        return more && kLinkOpen.starts_with(text) ? kUndecided : 0;
    }
    const std::size_t addressStart = kLinkOpen.size();
    const std::size_t quote = text.find('"', addressStart);
    if (quote == std::string_view::npos) {
        return more ? kUndecided : 0;
    }
    const std::string_view address = text.substr(addressStart, quote - addressStart);
    if (!IsLinkAddress(address)) {
        return 0;
    }
    const std::size_t length =
        addressStart + address.size() + kLinkMiddle.size() + address.size() + kLinkClose.size();
    if (more && text.size() < length) {
        return kUndecided;
    }
    std::string_view rest = text.substr(quote + 1);
    if (!rest.starts_with(">")) {
        return 0;
    }
    rest.remove_prefix(1);
    if (!rest.starts_with(address)) {
        return 0;
    }
    rest.remove_prefix(address.size());
    if (!rest.starts_with(kLinkClose)) {
        return 0;
    }
    return length;
}

// Collects the page and writes it with CR LF line ends, in large pieces.
class PageWriter {
  public:
    explicit PageWriter(std::FILE* file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }

    void Put(std::string_view memoryText) {
        for (char c : memoryText) {
            if (c == '\n') {
                buffer_.push_back('\r');
            }
            buffer_.push_back(c);
        }
        if (buffer_.size() >= kFlushAt) {
            Flush();
        }
    }
    void PutNumber(int n) { Put(std::to_string(n)); }

    // The first write error, if any.
    std::error_code Flush() {
        if (!buffer_.empty() && !error_ &&
            std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
            error_ = errno != 0 ? LastError() : std::make_error_code(std::errc::io_error);
        }
        buffer_.clear();
        return error_;
    }

  private:
    static constexpr std::size_t kFlushAt = 64 * 1024;
    std::FILE* file_;
    std::string buffer_;
    std::error_code error_;
};

void WriteRecord(PageWriter& page, const MessageRecord& record, int index) {
    // The time stamp is shown up to its "[" (no milliseconds); without one, whole.
    const std::size_t bracket = record.stamp.find('[');
    std::string stamp =
        bracket == std::string::npos ? record.stamp + "\n" : record.stamp.substr(0, bracket);

    page.Put(kTableOpenBefore);
    page.PutNumber(index);
    page.Put(kTableOpenAfter);
    page.Put(kRowOpen);
    if (record.recipients.empty()) {
        page.Put(kSenderRow1);
        page.Put(EscapeBoardText(record.sender));
        page.Put("\n");
        page.Put(kSenderRow2);
        page.Put(EscapeBoardText(stamp));
        page.Put(kSenderRow3);
    } else {
        page.Put(kRecipientsRow1);
        page.Put(EscapeBoardText(stamp));
        page.Put(kRecipientsRow2);
        page.Put(EscapeBoardText(record.recipients));
        page.Put("\n");
        page.Put(kRecipientsRow3);
    }
    page.Put(kQuoteOpen);
    const ShownBody body = SanitizeBoardBody(record.body, kBoardBodyMax, record.bodyCut);
    page.Put(body.text);
    if (body.cut) {
        page.Put(kBodyCutMark);
    }
    if (record.bodyTerminated) {
        page.Put("\n");
    }
    page.Put(kTableCloseBefore);
    page.PutNumber(index + 1);
    page.Put(kTableCloseAfter);
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// How much of the log before the point where a page's records end is compared before the
// page is extended: a log changed in place (records deleted, then new ones logged) does
// not end with the same bytes there, as every record carries its time stamp.
constexpr std::size_t kLogTailCompared = 256;

// What this process's last board of every record was made of, so that the next one for
// the same folder can take only the records logged since. Used under LockBoardPage.
struct WholeLogPage {
    std::filesystem::path dir;
    FileIdentity log;
    std::uint64_t logEnd = 0;  // just after the last record on the page
    std::string logTail;       // the log's bytes just before logEnd
    FileIdentity page;
    std::uint64_t pageBody = 0;  // the page's length without its end
    int records = 0;
};

std::optional<WholeLogPage>& LastWholeLogPage() {
    static std::optional<WholeLogPage> last;
    return last;
}

std::string ReadAt(int fd, std::uint64_t at, std::size_t length) {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n =
            ::pread(fd, bytes.data() + got, length - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// The length of kPageEnd as written (each LF as CR LF).
std::uint64_t PageEndOnDisk() {
    return kPageEnd.size() +
           static_cast<std::uint64_t>(std::count(kPageEnd.begin(), kPageEnd.end(), '\n'));
}

// Reads the board's records from `stream` and notes in `logEnd` the position after the
// last one whose body ended with its line end; nothing when the last one shown did not
// (its body may still grow, so no later page may start after it).
class TrackedRecords {
  public:
    TrackedRecords(std::FILE* stream, std::optional<std::uint64_t> start)
        : stream_(stream), logEnd_(start) {
        if (stream_ != nullptr) {
            reader_.emplace(stream_);
        }
    }
    bool Next(MessageRecord& record) {
        if (!reader_ || !reader_->Next(record, kBoardBodyRead)) {
            return false;
        }
        if (record.bodyTerminated) {
            logEnd_ = static_cast<std::uint64_t>(::ftello(stream_));
        } else {
            logEnd_.reset();
        }
        return true;
    }
    std::optional<std::uint64_t> logEnd() const { return logEnd_; }

  private:
    std::FILE* stream_;
    std::optional<MessageRecordReader> reader_;
    std::optional<std::uint64_t> logEnd_;
};

// Remembers the board of every record just written, or forgets the last one.
void RememberWholeLogPage(const std::filesystem::path& dir, const LogSnapshot& log,
                          std::optional<std::uint64_t> logEnd, int records) {
    std::optional<WholeLogPage>& last = LastWholeLogPage();
    last.reset();
    struct stat logStat {};
    struct stat pageStat {};
    if (!log.IsOpen() || !logEnd || ::fstat(log.Fd(), &logStat) != 0 ||
        ::stat(DataPath(dir, kBoardPageName).c_str(), &pageStat) != 0 ||
        static_cast<std::uint64_t>(pageStat.st_size) < PageEndOnDisk()) {
        return;
    }
    const auto tail = static_cast<std::size_t>(std::min<std::uint64_t>(*logEnd, kLogTailCompared));
    last = WholeLogPage{dir,
                        IdentityOf(logStat),
                        *logEnd,
                        ReadAt(log.Fd(), *logEnd - tail, tail),
                        IdentityOf(pageStat),
                        static_cast<std::uint64_t>(pageStat.st_size) - PageEndOnDisk(),
                        records};
}

// Extends the board of every record with the records logged since it was written, when
// that page and its log are still as they were; nothing when the page must be written
// anew.
std::optional<BoardResult> AppendToWholeLogPage(const std::filesystem::path& dir,
                                                LogSnapshot& log) {
    std::optional<WholeLogPage>& last = LastWholeLogPage();
    if (!last || last->dir != dir) {
        return std::nullopt;
    }
    std::FILE* stream = log.Stream();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> page(
        std::fopen(DataPath(dir, kBoardPageName).c_str(), "r+b"), &std::fclose);
    struct stat logStat {};
    struct stat pageStat {};
    if (stream == nullptr || !page || ::fstat(log.Fd(), &logStat) != 0 ||
        ::fstat(::fileno(page.get()), &pageStat) != 0 || IdentityOf(logStat) != last->log ||
        IdentityOf(pageStat) != last->page || log.Size() < last->logEnd ||
        static_cast<std::uint64_t>(pageStat.st_size) != last->pageBody + PageEndOnDisk() ||
        ReadAt(log.Fd(), last->logEnd - last->logTail.size(), last->logTail.size()) !=
            last->logTail ||
        ::fseeko(stream, static_cast<off_t>(last->logEnd), SEEK_SET) != 0 ||
        ::fseeko(page.get(), static_cast<off_t>(last->pageBody), SEEK_SET) != 0) {
        last.reset();
        return std::nullopt;
    }
    PageWriter writer(page.get());
    TrackedRecords records(stream, last->logEnd);
    MessageRecord record;
    int added = 0;
    while (records.Next(record)) {
        WriteRecord(writer, record, last->records + added);
        ++added;
    }
    writer.Put(kPageEnd);
    std::error_code error = writer.Flush();
    if (!error && std::fflush(page.get()) != 0) {
        error = LastError();
    }
    if (error || std::ferror(stream)) {
        last.reset();  // the page may be spoilt: it is written anew
        return std::nullopt;
    }
    BoardResult result;
    result.appendedAt = last->pageBody;
    result.lastAnchor = last->records + added - 1;
    const int total = last->records + added;
    page.reset();
    RememberWholeLogPage(dir, log, records.logEnd(), total);
    return result;
}

}  // namespace

void SeekToLastRecords(std::FILE* log, int count, int linesPerRecord) {
    std::fseek(log, 0, SEEK_SET);
    if (count == -1) {
        return;
    }
    const std::int64_t wanted = static_cast<std::int64_t>(count) * linesPerRecord + 1;
    if (wanted <= 0) {
        return;
    }
    if (::fseeko(log, 0, SEEK_END) != 0) {
        std::fseek(log, 0, SEEK_SET);
        return;
    }
    off_t blockStart = ::ftello(log);
    const auto block = std::make_unique_for_overwrite<char[]>(kSeekBlock);
    std::int64_t counted = 0;
    while (blockStart > 0) {
        const auto length =
            static_cast<std::size_t>(std::min<off_t>(blockStart, static_cast<off_t>(kSeekBlock)));
        blockStart -= static_cast<off_t>(length);
        if (::fseeko(log, blockStart, SEEK_SET) != 0 ||
            std::fread(block.get(), 1, length, log) != length) {
            break;  // unreadable: show from the beginning
        }
        // Only LF ends a line: a CR before it belongs to the same line end.
        for (std::size_t i = length; i > 0;) {
            const void* lf = ::memrchr(block.get(), '\n', i);
            if (lf == nullptr) {
                break;
            }
            i = static_cast<std::size_t>(static_cast<const char*>(lf) - block.get());
            if (++counted == wanted) {
                ::fseeko(log, blockStart + static_cast<off_t>(i) + 1, SEEK_SET);
                return;
            }
        }
    }
    std::fseek(log, 0, SEEK_SET);
}

std::string EscapeBoardText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::optional<std::string_view> BoardLinkAt(std::string_view text) {
    const std::size_t length = LinkLength(text, false);
    if (length == 0) {
        return std::nullopt;
    }
    const std::size_t addressLength =
        (length - kLinkOpen.size() - kLinkMiddle.size() - kLinkClose.size()) / 2;
    return text.substr(kLinkOpen.size(), addressLength);
}

std::string SanitizeBoardBody(std::string_view body) {
    return SanitizeBoardBody(body, std::string_view::npos, false).text;
}

ShownBody SanitizeBoardBody(std::string_view body, std::size_t maxBytes, bool more) {
    ShownBody shown;
    std::string& out = shown.text;
    out.reserve(std::min(body.size(), maxBytes) + 16);
    // Every piece goes whole or not at all, so the cut never splits an entity, a "<BR>"
    // or a link; a run of text is cut at a character boundary.
    const auto fits = [&](std::size_t bytes) {
        if (out.size() + bytes <= maxBytes) {
            return true;
        }
        shown.cut = true;
        return false;
    };
    // With `more`, the last bytes given may be the start of an entity or a character.
    constexpr std::size_t kLongestPiece = 8;
    const std::size_t end = !more                         ? body.size()
                            : body.size() > kLongestPiece ? body.size() - kLongestPiece
                                                          : 0;
    std::size_t i = 0;
    while (i < end) {
        const std::string_view rest = body.substr(i);
        const char c = body[i];
        if (c == '&') {
            const auto* entity =
                std::find_if(std::begin(kBodyEntities), std::end(kBodyEntities),
                             [&](std::string_view e) { return rest.starts_with(e); });
            const std::string_view piece = entity != std::end(kBodyEntities) ? *entity : "&amp;";
            if (!fits(piece.size())) {
                return shown;
            }
            out += piece;
            i += entity != std::end(kBodyEntities) ? entity->size() : 1;
        } else if (c == '<') {
            const std::size_t keep =
                rest.starts_with(kLineBreak) ? kLineBreak.size() : LinkLength(rest, more);
            if (keep == kUndecided) {
                shown.cut = true;  // a link that may go on beyond what was read
                return shown;
            }
            const std::string_view piece = keep > 0 ? rest.substr(0, keep) : "&lt;";
            if (!fits(piece.size())) {
                return shown;
            }
            out += piece;
            i += keep > 0 ? keep : 1;
        } else if (c == '>') {
            if (!fits(4)) {
                return shown;
            }
            out += "&gt;";
            ++i;
        } else {
            // A run of text, cut (if at all) at a character boundary.
            const std::string_view run = body.substr(i, body.find_first_of("&<>", i) - i);
            std::size_t take = std::min(run.size(), end - i);
            const bool full = !fits(take);
            if (full) {
                take = maxBytes - out.size();
            }
            if (take < run.size()) {
                take = Utf8PrefixLength(run, take);
            }
            out += run.substr(0, take);
            i += take;
            if (full || take < run.size()) {
                break;
            }
        }
    }
    shown.cut = shown.cut || i < body.size() || more;
    return shown;
}

BoardResult WriteBoardPage(const std::filesystem::path& dir, std::string_view pageName,
                           const PageTexts& texts, const RecordSource& next, std::stop_token stop) {
    BoardResult result;
    const std::filesystem::path pagePath = DataPath(dir, pageName);
    std::filesystem::path tempPath = pagePath;
    tempPath += ".tmp";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> page(std::fopen(tempPath.c_str(), "wb"),
                                                         &std::fclose);
    if (!page) {
        result.error = LastError();
        return result;
    }

    PageWriter writer(page.get());
    writer.Put(kPageHead);
    if (!texts.title.empty()) {
        writer.Put("<H3>");
        writer.Put(EscapeBoardText(texts.title));
        writer.Put("</H3>\n");
    }
    if (!texts.detail.empty()) {
        writer.Put("<P>");
        writer.Put(EscapeBoardText(texts.detail));
        writer.Put("</P>\n");
    }
    int written = 0;
    MessageRecord record;
    bool stopped = false;
    while (!(stopped = stop.stop_requested()) && next(record)) {
        WriteRecord(writer, record, written);
        ++written;
    }
    if (written == 0 && !texts.emptyNote.empty()) {
        writer.Put("<P>");
        writer.Put(EscapeBoardText(texts.emptyNote));
        writer.Put("</P>\n");
    }
    writer.Put(kPageEnd);

    // The new page replaces the old one only when it is whole.
    std::error_code writeError = writer.Flush();
    if (std::fclose(page.release()) != 0 && !writeError) {
        writeError = LastError();
    }
    if (!writeError && stopped) {
        writeError = std::make_error_code(std::errc::operation_canceled);
    }
    if (!writeError) {
        writeError = MoveIntoPlace(tempPath, pagePath, result.replacedPage);
    }
    if (writeError) {
        result.error = writeError;
        std::remove(tempPath.c_str());
        result.lastAnchor = -1;
        return result;
    }
    result.lastAnchor = written - 1;
    return result;
}

std::unique_lock<std::mutex> LockBoardPage() {
    static std::mutex boardPage;
    return std::unique_lock<std::mutex>(boardPage);
}

BoardResult RenderBoard(int nView, const std::filesystem::path& dir) {
    // One render at a time writes the page; the log itself is read from a snapshot, so
    // the data files are locked only for the moment it is taken.
    const auto pageLock = LockBoardPage();
    LogSnapshot log(dir);
    if (nView == -1) {
        if (std::optional<BoardResult> appended = AppendToWholeLogPage(dir, log)) {
            return *appended;
        }
    }
    std::FILE* stream = log.Stream();
    std::error_code logError;
    std::optional<std::uint64_t> start;
    if (!stream) {
        logError = log.IsOpen() ? LastError() : log.Error();  // no records on the page
    } else {
        SeekToLastRecords(stream, nView, 4);
        start = static_cast<std::uint64_t>(::ftello(stream));
    }
    TrackedRecords records(stream, start);
    BoardResult result = WriteBoardPage(
        dir, kBoardPageName, {}, [&](MessageRecord& record) { return records.Next(record); });
    if (!result.error) {
        if (logError) {
            result.error = logError;
        } else if (stream && std::ferror(stream)) {
            result.error = std::make_error_code(std::errc::io_error);
        }
    }
    if (nView == -1 && !result.error) {
        RememberWholeLogPage(dir, log, records.logEnd(), result.lastAnchor + 1);
    }
    return result;
}

BoardNavigation BoardNavigationTarget(const std::filesystem::path& dir, int lastAnchor) {
    BoardNavigation target{FileUrlOf(DataPath(dir, kBoardPageName)), false};
    if (lastAnchor != 0) {
        target.url += "#" + std::to_string(static_cast<std::int64_t>(lastAnchor) - 1);
        target.noCache = true;
    }
    return target;
}

}  // namespace zorva
