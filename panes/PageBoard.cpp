#include "panes/PageBoard.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>

#include "panes/Composer.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

constexpr std::string_view kLinkOpen = "<a href =\"";
// The first window of records searched from the end, in records per record wanted; the
// window grows by this factor until enough records are found or it covers the log.
constexpr int kWindowFactor = 8;
constexpr int kFirstWindowMin = 256;
constexpr off_t kScanBlock = 1 << 20;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Where reading starts for the last `count` records, and where the whole records end, as
// the log stands under the lock (every append is whole then).
struct Window {
    off_t start = 0;
    off_t end = 0;
};

Window LockedWindow(std::FILE* log, int count, const std::filesystem::path& dir) {
    DataFileLock lock(dir);
    Window window;
    struct stat info {};
    if (::fstat(::fileno(log), &info) != 0) {
        return window;
    }
    window.end = info.st_size;
    SeekToLastRecords(log, count, 4);
    window.start = ::ftello(log);
    return window;
}

bool BodyLinksTo(std::string_view body, std::string_view address) {
    if (body.find(address) == std::string_view::npos) {
        return false;  // the quick test that most records fail
    }
    const std::optional<std::string_view> link = EmbeddedLink(body);
    return link && *link == address;
}

// Adds to `found` the start of each record in [start, end) of the log whose body links to
// `address`, keeping the last `wanted`; `start` begins a record. Reads large blocks and
// splits lines itself: four lines a record, as the record reader frames them, but without
// taking any record apart that is not the page's.
void ScanForLinks(int fd, off_t start, off_t end, std::string_view address, int wanted,
                  std::deque<off_t>& found) {
    const auto block = std::make_unique_for_overwrite<char[]>(kScanBlock);
    std::string body;  // the body line read so far
    off_t recordStart = start;
    int line = 0;  // of the record: 0 time stamp, 1 recipients, 2 sender, 3 body
    auto take = [&](std::string_view text) {
        if (BodyLinksTo(text, address)) {
            found.push_back(recordStart);
            if (static_cast<int>(found.size()) > wanted) {
                found.pop_front();
            }
        }
    };
    for (off_t pos = start; pos < end;) {
        const auto length = static_cast<std::size_t>(std::min<off_t>(end - pos, kScanBlock));
        const ssize_t got = ::pread(fd, block.get(), length, pos);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;
        }
        const char* p = block.get();
        const char* const stop = p + got;
        while (p < stop) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', stop - p));
            if (lf == nullptr) {
                if (line == 3) {
                    body.append(p, stop);
                }
                break;
            }
            if (line == 3) {
                std::string_view text(p, static_cast<std::size_t>(lf - p));
                if (!body.empty()) {
                    body.append(text);
                    text = body;
                }
                if (!text.empty() && text.back() == '\r') {
                    text.remove_suffix(1);  // a CR LF line end
                }
                take(text);
                body.clear();
            }
            p = lf + 1;
            line = (line + 1) % 4;
            if (line == 0) {
                recordStart = pos + (p - block.get());
            }
        }
        pos += got;
    }
    if (line == 3) {
        take(body);  // the last body may lack its line end at the end of the log
    }
}

// Start offsets of the last `wanted` records of `log` that link to `address`. Searches a
// window of the log's last records first and widens it only while too few are found, so a
// page talked about lately costs a read of the log's end only. The search itself runs
// without the data-file lock, so a long search never keeps an arriving message waiting: it
// reads only what was whole while the lock was held, and the log is only ever appended to
// or replaced by a rename (an open log keeps its bytes).
std::deque<off_t> LastLinkingRecords(std::FILE* log, int wanted, std::string_view address,
                                     const std::filesystem::path& dir) {
    std::deque<off_t> found;
    long long records = std::max(static_cast<long long>(wanted) * kWindowFactor,
                                 static_cast<long long>(kFirstWindowMin));
    for (;;) {
        const int count = records > INT_MAX / 4 ? -1 : static_cast<int>(records);
        const Window window = LockedWindow(log, count, dir);
        found.clear();
        ScanForLinks(::fileno(log), window.start, window.end, address, wanted, found);
        if (static_cast<int>(found.size()) >= wanted || window.start == 0 || count == -1) {
            return found;
        }
        records *= kWindowFactor;
    }
}

}  // namespace

std::optional<std::string_view> EmbeddedLink(std::string_view body) {
    for (std::size_t end = body.size(); end > 0;) {
        const std::size_t at = body.rfind(kLinkOpen, end - 1);
        if (at == std::string_view::npos) {
            break;
        }
        if (const auto address = BoardLinkAt(body.substr(at))) {
            return address;
        }
        end = at;
    }
    return std::nullopt;
}

bool LinksTo(const MessageRecord& record, std::string_view linkAddress) {
    const std::optional<std::string_view> link = EmbeddedLink(record.body);
    return link && *link == linkAddress;
}

BoardResult RenderPageBoard(int nView, std::string_view pageUrl, const PageTexts& texts,
                            const std::filesystem::path& dir) {
    const std::filesystem::path logPath = DataPath(dir, kMessageLogName);
    const std::string address = LinkAddress(pageUrl);
    File log(nullptr, &std::fclose);
    std::error_code logError;
    {
        DataFileLock lock(dir);
        log.reset(std::fopen(logPath.c_str(), "rb"));
        if (!log) {
            logError = {errno, std::generic_category()};  // the page then shows no records
        }
    }
    // The records of the page are found first, outside the lock (a search may read the
    // whole log); the page is then written from them under it, as the board is.
    std::deque<off_t> starts;
    if (log && !pageUrl.empty() && nView != 0) {
        starts = LastLinkingRecords(log.get(), nView < 0 ? INT_MAX : nView, address, dir);
    }

    DataFileLock lock(dir);
    std::optional<MessageRecordReader> reader;
    RecordSource source = [](MessageRecord&) { return false; };
    if (log && pageUrl.empty()) {
        SeekToLastRecords(log.get(), nView, 4);
        reader.emplace(log.get());
        source = [&](MessageRecord& record) { return reader->Next(record); };
    } else if (log) {
        reader.emplace(log.get());
        source = [&](MessageRecord& record) {
            if (starts.empty() || ::fseeko(log.get(), starts.front(), SEEK_SET) != 0) {
                return false;
            }
            starts.pop_front();
            return reader->Next(record);
        };
    }

    BoardResult result = WriteBoardPage(dir, kBoardPageName, texts, source);
    if (!result.error) {
        if (logError) {
            result.error = logError;
        } else if (log && std::ferror(log.get())) {
            result.error = std::make_error_code(std::errc::io_error);
        }
    }
    return result;
}

}  // namespace zorva
