#pragma once

// Which peers speak code page 932. The setting "encoding" (section "Zorva") chooses:
// "auto" learns it per peer from what each one sends, "cp932" takes every peer as one,
// "utf-8" converts nothing at all.
//
// In "auto", a peer whose text is not valid UTF-8 but valid code page 932 is remembered
// as a code page 932 peer; one whose text is valid UTF-8 beyond ASCII as a UTF-8 peer
// (plain ASCII tells nothing). The memory belongs to the participant list: a peer is
// forgotten when a list arrives without it, and all of it when the node starts. The node
// writes the code page 932 peers to peer-encodings.txt beside iplist.txt, so that
// `zorva send`, a process of its own, sends to them as the node would.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/TextEncoding.h"

namespace zorva {

enum class EncodingMode { Auto, Utf8, Cp932 };

inline constexpr std::string_view kEncodingKey = "encoding";
inline constexpr std::string_view kRememberedPeersName = "peer-encodings.txt";

// "auto", "utf-8", "cp932" (letter case aside); nothing for any other text.
std::optional<EncodingMode> ParseEncodingMode(std::string_view text);
std::string_view EncodingModeName(EncodingMode mode);

class PeerEncodings {
  public:
    void SetMode(EncodingMode mode);
    EncodingMode Mode() const;

    // What is sent to `addr`: code page 932 when the mode says so or the peer is
    // remembered so, else UTF-8.
    WireEncoding SendEncoding(std::uint32_t addr) const;
    // Whether bytes from `addr` are read as code page 932 first.
    bool PrefersCp932(std::uint32_t addr) const;

    // What is remembered of `addr` ("auto" only).
    std::optional<WireEncoding> Known(std::uint32_t addr) const;
    // Remembers `addr` ("auto" only); true when that changed what is sent to it.
    bool Remember(std::uint32_t addr, WireEncoding encoding);
    // Learns from how text from `addr` read; true when that changed what is sent to it.
    bool Learn(std::uint32_t addr, ReadAs as);

    // A list named `addr` in code page 932 (it may speak it, or another node may have
    // converted its own name for that master). True the first time for a peer not known
    // either way: then it is asked for its name once.
    bool NoteHint(std::uint32_t addr);

    // Forgets every peer not in `addrs` (a list that arrived); true when a code page 932
    // peer was among them.
    bool KeepOnly(const std::vector<std::uint32_t>& addrs);
    void Clear();

    std::vector<std::uint32_t> Cp932Peers() const;

    // peer-encodings.txt in `dir`: written when code page 932 peers are remembered, removed
    // when none are left. Loading reads it into the memory (for `zorva send`).
    void Save(const std::filesystem::path& dir) const;
    void Load(const std::filesystem::path& dir);

  private:
    mutable std::mutex mutex_;
    EncodingMode mode_ = EncodingMode::Auto;
    std::map<std::uint32_t, WireEncoding> known_;
    std::set<std::uint32_t> hinted_;
    mutable std::mutex saveMutex_;  // one writer of the file at a time, newest state last
};

// The text of peer-encodings.txt: one line "A.B.C.D cp932" per peer, in address order.
std::string FormatRememberedPeers(const std::vector<std::uint32_t>& cp932Peers);
// Its peers; lines that do not read are skipped.
std::vector<std::uint32_t> ParseRememberedPeers(std::string_view text);

// Removes peer-encodings.txt from `dir` (bring-up: nothing is remembered yet).
void ForgetRememberedPeers(const std::filesystem::path& dir);

}  // namespace zorva
