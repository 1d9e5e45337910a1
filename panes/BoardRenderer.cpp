#include "panes/BoardRenderer.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

constexpr std::size_t kSeekBlock = 64 * 1024;

// The page, piece by piece. In memory every line ends with LF.
constexpr std::string_view kPageHead =
    "<HTML>\n<BODY TEXT=#000000 link=#0000FF alink=#FF0000 vlink=#660099 background=back.gif "
    "BGCOLOR = #FFFFFF>";
constexpr std::string_view kTableOpenBefore = "<a name = \"";
constexpr std::string_view kTableOpenAfter =
    "\"></a><TABLE bgcolor=\"#EFEFEF\" width = 90% align = center  BORDER = \"1\" "
    "CELLSPACING=\"0\" CELLPADDING=\"2\">\n";
constexpr std::string_view kRowOpen = "<TR>\n";
constexpr std::string_view kRecipientsRow1 =
    "<TD WIDTH = \"70%\"><FONT color = red><B></B></FONT><FONT color = \"#000000\"><B></B>";
constexpr std::string_view kRecipientsRow2 = "</FONT>\n<FONT color = blue> [";
constexpr std::string_view kRecipientsRow3 = "]</FONT><BR>\n";
constexpr std::string_view kSenderRow1 = "<TD WIDTH = \"70%\"><FONT color = green><B>";
constexpr std::string_view kSenderRow2 = "</B></FONT><FONT color = \"#000000\"><B>:</B>";
constexpr std::string_view kSenderRow3 = "</FONT><BR>\n";
constexpr std::string_view kQuoteOpen = "<blockquote>";
constexpr std::string_view kTableCloseBefore = "</blockquote><a href = \"#";
constexpr std::string_view kTableCloseAfter = "\">N</a></TD></TR></TABLE>\n";
constexpr std::string_view kPageEnd = "<BR><BR><BR><BR><BR></BODY></HTML>\n";

constexpr std::string_view kBodyEntities[] = {"&amp;", "&quot;", "&lt;", "&gt;"};
constexpr std::string_view kLineBreak = "<BR>";
constexpr std::string_view kLinkOpen = "<a href =\"";
constexpr std::string_view kLinkMiddle = "\">";
constexpr std::string_view kLinkClose = "</a>";
constexpr std::string_view kLinkSchemes[] = {"http:", "https:", "ftp:", "file:"};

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

// Length of the composer's link at the start of `text`, 0 when there is none:
// <a href ="ADDRESS">ADDRESS</a> with the same address twice.
std::size_t LinkLength(std::string_view text) {
    if (!text.starts_with(kLinkOpen)) {
        return 0;
    }
    const std::size_t addressStart = kLinkOpen.size();
    const std::size_t quote = text.find('"', addressStart);
    if (quote == std::string_view::npos) {
        return 0;
    }
    const std::string_view address = text.substr(addressStart, quote - addressStart);
    if (!IsLinkAddress(address)) {
        return 0;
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
    return addressStart + address.size() + kLinkMiddle.size() + address.size() + kLinkClose.size();
}

// Collects the page and writes it with CR LF line ends, in large pieces.
class PageWriter {
  public:
    explicit PageWriter(std::FILE* file) : file_(file) { buffer_.reserve(kFlushAt + 4096); }

    void Put(std::string_view memoryText) {
        for (char c : memoryText) {
            if (c == '\n') {
                buffer_.push_back('\r');
                ++written_;
            }
            buffer_.push_back(c);
            ++written_;
        }
        if (buffer_.size() >= kFlushAt) {
            Flush();
        }
    }
    void PutNumber(int n) { Put(std::to_string(n)); }
    // Bytes put so far, as they go to the file.
    std::uint64_t Written() const { return written_; }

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
    std::uint64_t written_ = 0;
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
    page.Put(SanitizeBoardBody(record.body));
    if (record.bodyTerminated) {
        page.Put("\n");
    }
    page.Put(kTableCloseBefore);
    page.PutNumber(index + 1);
    page.Put(kTableCloseAfter);
}

// Percent-encodes everything of a path but unreserved characters and "/".
std::string FileUrlPath(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(kHex[u >> 4]);
            out.push_back(kHex[u & 0xF]);
        }
    }
    return out;
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// How much of the log before the point where a page's records end is compared before
// the page is extended: a log rewritten in place (records deleted, then new ones logged)
// does not end with the same bytes there, as every record carries its time stamp.
constexpr std::size_t kLogTailCompared = 256;

