/*
 * Turns log text into records and appends new records to the log. Both reading paths put a stdio
 * stream under the same MessageRecordReader, one over memory and one over a LogSnapshot, so they
 * frame alike. Both appending functions meet in AppendMessageLogFrom, which holds the lock while
 * the producer feeds a DiskTextWriter. The writer converts line ends, gathers small pieces and
 * remembers its first error, which Finish() reports and which makes the append cut the log back.
 */
#include "store/MessageLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "store/DataFiles.h"
#include "store/LogSnapshot.h"

namespace zorva {

std::string MessageRecord::ToText() const {
    std::string text;
    // The 4 is for the four line ends.
    text.reserve(stamp.size() + recipients.size() + sender.size() + body.size() + 4);
    text += stamp;
    text += '\n';
    text += recipients;
    text += '\n';
    text += sender;
    text += '\n';
    text += body;
    text += '\n';
    return text;
}

// The fields are filled in place, so after a false return the record may hold parts of an
// incomplete one and must not be used.
bool MessageRecordReader::Next(MessageRecord& record, std::size_t bodyKeep) {
    bool terminated = false;
    if (!lines_.ReadLine(record.stamp, terminated) || !terminated) {
        return false;
    }
    if (!lines_.ReadLine(record.recipients, terminated) || !terminated) {
        return false;
    }
    if (!lines_.ReadLine(record.sender, terminated) || !terminated) {
        return false;
    }
    // When the file ends right after the sender's line end there is no fourth line to read. The
    // record is still taken, with an empty, unterminated body.
    if (!lines_.ReadLine(record.body, record.bodyTerminated, bodyKeep, &record.bodyCut)) {
        record.body.clear();
        record.bodyTerminated = false;
        record.bodyCut = false;
    }
    return true;
}

std::vector<MessageRecord> ParseMessageRecords(std::string_view memoryText) {
    std::vector<MessageRecord> records;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        fmemopen(const_cast<char*>(memoryText.data()), memoryText.size(), "r"), &std::fclose);
    if (memoryText.empty() || !file) {
        return records;
    }
    MessageRecordReader reader(file.get());
    MessageRecord record;
    while (reader.Next(record)) {
        records.push_back(record);
    }
    return records;
}

std::vector<MessageRecord> ReadMessageLog(const std::filesystem::path& dir) {
    std::vector<MessageRecord> records;
    LogSnapshot log(dir);
    std::FILE* stream = log.Stream();
    if (!stream) {
        return records;
    }
    MessageRecordReader reader(stream);
    MessageRecord record;
    while (reader.Next(record)) {
        records.push_back(record);
    }
    return records;
}

// Since the last byte must be an LF, the number of LFs is the number of lines: "a\nb\nc\nd\n" has
// four and passes, while the same text without "d\n" has three and fails.
bool IsWholeRecords(std::string_view text) {
    if (text.empty() || text.back() != '\n' || text.find('\0') != std::string_view::npos) {
        return false;
    }
    std::size_t lines = 0;
    for (char c : text) {
        if (c == '\n') {
            ++lines;
        }
    }
    return lines % 4 == 0;
}

namespace {

// Writes memory text to an open log with the log's line ends, in large pieces.
class DiskTextWriter final : public TextSink {
  public:
    explicit DiskTextWriter(int fd) : fd_(fd) { buffer_.reserve(kFlushAt); }

    void Put(std::string_view text) override {
        while (!text.empty()) {
            const std::size_t lf = text.find('\n');
            const std::string_view run = text.substr(0, lf);
            if (!run.empty()) {
                Append(run);
                // The flag lives across calls, so "a\r" in one Put and "\n" in the next still give
                // a single CR LF. An empty run leaves it alone, because the CR may have ended the
                // previous piece.
                lastWasCr_ = run.back() == '\r';
            }
            if (lf == std::string_view::npos) {
                return;
            }
            // An LF that already follows a CR is not doubled (as ToDiskText).
            Append(lastWasCr_ ? std::string_view("\n") : std::string_view("\r\n"));
            lastWasCr_ = false;
            text.remove_prefix(lf + 1);
        }
    }

    std::error_code Finish() {
        Flush();
        return error_;
    }

  private:
    static constexpr std::size_t kFlushAt = 64 * 1024;

    void Append(std::string_view bytes) {
        // Flushing first keeps the bytes in order and the buffer within 64 KiB. It also means that
        // the buffer is empty whenever a long run is written directly: with 10 bytes waiting, a
        // run of 70000 first sends the 10, then itself.
        if (buffer_.size() + bytes.size() > kFlushAt) {
            Flush();
        }
        if (bytes.size() >= kFlushAt) {
            if (!error_) {
                error_ = WriteAll(fd_, bytes);  // a long run goes as it is
            }
            return;
        }
        buffer_.append(bytes);
    }

    void Flush() {
        // After the first error nothing more is written, but the buffer is still emptied, so a
        // producer that goes on putting text does not make it grow.
        if (!error_ && !buffer_.empty()) {
            error_ = WriteAll(fd_, buffer_);
        }
        buffer_.clear();
    }

    int fd_;
    std::string buffer_;
    bool lastWasCr_ = false;
    std::error_code error_;
};

}  // namespace

std::error_code AppendMessageLog(std::string_view text, const std::filesystem::path& dir) {
    return AppendMessageLogFrom([text](TextSink& sink) { sink.Put(text); }, dir);
}

std::error_code AppendMessageLogFrom(const std::function<void(TextSink&)>& produce,
                                     const std::filesystem::path& dir,
                                     std::optional<std::chrono::steady_clock::time_point> logBy) {
    // The lock is built inside the optional because the two cases need different constructors. It
    // is released on return, after any cutting back and the close.
    const std::optional<DataFileLock> lock =
        logBy ? std::optional<DataFileLock>(std::in_place, dir, *logBy)
              : std::optional<DataFileLock>(std::in_place, dir);
    if (!lock->Held()) {
        return std::make_error_code(std::errc::timed_out);
    }
    const int fd = ::open(DataPath(dir, kMessageLogName).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    struct stat before {};
    // Taken under the lock and before the first write, this size marks where the new bytes begin,
    // so cutting back to it removes only what this call added.
    const bool haveSize = ::fstat(fd, &before) == 0;
    DiskTextWriter writer(fd);
    produce(writer);
    std::error_code error = writer.Finish();
    // The deadline is checked again after the last write, so records that were written completely
    // but too late are removed as well.
    if (!error && logBy && std::chrono::steady_clock::now() > *logBy) {
        error = std::make_error_code(std::errc::timed_out);
    }
    if (error && haveSize) {
        // Never leave part of a record behind: it would break the framing of every
        // record after it. Nor a late one, whose sender has been told it did not arrive.
        if (::ftruncate(fd, before.st_size) != 0) {
            // Nothing more can be done; the caller learns of the write error.
        }
    }
    if (::close(fd) != 0 && !error) {
        error = {errno, std::generic_category()};
    }
    return error;
}

}  // namespace zorva
