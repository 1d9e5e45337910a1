/*
 * Finds processes by matching socket inode numbers. FindPortUse collects the inodes bound to a
 * port from the IPv4 and IPv6 tables, and OwnersOfSockets then walks the numeric directories under
 * `proc` for descriptors linking to those inodes. GuardHolder takes the same second step, starting
 * from an abstract Unix name instead of a port. Nothing is kept between calls, so an answer is a
 * snapshot and a process can come or go while it is gathered.
 */
#include "net/PortOwners.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace zorva {

namespace {

constexpr std::string_view kTcpListen = "0A";

// A file that cannot be opened reads as empty text, from which the parsers get no inodes.
std::string ReadWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> Words(std::string_view line) {
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

template <typename Each>
void ForEachLine(std::string_view text, Each each) {
    std::size_t at = 0;
    while (at < text.size()) {
        // The min turns npos into the text's length, so a last line without a newline is still
        // passed on and `at` then ends the loop.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        each(text.substr(at, end - at));
        at = end + 1;
    }
}

// Digits only, since strtoull alone would accept a sign or leading blanks. OwnersOfSockets also
// relies on this to tell process directories from names such as "net" and "self".
std::optional<std::uint64_t> Decimal(const std::string& word) {
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    return std::strtoull(word.c_str(), nullptr, 10);
}

}  // namespace

std::vector<std::uint64_t> SocketInodesOnPort(std::string_view procNetText, std::uint16_t port,
                                              Transport transport) {
    std::vector<std::uint64_t> inodes;
    ForEachLine(procNetText, [&](std::string_view line) {
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode ...
        const std::vector<std::string> w = Words(line);
        // Socket rows start with a number and a colon, which the heading lacks. Ten words are
        // needed because the inode is read from w[9].
        if (w.size() < 10 || w[0].empty() || w[0].back() != ':') {
            return;  // the heading, or not a socket line
        }
        // The port is the hexadecimal part after the colon: "0100007F:22B8" gives 0x22B8, port
        // 8888. IPv6 rows write the address as one run of hex digits, so the same split serves
        // them.
        const std::size_t colon = w[1].rfind(':');
        if (colon == std::string::npos) {
            return;
        }
        char* end = nullptr;
        const unsigned long localPort = std::strtoul(w[1].c_str() + colon + 1, &end, 16);
        if (*end != '\0' || localPort != port) {
            return;
        }
        if (transport == Transport::Tcp && w[3] != kTcpListen) {
            return;
        }
        // Inode 0 belongs to no open descriptor, so such a row could never lead to an owner and
        // does not count as holding the port.
        if (const auto inode = Decimal(w[9]); inode && *inode != 0) {
            inodes.push_back(*inode);
        }
    });
    return inodes;
}

std::vector<std::uint64_t> AbstractSocketInodes(std::string_view procNetUnixText,
                                                std::string_view name) {
    std::vector<std::uint64_t> inodes;
    // The table shows the leading NUL of an abstract name as "@". Sockets without a name have no
    // eighth word and drop out at the size check below.
    const std::string wanted = "@" + std::string(name);
    ForEachLine(procNetUnixText, [&](std::string_view line) {
        // Num RefCount Protocol Flags Type St Inode Path
        const std::vector<std::string> w = Words(line);
        if (w.size() >= 8 && w[7] == wanted) {
            if (const auto inode = Decimal(w[6])) {
                inodes.push_back(*inode);
            }
        }
    });
    return inodes;
}

std::vector<SocketOwner> OwnersOfSockets(const std::vector<std::uint64_t>& inodes,
                                         const std::filesystem::path& proc) {
    std::vector<SocketOwner> owners;
    if (inodes.empty()) {
        return owners;
    }
    std::vector<std::string> links;
    for (const std::uint64_t inode : inodes) {
        // A descriptor's link reads like "socket:[4711]", so building the same text for each inode
        // allows a plain string comparison.
        links.push_back("socket:[" + std::to_string(inode) + "]");
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
        const std::string pidText = entry.path().filename().string();
        const auto pid = Decimal(pidText);
        if (!pid) {
            continue;
        }
        // With an error code, a directory that cannot be opened gives an empty range instead of an
        // exception. A process whose descriptors this user may not read is thus passed over, and
        // the search goes on.
        std::error_code fdError;
        for (const auto& fd : std::filesystem::directory_iterator(entry.path() / "fd", fdError)) {
            std::error_code linkError;
            const std::string target = std::filesystem::read_symlink(fd.path(), linkError).string();
            if (!linkError && std::find(links.begin(), links.end(), target) != links.end()) {
                std::string program = ReadWhole(entry.path() / "comm");
                while (!program.empty() && (program.back() == '\n' || program.back() == '\r')) {
                    program.pop_back();
                }
                owners.push_back({static_cast<int>(*pid), program});
                break;
            }
        }
    }
    // Directory order is unspecified. Sorting makes the result repeatable and gives GuardHolder
    // the lowest pid when several processes share the socket.
    std::sort(owners.begin(), owners.end(),
              [](const SocketOwner& a, const SocketOwner& b) { return a.pid < b.pid; });
    return owners;
}

PortUse FindPortUse(std::uint16_t port, Transport transport, int instancePid,
                    const std::filesystem::path& proc) {
    std::vector<std::uint64_t> inodes;
    // Both families are read because an IPv6 socket that also takes IPv4 traffic is listed only in
    // the "6" table.
    const char* files[2] = {transport == Transport::Udp ? "net/udp" : "net/tcp",
                            transport == Transport::Udp ? "net/udp6" : "net/tcp6"};
    for (const char* file : files) {
        const std::vector<std::uint64_t> found =
            SocketInodesOnPort(ReadWhole(proc / file), port, transport);
        inodes.insert(inodes.end(), found.begin(), found.end());
    }
    PortUse use;
    if (inodes.empty()) {
        return use;
    }
    use.owners = OwnersOfSockets(inodes, proc);
    if (use.owners.empty()) {
        use.state = PortState::HeldUnknown;
        return use;
    }
    // One foreign owner is enough to make the port HeldByOther: with owners 100 and 200 and
    // instance 100, only 200 is reported. The list is not empty here, so all_of cannot hold
    // vacuously.
    const bool byInstance =
        instancePid != 0 && std::all_of(use.owners.begin(), use.owners.end(),
                                        [&](const SocketOwner& o) { return o.pid == instancePid; });
    if (byInstance) {
        use.state = PortState::HeldByInstance;
        return use;
    }
    // Name the others, not the instance beside them.
    use.owners.erase(std::remove_if(use.owners.begin(), use.owners.end(),
                                    [&](const SocketOwner& o) { return o.pid == instancePid; }),
                     use.owners.end());
    use.state = PortState::HeldByOther;
    return use;
}

// No value means either that nobody holds the name or that the holder's descriptors are
// unreadable; AbstractNameHeld tells the two apart.
std::optional<int> GuardHolder(std::string_view guardName, const std::filesystem::path& proc) {
    const std::vector<SocketOwner> owners =
        OwnersOfSockets(AbstractSocketInodes(ReadWhole(proc / "net/unix"), guardName), proc);
    if (owners.empty()) {
        return std::nullopt;
    }
    return owners.front().pid;
}

bool AbstractNameHeld(std::string_view name, const std::filesystem::path& proc) {
    return !AbstractSocketInodes(ReadWhole(proc / "net/unix"), name).empty();
}

}  // namespace zorva
