/*
 * One mutex guards the three texts and another the peer table, and no method takes both, so
 * reading a text never waits for a table copy. Getters return copies made under the lock, which
 * stay valid whatever other threads store later. Text setters cut their input before it is kept,
 * so every reader can rely on the limits.
 */
#include "net/packet/PeerNode.h"

#include "app/Utf8.h"
#include "net/packet/WirePacket.h"
#include "store/TextFile.h"

namespace zorva {

std::atomic<bool> g_bMasterWatchRun{false};
std::atomic<bool> g_bPeerWatchRun{false};

std::string PeerNode::State() const {
    std::lock_guard lock(textMutex_);
    return state_;
}

void PeerNode::SetState(std::string_view state) {
    std::lock_guard lock(textMutex_);
    // The field size counts a NUL, so at most 25 bytes are kept.
    state_ = CutUtf8(state, kStateField - 1);
}

std::string PeerNode::Circle() const {
    std::lock_guard lock(textMutex_);
    return circle_;
}

void PeerNode::SetCircle(std::string_view circle) {
    std::lock_guard lock(textMutex_);
    circle_ = CutUtf8(circle, kPacketTextMax);
}

std::string PeerNode::UserName() const {
    std::lock_guard lock(textMutex_);
    return userName_;
}

void PeerNode::SetUserName(std::string_view name, WireEncoding fitsIn) {
    const std::size_t nul = name.find('\0');
    if (nul != std::string_view::npos) {
        name = name.substr(0, nul);
    }
    const std::string single = SingleLineField(name);
    // The length is measured on the flattened text, because that is what is stored and `keep` is
    // an offset into it. The lock is taken only afterwards and covers just the assignment.
    const std::size_t keep = PrefixFittingWire(single, fitsIn, kUserNameMax);
    std::lock_guard lock(textMutex_);
    userName_ = single.substr(0, keep);
}

PeerTable PeerNode::PeersCopy() const {
    std::lock_guard lock(peersMutex_);
    return peers_;
}

std::size_t PeerNode::PeerCount() const {
    std::lock_guard lock(peersMutex_);
    return peers_.size();
}

void PeerNode::SetPeer(std::uint32_t addr, std::string_view name) {
    std::lock_guard lock(peersMutex_);
    peers_[PeerKey(addr)] = SingleLineField(name);
}

bool PeerNode::RenamePeer(std::uint32_t addr, std::string_view name) {
    std::lock_guard lock(peersMutex_);
    // A lookup instead of operator[], so that a name arriving for a removed peer does not bring it
    // back.
    auto it = peers_.find(PeerKey(addr));
    if (it == peers_.end()) {
        return false;
    }
    it->second = SingleLineField(name);
    return true;
}

bool PeerNode::HasPeer(std::uint32_t addr) const {
    std::lock_guard lock(peersMutex_);
    return peers_.count(PeerKey(addr)) != 0;
}

void PeerNode::RemovePeer(std::uint32_t addr) {
    std::lock_guard lock(peersMutex_);
    peers_.erase(PeerKey(addr));
}

void PeerNode::ClearPeers() {
    std::lock_guard lock(peersMutex_);
    peers_.clear();
}

void ResetNode(PeerNode& node) {
    node.bMaster = 0;
    node.dwMasterAddr = 0;
    node.dwLocalAddr = 0;
    node.dwLocalMask = 0;
    node.dwTargetAddr = 0;
    node.SetState("");
    node.SetCircle(kDefaultCircle);
    node.SetUserName("");
    // Raised last: whoever sees a flag change here also sees the cleared fields.
    g_bMasterWatchRun = true;
    g_bPeerWatchRun = true;
}

}  // namespace zorva
