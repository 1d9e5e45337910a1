#pragma once

// The local node's network state, shared by every network thread and by the window.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "app/TextEncoding.h"

namespace zorva {

inline constexpr std::size_t kUserNameField = 64;  // 63 bytes and a NUL
inline constexpr std::size_t kUserNameMax = 63;
// The longest UTF-8 form of a name whose code page 932 form fits the 63 bytes (one byte
// there can take three in UTF-8).
inline constexpr std::size_t kUserNameKeptMax = 3 * kUserNameMax;
inline constexpr std::size_t kStateField = 26;
inline constexpr std::string_view kDefaultCircle = "none";
inline constexpr std::string_view kStateInNet = "innet";

// Peer table: participant address (host order) as a signed key, so 128.0.0.0 and above
// come before 127.255.255.255 and below; value = user name.
using PeerTable = std::map<std::int32_t, std::string>;

inline std::int32_t PeerKey(std::uint32_t addr) {
    return static_cast<std::int32_t>(addr);
}
inline std::uint32_t PeerAddr(std::int32_t key) {
    return static_cast<std::uint32_t>(key);
}

struct PeerNode {
    std::atomic<std::uint8_t> bMaster{0};
    std::atomic<std::uint32_t> dwMasterAddr{0};
    std::atomic<std::uint32_t> dwLocalAddr{0};
    std::atomic<std::uint32_t> dwLocalMask{0};
    // The peer the watchdog's sweep probes. Sends and their probes are given their
    // destination directly, so a sweep can never redirect a send.
    std::atomic<std::uint32_t> dwTargetAddr{0};

    // Texts that several threads read and write: accessed through the functions below.
    std::string State() const;
    void SetState(std::string_view state);
    std::string Circle() const;
    void SetCircle(std::string_view circle);  // cut to 25 bytes at a character boundary
    std::string UserName() const;
    // Names never hold line ends (they become blanks): they are written as file lines.
    // The name is cut, at a character boundary, to what fits the wire's 63 bytes in
    // `fitsIn`: a name sent in code page 932 keeps up to 63 bytes of that form (31 kana).
    void SetUserName(std::string_view name, WireEncoding fitsIn = WireEncoding::Utf8);

    // Peer table operations, one at a time under the node's table lock.
    PeerTable PeersCopy() const;
    std::size_t PeerCount() const;
    void SetPeer(std::uint32_t addr, std::string_view name);     // insert or rename
    bool RenamePeer(std::uint32_t addr, std::string_view name);  // false when absent
    bool HasPeer(std::uint32_t addr) const;
    void RemovePeer(std::uint32_t addr);
    void ClearPeers();

  private:
    mutable std::mutex textMutex_;
    std::string state_;
    std::string circle_;
    std::string userName_;

    mutable std::mutex peersMutex_;
    PeerTable peers_;
};

// Process-wide run flags of the two watchdogs.
extern std::atomic<bool> g_bMasterWatchRun;
extern std::atomic<bool> g_bPeerWatchRun;

// Clears the node's addresses, state and user name, sets the circle to "none" and raises
// both watchdog run flags. The peer table is left as it is.
void ResetNode(PeerNode& node);

}  // namespace zorva
