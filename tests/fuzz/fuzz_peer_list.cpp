// Participant-list reader: any bytes parse; the text rebuilt from the entries reads back
// to the same entries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/packet/PeerNode.h"
#include "store/PeerListFile.h"
#include "store/TextFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto entries = zorva::ParsePeerList(text);
    zorva::PeerTable table;
    for (const auto& e : entries) {
        if (e.addr == 0 || e.name.find('\n') != std::string::npos) {
            std::abort();  // the reader skips address 0 and splits at line ends
        }
        // Table names never hold line ends (the node turns them into blanks).
        table[zorva::PeerKey(e.addr)] = zorva::SingleLineField(e.name);
    }
    const auto again = zorva::ParsePeerList(zorva::BuildPeerListText(table));
    if (again.size() != table.size()) {
        std::abort();
    }
    std::size_t i = 0;
    for (const auto& [key, name] : table) {
        if (again[i].addr != zorva::PeerAddr(key) || again[i].name != name) {
            std::abort();
        }
        ++i;
    }
    return 0;
}
