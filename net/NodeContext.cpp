/*
 * Passes the node's operator event lines to one replaceable handler, remembers the last
 * participant list text, and switches the node between master and follower.
 */
#include "net/NodeContext.h"

#include "net/AddressText.h"

namespace zorva {

void NodeContext::SetEventHandler(EventHandler handler) {
    std::lock_guard lock(eventMutex_);
    events_ = std::move(handler);
}

void NodeContext::Emit(const std::string& line) {
    // Under the lock so that lines from different threads never interleave.
    std::lock_guard lock(eventMutex_);
    // The handler runs with the lock held, so it must not call Emit or SetEventHandler itself.
    if (events_) {
        events_(line);
    }
}

bool NodeContext::NoteListText(const std::string& text) {
    std::lock_guard lock(listMutex_);
    if (text == lastListText_) {
        return false;
    }
    lastListText_ = text;
    return true;
}

void AdoptMaster(NodeContext& ctx, std::uint32_t addr, bool mayBeSelf) {
    PeerNode& node = ctx.node;
    const bool wasMaster = node.bMaster != 0;
    // The exchange also yields the old address, so following the same master again reports
    // nothing.
    const std::uint32_t previous = node.dwMasterAddr.exchange(addr);
    const bool master = mayBeSelf && addr == node.dwLocalAddr;
    node.bMaster = master ? 1 : 0;
    if (master && !wasMaster) {
        ctx.Emit("became master");
    } else if (!master && (wasMaster || previous != addr)) {
        ctx.Emit("follows master " + AddrToDotted(addr));
    }
}

}  // namespace zorva
