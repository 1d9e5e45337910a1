#pragma once

// The participant list file, iplist.txt: two-line entries (the address as an unsigned
// decimal number, the user name) in the order of the master's peer table.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "net/packet/PeerNode.h"

namespace zorva {

struct PeerEntry {
    std::uint32_t addr = 0;
    std::string name;
};

// The list text of a peer table: "%u\n" and the name and "\n" per entry, in table order.
std::string BuildPeerListText(const PeerTable& peers);

// Entries of a list text (LF or CR LF), skipping those whose address line reads as 0.
std::vector<PeerEntry> ParsePeerList(std::string_view text);
std::vector<PeerEntry> ReadPeerListFile(const std::filesystem::path& dir = {});

// Replaces iplist.txt whole under DataFileLock; a crash leaves the old or the new list.
std::error_code WritePeerListFile(std::string_view text, const std::filesystem::path& dir = {});

}  // namespace zorva