// What this process's last page of every record was made of, so that the next one for
// the same folder can take only the records logged since. Used under DataFileLock.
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

// The length of kPageEnd as written (its LF as CR LF).
std::uint64_t PageEndOnDisk() {
    return kPageEnd.size() +
           static_cast<std::uint64_t>(std::count(kPageEnd.begin(), kPageEnd.end(), '\n'));
}

// Writes the records of `log` from its current position; the anchors count on from
// `first`. Returns the records written, and in `logEnd` the position after the last one
// whose body ended with its line end (nothing when the last one shown did not: its body
// may still grow, so no later page may start after it).
int WriteRecordsFrom(std::FILE* log, PageWriter& writer, int first,
                     std::optional<std::uint64_t>& logEnd) {
    MessageRecordReader reader(log);
    MessageRecord record;
    int written = 0;
    while (reader.Next(record)) {
        WriteRecord(writer, record, first + written);
        ++written;
        if (record.bodyTerminated) {
            logEnd = static_cast<std::uint64_t>(::ftello(log));
        } else {
            logEnd.reset();
        }
    }
    return written;
}

// Remembers the page just written whole from every record, or forgets the last one.
void RememberWholeLogPage(const std::filesystem::path& dir, std::FILE* log,
                          std::optional<std::uint64_t> logEnd, const std::filesystem::path& page,
                          std::uint64_t pageBody, int records) {
    std::optional<WholeLogPage>& last = LastWholeLogPage();
    last.reset();
    struct stat logStat {};
    struct stat pageStat {};
    if (log == nullptr || !logEnd || ::fstat(::fileno(log), &logStat) != 0 ||
        ::stat(page.c_str(), &pageStat) != 0) {
        return;
    }
    const std::size_t tail =
        static_cast<std::size_t>(std::min<std::uint64_t>(*logEnd, kLogTailCompared));
    last = WholeLogPage{dir,
                        IdentityOf(logStat),
                        *logEnd,
                        ReadAt(::fileno(log), *logEnd - tail, tail),
                        IdentityOf(pageStat),
                        pageBody,
                        records};
}

