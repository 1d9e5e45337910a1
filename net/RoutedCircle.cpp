/*
 * Lets nodes on different IP segments agree on one master where broadcasts do not reach.
 * RoutedContacts merges the known addresses into one list, and SendToEach sends a packet to each
 * of them. A node that is not master can answer a search on its master's behalf: MasterToPointTo
 * decides, AnswerWithMaster sends, and MasterNamedByAnswer reads the result on the asking side.
 * Addresses are in host byte order throughout, and the mutex of RoutedCircle guards its listed and
 * pointed addresses.
 */
#include "net/RoutedCircle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "app/Settings.h"
#include "net/MasterSearch.h"
#include "net/NodeContext.h"
#include "net/Socket.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

constexpr std::size_t kPointedKept = 4;

bool IsHostAddress(std::uint32_t addr) {
    const std::uint32_t first = addr >> 24;
    return addr != 0 && first != 127 && first < 224;
}

void AddOnce(std::vector<std::uint32_t>& list, std::uint32_t addr) {
    if (std::find(list.begin(), list.end(), addr) == list.end()) {
        list.push_back(addr);
    }
}

}  // namespace

std::vector<std::uint32_t> ParsePeerAddresses(std::string_view text,
                                              std::vector<std::string>* rejected) {
    std::vector<std::uint32_t> addrs;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find_first_of(", \t\r\n", at);
        // With no separator left, npos as the length takes the rest of the text. Neighbouring
        // separators, as in ", ", yield empty words that are skipped below.
        const std::string word(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (word.empty()) {
            continue;
        }
        in_addr parsed{};
        // inet_pton takes only full dotted addresses, so host names and short forms such as "10.1"
        // end up in `rejected`.
        const bool valid =
            ::inet_pton(AF_INET, word.c_str(), &parsed) == 1 && IsHostAddress(ntohl(parsed.s_addr));
        if (valid) {
            AddOnce(addrs, ntohl(parsed.s_addr));
        } else if (rejected != nullptr) {
            rejected->push_back(word);
        }
    }
    return addrs;
}

std::string PeersSetting() {
    // A variable that is set but empty counts as unset, and the stored setting applies.
    if (const char* env = std::getenv("ZORVA_PEERS"); env != nullptr && *env != '\0') {
        return env;
    }
    return ReadSettingString("peers", "", 4096);
}

bool OnOwnSegment(std::uint32_t addr, std::uint32_t localAddr, std::uint32_t localMask) {
    return (addr & localMask) == (localAddr & localMask);
}

bool IsUnicastDestination(std::uint32_t destination, std::uint32_t localAddr,
                          std::uint32_t localMask) {
    if (destination == 0 || destination == 0xFFFFFFFFu || (destination >> 28) >= 14) {
        return false;  // unknown, the limited broadcast, multicast or reserved
    }
    return localMask == 0 || destination != BroadcastAddress(localAddr, localMask);
}

std::uint32_t MasterNamedByAnswer(std::uint32_t source, const WirePacket& answer) {
    const std::uint32_t named = answer.dwSenderAddr;
    return named != 0 && named != source && IsHostAddress(named) ? named : source;
}

std::optional<std::uint32_t> MasterToPointTo(const NodeContext& ctx, std::uint32_t asker,
                                             std::uint32_t destination) {
    const PeerNode& node = ctx.node;
    const std::uint32_t self = node.dwLocalAddr;
    const std::uint32_t mask = node.dwLocalMask;
    const std::uint32_t master = node.dwMasterAddr;
    // Broadcast questions get no pointer, or every follower that heard one would reply. A master
    // that is itself asking is not pointed to itself.
    if (ctx.legacyElection || node.bMaster != 0 || master == 0 || master == self ||
        master == asker || !IsUnicastDestination(destination, self, mask)) {
        return std::nullopt;
    }
    if (OnOwnSegment(asker, self, mask) && OnOwnSegment(master, self, mask)) {
        return std::nullopt;  // a plain segment: only its master answers, as always
    }
    return master;
}

