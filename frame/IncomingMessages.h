#pragma once

// What the window tells the user about new messages: the records that the log has gained
// since the last look, which of them came from someone else, and the one line of text a
// desktop notification shows for each.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "store/MessageLog.h"

namespace zorva {

// Reads the records appended to message.txt since the previous call. The first call only
// notes where the log ends. A log that was replaced or became shorter (rotation, the
// message edit dialog) is taken as read up to its new end: nothing in it counts as new.
// A log that appears after a look without one counts from its start. The log's end is
// taken under the data files' lock, so a look never ends inside a record being appended;
// of each body at most its first 64 KiB are read.
class LogTailReader {
  public:
    explicit LogTailReader(std::filesystem::path dir) : dir_(std::move(dir)) {}
    std::vector<MessageRecord> ReadNew();
    // The same, one record at a time, so that a look at a log that gained a million
    // records never holds them all.
    void ReadNew(const std::function<void(MessageRecord&)>& each);

  private:
    std::filesystem::path dir_;
    bool primed_ = false;
    std::uint64_t offset_ = 0;
    std::uint64_t device_ = 0;
    std::uint64_t inode_ = 0;
};

struct IncomingMessage {
    std::string sender;
    std::string firstLine;  // plain text
};

// The records that came from another instance: line 2 (the recipients) is empty, which
// every record received over the network has and no own copy of a send has, and the
// sender is not `localUserName` (a send to one's own entry comes back under that name).
std::vector<IncomingMessage> ForeignMessages(const std::vector<MessageRecord>& records,
                                             std::string_view localUserName);

// The foreign messages of one look at the log: all of them count as unread, but only the
// newest few are kept for notifications, so one body of a million records costs a few
// notifications, not a million.
struct IncomingBatch {
    static constexpr std::size_t kNewestKept = 3;
    std::vector<IncomingMessage> newest;  // oldest first, at most kNewestKept
    std::size_t notKept = 0;              // foreign messages before those
    bool Empty() const { return newest.empty(); }
};
IncomingBatch ReadIncoming(LogTailReader& reader, std::string_view localUserName);

// The first line of a stored body as plain text: the part before the first "<BR>", every
// tag removed, the entities "&lt;" "&gt;" "&amp;" "&quot;" decoded, cut to `maxBytes` at a
// character boundary.
std::string FirstLineAsText(std::string_view body, std::size_t maxBytes = 200);

}  // namespace zorva
