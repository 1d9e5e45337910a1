#pragma once

// The message log's archives, message1.txt, message2.txt, ..., which the rotation leaves
// beside message.txt, as the window offers them for reading.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva {

struct ArchiveInfo {
    std::string name;  // "message3.txt"
    unsigned number = 0;
    std::uint64_t size = 0;
    // Time stamps of the first and the last record, cut at "[" (as the board shows them)
    // and to 62 bytes; empty for an archive without records.
    std::string firstStamp;
    std::string lastStamp;
};

// The number in `name` = `prefix` + a decimal number from 1 without leading zeros +
// `suffix`; nothing when `name` is not so made.
std::optional<unsigned> NumberedName(std::string_view name, std::string_view prefix,
                                     std::string_view suffix);

// The number of an archive name: the log's base name "message", a decimal number from 1
// without leading zeros, ".txt". Nothing for every other name.
std::optional<unsigned> ArchiveNumber(std::string_view name);

// The regular files of the data folder named as archives, in the order of their numbers,
// with the time stamps of their first and last records.
std::vector<ArchiveInfo> ListArchives(const std::filesystem::path& dir = {});

}  // namespace zorva