void AnswerWithMaster(const NodeContext& ctx, std::uint32_t master, std::uint32_t asker) {
    const PeerNode& node = ctx.node;
    Socket s = OpenUdpSocket();
    // The master's address goes where the sender's own would stand. That mismatch with the
    // datagram's source is what MasterNamedByAnswer recognises.
    const WireBytes wire =
        PacketToWire(FillPacket(master, node.dwLocalMask, node.Circle(), cmd::kIamMaster, 0));
    SendDatagram(s, asker, kSearchReplyPort, wire.data(), wire.size());
}

bool PassesOverAnnouncement(const NodeContext& ctx, std::uint32_t announcer) {
    const PeerNode& node = ctx.node;
    const std::uint32_t self = node.dwLocalAddr;
    const std::uint32_t mask = node.dwLocalMask;
    const std::uint32_t master = node.dwMasterAddr;
    if (ctx.legacyElection || node.bMaster != 0 || master == 0 || master == self) {
        return false;
    }
    // Only a master on the own segment is kept against an announcer from outside. A node whose
    // master is already off the segment does not pass over any announcement here.
    return OnOwnSegment(master, self, mask) && !OnOwnSegment(announcer, self, mask);
}

void RoutedCircle::SetListed(std::vector<std::uint32_t> listed) {
    std::lock_guard lock(mutex_);
    listed_ = std::move(listed);
}

std::vector<std::uint32_t> RoutedCircle::Listed() const {
    std::lock_guard lock(mutex_);
    return listed_;
}

void RoutedCircle::NotePointedMaster(std::uint32_t master) {
    if (!IsHostAddress(master)) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Erasing first moves a known master to the front instead of listing it twice. From A, B, C,
    // D, noting C gives C, A, B, D; noting E then drops D.
    pointed_.erase(std::remove(pointed_.begin(), pointed_.end(), master), pointed_.end());
    pointed_.insert(pointed_.begin(), master);
    if (pointed_.size() > kPointedKept) {
        pointed_.resize(kPointedKept);
    }
}

std::vector<std::uint32_t> RoutedCircle::PointedMasters() const {
    std::lock_guard lock(mutex_);
    return pointed_;
}

std::vector<std::uint32_t> RoutedContacts(const NodeContext& ctx) {
    const PeerNode& node = ctx.node;
    const std::uint32_t self = node.dwLocalAddr;
    const std::uint32_t mask = node.dwLocalMask;
    const auto offSegment = [&](std::uint32_t addr) { return !OnOwnSegment(addr, self, mask); };
    // Listed addresses come first and, like the pointed masters below, are kept even when they lie
    // on the own segment. The other sources add only addresses outside it.
    std::vector<std::uint32_t> contacts = ctx.routed.Listed();
    for (const auto& entry : node.PeersCopy()) {
        if (offSegment(PeerAddr(entry.first))) {
            AddOnce(contacts, PeerAddr(entry.first));
        }
    }
    // A follower's table is empty: the circle it knows is the list its master sent.
    for (const PeerEntry& entry : ReadPeerListFile(ctx.dir)) {
        if (offSegment(entry.addr)) {
            AddOnce(contacts, entry.addr);
        }
    }
    if (const std::uint32_t master = node.dwMasterAddr; master != 0 && offSegment(master)) {
        AddOnce(contacts, master);
    }
    for (const std::uint32_t master : ctx.routed.PointedMasters()) {
        AddOnce(contacts, master);
    }
    // The listed and pointed addresses may include this node, which must not send its requests to
    // itself.
    contacts.erase(std::remove_if(contacts.begin(), contacts.end(),
                                  [self](std::uint32_t a) { return a == self || a == 0; }),
                   contacts.end());
    return contacts;
}

void SendToEach(const Socket& socket, const std::vector<std::uint32_t>& addrs,
                const WireBytes& wire) {
    for (const std::uint32_t addr : addrs) {
        SendDatagram(socket, addr, kRequestPort, wire.data(), wire.size());
    }
}

}  // namespace zorva
