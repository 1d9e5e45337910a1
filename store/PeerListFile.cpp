#include "store/PeerListFile.h"

#include "net/AddressText.h"
#include "store/DataFiles.h"
#include "store/TextFile.h"

namespace zorva {

std::string BuildPeerListText(const PeerTable& peers) {
    std::string text;
    for (const auto& [key, name] : peers) {
        text += std::to_string(PeerAddr(key));
        text += '\n';
        text += name;
        text += '\n';
    }
    return text;
}

std::vector<PeerEntry> ParsePeerList(std::string_view text) {
    std::vector<PeerEntry> entries;
    std::size_t pos = 0;
    auto nextLine = [&](std::string_view& line) {
        if (pos >= text.size()) {
            return false;
        }
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        line = text.substr(pos, end - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        pos = end + 1;
        return true;
    };
    std::string_view addrLine;
    std::string_view nameLine;
    while (nextLine(addrLine)) {
        if (!nextLine(nameLine)) {
            nameLine = {};
        }
        const std::uint32_t addr = DecimalToAddr(addrLine);
        if (addr != 0) {
            entries.push_back({addr, std::string(nameLine)});
        }
    }
    return entries;
}

std::vector<PeerEntry> ReadPeerListFile(const std::filesystem::path& dir) {
    std::string text;
    {
        DataFileLock lock(dir);
        std::error_code error;
        text = ReadFileBytes(DataPath(dir, kPeerListName), error);
    }
    return ParsePeerList(text);
}

std::error_code WritePeerListFile(std::string_view text, const std::filesystem::path& dir) {
    const std::string disk = ToDiskText(text);
    DataFileLock lock(dir);
    // The list is the master's table as last pushed, emptied at every start and pushed anew
    // after every join: nothing to keep over a crash, and a flush costs a list milliseconds
    // of the disk's time when a whole circle writes its lists at once.
    return ReplaceFileAtomically(DataPath(dir, kPeerListName), disk, Durability::ReadersOnly);
}

}  // namespace zorva
