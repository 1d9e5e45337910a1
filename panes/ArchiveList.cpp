/*
 * Finds the log's archives in a folder and describes each by its number, size and first and last
 * time stamps. ListArchives walks the folder, keeps the regular files whose names ArchiveNumber
 * accepts, and has ReadSpan read both ends of each. An archive that cannot be opened is still
 * listed, with empty stamps.
 */
#include "panes/ArchiveList.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "app/Utf8.h"
#include "panes/BoardRenderer.h"
#include "store/DataFiles.h"
#include "store/MessageLog.h"

namespace zorva {

namespace {

constexpr std::size_t kStampMax = 62;  // the readers' limit of a time stamp line

std::string ShownStamp(const std::string& stamp) {
    // Without a "[" the search gives npos, and substr then takes the whole stamp.
    return CutUtf8(std::string_view(stamp).substr(0, stamp.find('[')), kStampMax);
}

// The first and the last record's time stamps; the last one found from the end, so the
// cost does not grow with the archive.
void ReadSpan(const std::filesystem::path& path, ArchiveInfo& info) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!file) {
        return;
    }
    MessageRecord record;
    if (!MessageRecordReader(file.get()).Next(record, 0)) {  // no body needed
        return;
    }
    info.firstStamp = ShownStamp(record.stamp);
    // This looks for the fifth line end from the end (1 * 4 + 1) and stops just after it. A file
    // with fewer is read from its start again, so an archive of one record gets the same stamp
    // twice.
    SeekToLastRecords(file.get(), 1, 4);
    info.lastStamp = MessageRecordReader(file.get()).Next(record, 0) ? ShownStamp(record.stamp)
                                                                     : info.firstStamp;
}

}  // namespace

std::optional<unsigned> NumberedName(std::string_view name, std::string_view prefix,
                                     std::string_view suffix) {
    // The size test keeps prefix and suffix from overlapping and the subtraction below from
    // wrapping. "message.txt" passes it with no digits left and is refused next.
    if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits =
        name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    // Refusing a leading zero gives each number one name: "message03.txt" is not a second archive
    // 3.
    if (digits.empty() || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    unsigned number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Only digits get this far, so what fails here is a number too large for unsigned.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<unsigned> ArchiveNumber(std::string_view name) {
    return NumberedName(name, kArchiveBaseName, ".txt");
}

std::vector<ArchiveInfo> ListArchives(const std::filesystem::path& dir) {
    std::vector<ArchiveInfo> archives;
    std::error_code error;
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    // The error_code forms do not throw. A folder that cannot be opened gives an empty list, and a
    // failure midway keeps the archives found so far.
    for (auto it = std::filesystem::directory_iterator(folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        const std::optional<unsigned> number = ArchiveNumber(name);
        std::error_code fileError;
        if (!number || !it->is_regular_file(fileError)) {
            continue;
        }
        ArchiveInfo info;
        info.name = name;
        info.number = *number;
        info.size = it->file_size(fileError);
        if (fileError) {
            info.size = 0;
        }
        ReadSpan(DataPath(dir, name), info);
        archives.push_back(std::move(info));
    }
    // Directory order is unspecified, and sorting by number puts message10.txt after message2.txt.
    std::sort(archives.begin(), archives.end(),
              [](const ArchiveInfo& a, const ArchiveInfo& b) { return a.number < b.number; });
    return archives;
}

}  // namespace zorva
