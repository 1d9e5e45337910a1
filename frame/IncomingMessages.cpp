/*
 * Finds what the log has gained since the last look and reduces it to sender and first line for
 * notifications. LogTailReader remembers the log's identity and end between calls and hands over
 * records one by one; ReadIncoming filters these by sender and keeps the newest few with a count
 * of the rest. State lives in the reader, so the same one must be used for each look.
 */
#include "frame/IncomingMessages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>

#include "app/Utf8.h"
#include "dialogs/MessageEditModel.h"
#include "store/DataFiles.h"
#include "store/LogSnapshot.h"
#include "store/TextFile.h"

namespace zorva {

std::vector<MessageRecord> LogTailReader::ReadNew() {
    std::vector<MessageRecord> records;
    ReadNew([&records](MessageRecord& record) { records.push_back(std::move(record)); });
    return records;
}

void LogTailReader::ReadNew(const std::function<void(MessageRecord&)>& each) {
    // The log's end as it stood under the data files' lock: never inside an append.
    LogSnapshot log(dir_);
    struct stat st {};
    if (!log.IsOpen() || ::fstat(log.Fd(), &st) != 0) {
        // Primed with a zero identity means "looked, but there was no log", which the next call
        // recognizes as a log that has appeared.
        primed_ = true;
        offset_ = 0;
        device_ = inode_ = 0;
        return;
    }
    const std::uint64_t size = log.Size();
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    // A log that appears after a look without one is read from its start.
    const bool appeared = primed_ && device_ == 0 && inode_ == 0;
    // With 900 bytes read before, a size of 1200 is read from 900 on, while a size of 400 or
    // another inode just moves the mark to the new end. The first call is not primed and reads
    // nothing.
    const bool sameFile =
        appeared || (primed_ && device == device_ && inode == inode_ && size >= offset_);
    // Kept aside because offset_ moves to the new end before the reading starts.
    const std::uint64_t from = offset_;
    primed_ = true;
    device_ = device;
    inode_ = inode;
    offset_ = size;
    std::FILE* stream = log.Stream();
    if (!sameFile || size == from || !stream ||
        ::fseeko(stream, static_cast<off_t>(from), SEEK_SET) != 0) {
        return;
    }
    // Of a body only its beginning is kept: the first line is all that is shown of it.
    constexpr std::size_t kBodyKept = 64 * 1024;
    MessageRecordReader reader(stream);
    MessageRecord record;
    while (reader.Next(record, kBodyKept)) {
        each(record);
        // The callback may have moved parts out of the record, so the next one starts from a fresh
        // object.
        record = MessageRecord();
    }
}

namespace {

bool IsForeign(const MessageRecord& record, std::string_view localUserName) {
    return !record.IsOwnCopy() && record.sender != localUserName;
}

}  // namespace

std::vector<IncomingMessage> ForeignMessages(const std::vector<MessageRecord>& records,
                                             std::string_view localUserName) {
    std::vector<IncomingMessage> out;
    for (const MessageRecord& record : records) {
        if (IsForeign(record, localUserName)) {
            out.push_back({record.sender, FirstLineAsText(record.body)});
        }
    }
    return out;
}

IncomingBatch ReadIncoming(LogTailReader& reader, std::string_view localUserName) {
    std::deque<IncomingMessage> newest;
    std::size_t seen = 0;
    reader.ReadNew([&](MessageRecord& record) {
        if (!IsForeign(record, localUserName)) {
            return;
        }
        // The sender is moved out, so the IsForeign check must come first.
        newest.push_back({std::move(record.sender), FirstLineAsText(record.body)});
        if (newest.size() > IncomingBatch::kNewestKept) {
            newest.pop_front();
        }
        ++seen;
    });
    IncomingBatch batch;
    batch.newest.assign(std::make_move_iterator(newest.begin()),
                        std::make_move_iterator(newest.end()));
    // Five foreign messages leave three in the batch and two counted here.
    batch.notKept = seen - batch.newest.size();
    return batch;
}

std::string FirstLineAsText(std::string_view body, std::size_t maxBytes) {
    std::size_t end = body.size();
    for (std::string_view br : {std::string_view("<BR>"), std::string_view("<br>")}) {
        // find gives npos when there is no break, and min then keeps the full length.
        end = std::min(end, body.find(br));
    }
    std::string_view line = body.substr(0, end);
    std::string withoutTags;
    bool inTag = false;
    for (char c : line) {
        // A "<" that is not closed drops the rest of the line, while a ">" outside a tag is kept
        // as text.
        if (c == '<') {
            inTag = true;
        } else if (c == '>' && inTag) {
            inTag = false;
        } else if (!inTag && c != '\r' && c != '\n') {
            withoutTags.push_back(c);
        }
    }
    // Entities are decoded after the tags are gone, or a written "&lt;b&gt;" would be removed as a
    // tag; cutting last keeps an entity from being split.
    return CutUtf8(HtmlToText(withoutTags), maxBytes);
}

}  // namespace zorva
