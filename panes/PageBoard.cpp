#include "panes/PageBoard.h"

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
#include "store/LogSnapshot.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

constexpr std::string_view kLinkOpen = "<a href =\"";
// The first window of records searched from the end, in records per record wanted; the
// window grows by this factor until enough records are found or it covers the log.
constexpr int kWindowFactor = 8;
constexpr int kFirstWindowMin = 256;
constexpr off_t kScanBlock = 1 << 20;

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

// Start offsets of the last `wanted` records of the snapshot that link to `address`.
// Searches a window of the log's last records first and widens it only while too few are
// found, so a page talked about lately costs a read of the log's end only.
std::deque<off_t> LastLinkingRecords(LogSnapshot& log, int wanted, std::string_view address) {
    std::deque<off_t> found;
    long long records = std::max(static_cast<long long>(wanted) * kWindowFactor,
                                 static_cast<long long>(kFirstWindowMin));
    const auto end = static_cast<off_t>(log.Size());
    for (;;) {
        const int count = records > INT_MAX / 4 ? -1 : static_cast<int>(records);
        SeekToLastRecords(log.Stream(), count, 4);
        const off_t start = ::ftello(log.Stream());
        found.clear();
        ScanForLinks(log.Fd(), start, end, address, wanted, found);
        if (static_cast<int>(found.size()) >= wanted || start <= 0 || count == -1) {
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
    return BodyLinksTo(record.body, linkAddress);
}

BoardResult RenderPageBoard(int nView, std::string_view pageUrl, const PageTexts& texts,
                            const std::filesystem::path& dir) {
    // The log is read from a snapshot, so the data files are locked only for the moment it
    // is taken, however long the search for the page's records takes.
    const auto pageLock = LockBoardPage();
    LogSnapshot log(dir);
    std::FILE* stream = log.Stream();
    std::error_code logError;
    std::optional<MessageRecordReader> reader;
    RecordSource source = [](MessageRecord&) { return false; };
    std::deque<off_t> starts;
    if (!stream) {
        logError = log.IsOpen() ? std::error_code(errno, std::generic_category())
                                : log.Error();  // the page then shows no records
    } else if (pageUrl.empty()) {
        SeekToLastRecords(stream, nView, 4);
        reader.emplace(stream);
        source = [&](MessageRecord& record) { return reader->Next(record, kBoardBodyRead); };
    } else {
        if (nView != 0) {
            starts = LastLinkingRecords(log, nView < 0 ? INT_MAX : nView, LinkAddress(pageUrl));
        }
        source = [&](MessageRecord& record) {
            if (starts.empty() || ::fseeko(stream, starts.front(), SEEK_SET) != 0) {
                return false;
            }
            starts.pop_front();
            reader.emplace(stream);  // a reader keeps read-ahead of its own
            return reader->Next(record, kBoardBodyRead);
        };
    }

    BoardResult result = WriteBoardPage(dir, kBoardPageName, texts, source);
    if (!result.error) {
        if (logError) {
            result.error = logError;
        } else if (stream && std::ferror(stream)) {
            result.error = std::make_error_code(std::errc::io_error);
        }
    }
    return result;
}

}  // namespace zorva
