#include "store/MessageLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "store/DataFiles.h"

namespace zorva {

std::string MessageRecord::ToText() const {
    std::string text;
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

bool MessageRecordReader::Next(MessageRecord& record) {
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
    if (!lines_.ReadLine(record.body, record.bodyTerminated)) {
        record.body.clear();
        record.bodyTerminated = false;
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
    DataFileLock lock(dir);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
        std::fopen(DataPath(dir, kMessageLogName).c_str(), "rb"), &std::fclose);
    if (!file) {
        return records;
    }
    MessageRecordReader reader(file.get());
    MessageRecord record;
    while (reader.Next(record)) {
        records.push_back(record);
    }
    return records;
}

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

std::error_code AppendMessageLog(std::string_view text, const std::filesystem::path& dir) {
    const std::string disk = ToDiskText(text);
    DataFileLock lock(dir);
    const int fd = ::open(DataPath(dir, kMessageLogName).c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {errno, std::generic_category()};
    }
    struct stat before {};
    const bool haveSize = ::fstat(fd, &before) == 0;
    std::error_code error = WriteAll(fd, disk);
    if (error && haveSize) {
        // Never leave part of a record behind: it would break the framing of every
        // record after it.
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
