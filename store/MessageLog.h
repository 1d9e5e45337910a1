#pragma once

// The message log, message.txt: a sequence of four-line records
// (time stamp, recipients, sender, body) with CR LF line ends on disk.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "store/TextFile.h"

namespace zorva {

struct MessageRecord {
    std::string stamp;            // line 1 without its line end
    std::string recipients;       // line 2; empty in every record that came over the network
    std::string sender;           // line 3
    std::string body;             // line 4
    bool bodyTerminated = false;  // line 4 ended with a line end
    bool bodyCut = false;         // line 4 was longer than the reader was asked to keep

    bool IsOwnCopy() const { return !recipients.empty(); }
    // The record as it travels and as it is appended: four LF-terminated lines.
    std::string ToText() const;
};

// Reads records in file order. A record is taken once its three head lines are complete
// (each ended by a line end); the file ending inside them ends the reading. A body that
// lacks its line end at the very end of the file is still taken.
class MessageRecordReader {
  public:
    explicit MessageRecordReader(std::FILE* file) : lines_(file) {}
    bool Next(MessageRecord& record) { return Next(record, std::string::npos); }
    // Keeps at most `bodyKeep` bytes of the body and passes over the rest (bodyCut).
    bool Next(MessageRecord& record, std::size_t bodyKeep);

  private:
    LineReader lines_;
};

std::vector<MessageRecord> ParseMessageRecords(std::string_view memoryText);
std::vector<MessageRecord> ReadMessageLog(const std::filesystem::path& dir = {});

// True when `text` is whole four-line records: it ends with LF, has a multiple of four
// lines, and every record's three head lines frame (no NUL bytes anywhere).
bool IsWholeRecords(std::string_view text);

// Takes text piece by piece.
class TextSink {
  public:
    virtual void Put(std::string_view text) = 0;

  protected:
    ~TextSink() = default;
};

// Appends one or more complete records (LF line ends) to message.txt under DataFileLock,
// so no reader and no other process ever sees part of it. On a failed or short write the
// log is cut back to its old length and the error is returned.
std::error_code AppendMessageLog(std::string_view text, const std::filesystem::path& dir = {});

// The same for records that `produce` puts into the sink it is given (memory text; each LF
// becomes CR LF on the way, in pieces of 64 KiB, so no disk copy of the whole is made).
// With `logBy`, the lock must be had by then and the write done by then, or the log is
// left as it was and the error is std::errc::timed_out.
std::error_code AppendMessageLogFrom(
    const std::function<void(TextSink&)>& produce, const std::filesystem::path& dir,
    std::optional<std::chrono::steady_clock::time_point> logBy = std::nullopt);

// The log has reached its limit when the low 32 bits of its size exceed 0x7FFFFFFF.
inline bool LogNeedsRotation(std::uint64_t size) {
    return static_cast<std::uint32_t>(size & 0xFFFFFFFFu) > 0x7FFFFFFFu;
}

}  // namespace zorva