// Extends the page of every record with the records logged since it was written, when
// that page and its log are still as they were; nothing when the page must be written
// anew.
std::optional<BoardResult> AppendToWholeLogPage(const std::filesystem::path& dir) {
    std::optional<WholeLogPage>& last = LastWholeLogPage();
    if (!last || last->dir != dir) {
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
        std::fopen(DataPath(dir, kMessageLogName).c_str(), "rb"), &std::fclose);
    const std::filesystem::path pagePath = DataPath(dir, kBoardPageName);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> page(std::fopen(pagePath.c_str(), "r+b"),
                                                         &std::fclose);
    struct stat logStat {};
    struct stat pageStat {};
    if (!log || !page || ::fstat(::fileno(log.get()), &logStat) != 0 ||
        ::fstat(::fileno(page.get()), &pageStat) != 0 || IdentityOf(logStat) != last->log ||
        IdentityOf(pageStat) != last->page ||
        static_cast<std::uint64_t>(logStat.st_size) < last->logEnd ||
        static_cast<std::uint64_t>(pageStat.st_size) != last->pageBody + PageEndOnDisk() ||
        ReadAt(::fileno(log.get()), last->logEnd - last->logTail.size(), last->logTail.size()) !=
            last->logTail ||
        ::fseeko(log.get(), static_cast<off_t>(last->logEnd), SEEK_SET) != 0 ||
        ::fseeko(page.get(), static_cast<off_t>(last->pageBody), SEEK_SET) != 0) {
        last.reset();
        return std::nullopt;
    }
    PageWriter writer(page.get());
    std::optional<std::uint64_t> logEnd = last->logEnd;
    const int added = WriteRecordsFrom(log.get(), writer, last->records, logEnd);
    const std::uint64_t body = last->pageBody + writer.Written();
    writer.Put(kPageEnd);
    std::error_code error = writer.Flush();
    if (!error && std::fflush(page.get()) != 0) {
        error = LastError();
    }
    if (error || std::ferror(log.get())) {
        last.reset();  // the page may be spoilt: it is written anew
        return std::nullopt;
    }
    BoardResult result;
    result.appendedAt = last->pageBody;
    result.lastAnchor = last->records + added - 1;
    const int records = last->records + added;
    RememberWholeLogPage(dir, log.get(), logEnd, pagePath, body, records);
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
    const int fd = ::fileno(log);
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
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n =
                ::pread(fd, block.get() + got, length - got, blockStart + static_cast<off_t>(got));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (got < length) {
            break;  // unreadable: show from the beginning
        }
        for (std::size_t i = length; i-- > 0;) {
            // Only LF ends a line: a CR before it belongs to the same line end.
            if (block[i] == '\n' && ++counted == wanted) {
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

std::string SanitizeBoardBody(std::string_view body) {
    std::string out;
    out.reserve(body.size() + 16);
    std::size_t i = 0;
    while (i < body.size()) {
        const std::string_view rest = body.substr(i);
        const char c = body[i];
        if (c == '&') {
            const auto* entity =
                std::find_if(std::begin(kBodyEntities), std::end(kBodyEntities),
                             [&](std::string_view e) { return rest.starts_with(e); });
            if (entity != std::end(kBodyEntities)) {
                out += *entity;
                i += entity->size();
            } else {
                out += "&amp;";
                ++i;
            }
        } else if (c == '<') {
            std::size_t keep = rest.starts_with(kLineBreak) ? kLineBreak.size() : LinkLength(rest);
            if (keep > 0) {
                out += rest.substr(0, keep);
                i += keep;
            } else {
                out += "&lt;";
                ++i;
            }
        } else if (c == '>') {
            out += "&gt;";
            ++i;
        } else {
            out.push_back(c);
            ++i;
        }
    }
    return out;
}

BoardResult RenderBoard(int nView, const std::filesystem::path& dir) {
    BoardResult result;
    DataFileLock lock(dir);
    if (nView == -1) {
        if (std::optional<BoardResult> appended = AppendToWholeLogPage(dir)) {
            return *appended;
        }
    }

    const std::filesystem::path pagePath = DataPath(dir, kBoardPageName);
    std::filesystem::path tempPath = pagePath;
    tempPath += ".tmp";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> page(std::fopen(tempPath.c_str(), "wb"),
                                                         &std::fclose);
    if (!page) {
        result.error = LastError();
        return result;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log(
        std::fopen(DataPath(dir, kMessageLogName).c_str(), "rb"), &std::fclose);
    if (!log) {
        result.error = LastError();  // the page then shows no records
    }

    PageWriter writer(page.get());
    writer.Put(kPageHead);
    int written = 0;
    std::optional<std::uint64_t> logEnd;
    if (log) {
        SeekToLastRecords(log.get(), nView, 4);
        logEnd = static_cast<std::uint64_t>(::ftello(log.get()));
        written = WriteRecordsFrom(log.get(), writer, 0, logEnd);
        if (std::ferror(log.get()) && !result.error) {
            result.error = std::make_error_code(std::errc::io_error);
        }
    }
    const std::uint64_t body = writer.Written();
    writer.Put(kPageEnd);

    // The new page replaces the old one only when it is whole.
    std::error_code writeError = writer.Flush();
    if (std::fclose(page.release()) != 0 && !writeError) {
        writeError = LastError();
    }
    if (!writeError && std::rename(tempPath.c_str(), pagePath.c_str()) != 0) {
        writeError = LastError();
    }
    if (writeError) {
        result.error = writeError;
        std::remove(tempPath.c_str());
        result.lastAnchor = -1;
        return result;
    }
    if (nView == -1 && !result.error) {
        RememberWholeLogPage(dir, log.get(), logEnd, pagePath, body, written);
    }
    result.lastAnchor = written - 1;
    return result;
}

BoardNavigation BoardNavigationTarget(const std::filesystem::path& dir, int lastAnchor) {
    std::error_code error;
    std::filesystem::path page = std::filesystem::absolute(DataPath(dir, kBoardPageName), error);
    if (error) {
        page = DataPath(dir, kBoardPageName);
    }
    BoardNavigation target{"file://" + FileUrlPath(page.lexically_normal().string()), false};
    if (lastAnchor != 0) {
        target.url += "#" + std::to_string(static_cast<std::int64_t>(lastAnchor) - 1);
        target.noCache = true;
    }
    return target;
}

}  // namespace zorva
