#include "panes/PageBoard.h"

#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Start offsets of the last `wanted` records of `log` that link to `address`. Searches a
// window of the log's last records first and widens it only while too few are found, so a
// page talked about lately costs a read of the log's end only.
std::deque<off_t> LastLinkingRecords(std::FILE* log, int wanted, std::string_view address) {
    std::deque<off_t> found;
    long long window = std::max(static_cast<long long>(wanted) * kWindowFactor,
                                static_cast<long long>(kFirstWindowMin));
    for (;;) {
        const int count = window > INT_MAX / 4 ? -1 : static_cast<int>(window);
        SeekToLastRecords(log, count, 4);
        const bool wholeLog = ::ftello(log) == 0;
        found.clear();
        MessageRecordReader reader(log);
        MessageRecord record;
        for (off_t start = ::ftello(log); reader.Next(record); start = ::ftello(log)) {
            if (LinksTo(record, address)) {
                found.push_back(start);
                if (static_cast<int>(found.size()) > wanted) {
                    found.pop_front();
                }
            }
        }
        if (static_cast<int>(found.size()) >= wanted || wholeLog || count == -1) {
            return found;
        }
        window *= kWindowFactor;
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
    DataFileLock lock(dir);
    File log(std::fopen(DataPath(dir, kMessageLogName).c_str(), "rb"), &std::fclose);
    const std::string address = LinkAddress(pageUrl);
    std::error_code logError;
    std::optional<MessageRecordReader> reader;
    RecordSource source = [](MessageRecord&) { return false; };
    std::deque<off_t> starts;

    if (!log) {
        logError = {errno, std::generic_category()};  // the page then shows no records
    } else if (pageUrl.empty() || nView < 0) {
        // Every record, or every linking one, in one pass from the tail's start.
        SeekToLastRecords(log.get(), pageUrl.empty() ? nView : -1, 4);
        reader.emplace(log.get());
        source = [&](MessageRecord& record) {
            while (reader->Next(record)) {
                if (pageUrl.empty() || LinksTo(record, address)) {
                    return true;
                }
            }
            return false;
        };
    } else if (nView > 0) {
        starts = LastLinkingRecords(log.get(), nView, address);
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
