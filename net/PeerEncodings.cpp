/*
 * Decides for each peer address whether text is sent as UTF-8 or code page 932. A fixed mode
 * answers for every peer; in auto mode a table filled by Learn and Remember answers, and unknown
 * peers get UTF-8. A second set holds addresses that were only hinted at, until an encoding is
 * remembered for them. One mutex guards mode, table and set, while another puts saves in sequence.
 * The code page 932 peers can be written to a small text file and loaded back.
 */
#include "net/PeerEncodings.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

#include "net/AddressText.h"
#include "store/DataFiles.h"
#include "store/TextFile.h"

namespace zorva {

namespace {

constexpr std::string_view kCp932Word = "cp932";

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // tolower is undefined for most negative values, and a plain char above 0x7F may be
        // negative, hence the cast to unsigned char first.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

}  // namespace

// Only case is forgiven: "UTF-8" is accepted, while "utf8" or a word with blanks around it gives
// nullopt.
std::optional<EncodingMode> ParseEncodingMode(std::string_view text) {
    const std::string word = Lower(text);
    if (word == "auto") {
        return EncodingMode::Auto;
    }
    if (word == "utf-8") {
        return EncodingMode::Utf8;
    }
    if (word == kCp932Word) {
        return EncodingMode::Cp932;
    }
    return std::nullopt;
}

std::string_view EncodingModeName(EncodingMode mode) {
    switch (mode) {
        case EncodingMode::Utf8:
            return "utf-8";
        case EncodingMode::Cp932:
            return kCp932Word;
        case EncodingMode::Auto:
            break;
    }
    return "auto";
}

void PeerEncodings::SetMode(EncodingMode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

EncodingMode PeerEncodings::Mode() const {
    std::lock_guard lock(mutex_);
    return mode_;
}

WireEncoding PeerEncodings::SendEncoding(std::uint32_t addr) const {
    return PrefersCp932(addr) ? WireEncoding::Cp932 : WireEncoding::Utf8;
}

bool PeerEncodings::PrefersCp932(std::uint32_t addr) const {
    std::lock_guard lock(mutex_);
    switch (mode_) {
        case EncodingMode::Utf8:
            return false;
        case EncodingMode::Cp932:
            return true;
        case EncodingMode::Auto:
            break;
    }
    // A hint in hinted_ does not count here; only a remembered encoding changes the answer.
    const auto it = known_.find(addr);
    return it != known_.end() && it->second == WireEncoding::Cp932;
}

std::optional<WireEncoding> PeerEncodings::Known(std::uint32_t addr) const {
    std::lock_guard lock(mutex_);
    const auto it = known_.find(addr);
    if (it == known_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Tells whether the choice for this peer flipped, not whether the entry is new: a first Utf8 gives
// false, since unknown already meant UTF-8, and a first Cp932 gives true. A fixed mode stores
// nothing.
bool PeerEncodings::Remember(std::uint32_t addr, WireEncoding encoding) {
    std::lock_guard lock(mutex_);
    if (mode_ != EncodingMode::Auto) {
        return false;
    }
    hinted_.erase(addr);
    const auto it = known_.find(addr);
    const bool wasCp932 = it != known_.end() && it->second == WireEncoding::Cp932;
    known_[addr] = encoding;
    return wasCp932 != (encoding == WireEncoding::Cp932);
}

bool PeerEncodings::Learn(std::uint32_t addr, ReadAs as) {
    switch (as) {
        case ReadAs::Utf8:
            return Remember(addr, WireEncoding::Utf8);
        case ReadAs::Cp932:
            return Remember(addr, WireEncoding::Cp932);
        // These readings leave the entry alone, so a peer known as Cp932 stays so after a plain
        // ASCII text.
        case ReadAs::Ascii:
        case ReadAs::Raw:
            break;
    }
    return false;
}

bool PeerEncodings::NoteHint(std::uint32_t addr) {
    std::lock_guard lock(mutex_);
    if (mode_ != EncodingMode::Auto || known_.count(addr) != 0) {
        return false;
    }
    // insert reports whether the address was new, so repeated hints give true once, until
    // KeepOnly, Clear or Load drops the address.
    return hinted_.insert(addr).second;
}

// Returns true when a Cp932 entry was dropped, which in auto mode means that peer falls back to
// UTF-8. An empty list drops everything.
bool PeerEncodings::KeepOnly(const std::vector<std::uint32_t>& addrs) {
    std::lock_guard lock(mutex_);
    const auto listed = [&addrs](std::uint32_t addr) {
        return std::find(addrs.begin(), addrs.end(), addr) != addrs.end();
    };
    bool forgotCp932 = false;
    for (auto it = known_.begin(); it != known_.end();) {
        if (listed(it->first)) {
            ++it;
            continue;
        }
        forgotCp932 = forgotCp932 || it->second == WireEncoding::Cp932;
        // erase returns the next element, so the loop advances by hand only for entries it keeps.
        it = known_.erase(it);
    }
    for (auto it = hinted_.begin(); it != hinted_.end();) {
        it = listed(*it) ? std::next(it) : hinted_.erase(it);
    }
    return forgotCp932;
}

void PeerEncodings::Clear() {
    std::lock_guard lock(mutex_);
    known_.clear();
    hinted_.clear();
}

std::vector<std::uint32_t> PeerEncodings::Cp932Peers() const {
    std::lock_guard lock(mutex_);
    std::vector<std::uint32_t> peers;
    for (const auto& [addr, encoding] : known_) {
        if (encoding == WireEncoding::Cp932) {
            peers.push_back(addr);
        }
    }
    return peers;
}

void PeerEncodings::Save(const std::filesystem::path& dir) const {
    // Held from the snapshot to the file change, so a slower save cannot overwrite a newer list
    // with an older one. Cp932Peers takes and releases mutex_ itself, so lookups do not wait for
    // the disk.
    std::lock_guard lock(saveMutex_);
    const std::vector<std::uint32_t> peers = Cp932Peers();
    if (peers.empty()) {
        // Nothing remembered: no file, so a circle of this program alone has none.
        ForgetRememberedPeers(dir);
        return;
    }
    // Not flushed to disk: the node removes the file at every start, a crash loses nothing
    // that matters.
    ReplaceFileAtomically(DataPath(dir, kRememberedPeersName),
                          ToDiskText(FormatRememberedPeers(peers)), Durability::ReadersOnly);
}

void PeerEncodings::Load(const std::filesystem::path& dir) {
    std::error_code error;
    const std::string text = ReadFileBytes(DataPath(dir, kRememberedPeersName), error);
    // Taken only after the file is read. UTF-8 entries are lost too, as the file lists only Cp932
    // peers.
    std::lock_guard lock(mutex_);
    known_.clear();
    hinted_.clear();
    for (const std::uint32_t addr : ParseRememberedPeers(text)) {
        known_[addr] = WireEncoding::Cp932;
    }
}

std::string FormatRememberedPeers(const std::vector<std::uint32_t>& cp932Peers) {
    std::vector<std::uint32_t> sorted = cp932Peers;
    std::sort(sorted.begin(), sorted.end());
    std::string text;
    for (const std::uint32_t addr : sorted) {
        text += AddrToDotted(addr);
        text += ' ';
        text += kCp932Word;
        text += '\n';
    }
    return text;
}

// Lines that do not fit are skipped without failing the rest. A last line without a newline still
// counts, and a trailing carriage return is cut.
std::vector<std::uint32_t> ParseRememberedPeers(std::string_view text) {
    std::vector<std::uint32_t> peers;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        end = end == std::string_view::npos ? text.size() : end;
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || Lower(line.substr(blank + 1)) != kCp932Word) {
            continue;
        }
        in_addr a{};
        if (::inet_pton(AF_INET, std::string(line.substr(0, blank)).c_str(), &a) == 1) {
            // inet_pton writes network byte order; the table's keys are in host order.
            peers.push_back(ntohl(a.s_addr));
        }
    }
    return peers;
}

void ForgetRememberedPeers(const std::filesystem::path& dir) {
    std::error_code ignored;
    // The error_code overload does not throw on a filesystem error, and a file already absent is
    // no error.
    std::filesystem::remove(DataPath(dir, kRememberedPeersName), ignored);
}

}  // namespace zorva
