/*
 * Shows the entries of the peer list file as rows with check boxes and hands them to the composer
 * as plain values. The address stored with a row identifies it; the visible text is only built
 * from it by ParticipantText. ReloadParticipants replaces the rows and carries the ticks over by
 * address through SetTicked, and Entries reads the same stored data back.
 */
#include "panes/ui/CQuorlIpList.h"

#include "app/Settings.h"
#include "app/ui/CQuorlDeckDoc.h"
#include "app/ui/QtText.h"
#include "net/AddressText.h"
#include "store/PeerListFile.h"

namespace zorva {

namespace {

constexpr int kAddressRole = Qt::UserRole;

}  // namespace

// Appends two characters between address and name in either case. With viewIp off, the name Ann
// gives " *Ann" for this node and "  Ann" for another.
std::string ParticipantText(std::uint32_t addr, const std::string& name, std::uint32_t localAddr,
                            bool viewIp) {
    std::string text = viewIp ? AddrToDotted(addr) : std::string();
    text += addr == localAddr ? " *" : "  ";
    text += name;
    return text;
}

CQuorlIpList::CQuorlIpList(CQuorlDeckDoc* doc, QWidget* parent) : QListWidget(parent), m_pDoc(doc) {
    m_bViewIp = ReadSettingBool("viewip", false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setUniformItemSizes(true);
}

CQuorlIpList::~CQuorlIpList() {
    // Stored as 1 or 0 and read back by the next constructor.
    WriteSettingInt("viewip", m_bViewIp ? 1 : 0);
}

// m_bViewIp and the local address are applied while the rows are built, so a change of either
// shows after the next reload. Without a document the local address counts as 0 and the path is
// empty.
void CQuorlIpList::ReloadParticipants() {
    const std::uint32_t localAddr = m_pDoc != nullptr ? m_pDoc->Node().dwLocalAddr.load() : 0;
    const auto entries =
        ReadPeerListFile(m_pDoc != nullptr ? m_pDoc->Dir() : std::filesystem::path());

    // clear() deletes the items, so the ticked addresses are saved first.
    std::vector<std::uint32_t> ticked;
    for (int i = 0; i < count(); ++i) {
        if (item(i)->checkState() != Qt::Unchecked) {
            ticked.push_back(item(i)->data(kAddressRole).toUInt());
        }
    }
    clear();
    for (const PeerEntry& entry : entries) {
        auto* row = new QListWidgetItem(
            ToQt(ParticipantText(entry.addr, entry.name, localAddr, m_bViewIp)));
        row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // An item shows a check box only once it has a check state, so the unticked state is set
        // explicitly.
        row->setCheckState(Qt::Unchecked);
        row->setData(kAddressRole, entry.addr);
        insertItem(0, row);  // each entry above those read before it
    }
    // An address no longer listed matches no row and is dropped.
    for (std::uint32_t addr : ticked) {
        SetTicked(addr, true);
    }
}

std::vector<ParticipantEntry> CQuorlIpList::Entries() const {
    std::vector<ParticipantEntry> entries;
    entries.reserve(static_cast<std::size_t>(count()));
    for (int i = 0; i < count(); ++i) {
        const QListWidgetItem* row = item(i);
        entries.push_back({row->checkState() != Qt::Unchecked, FromQt(row->text()),
                           row->data(kAddressRole).toUInt()});
    }
    return entries;
}

// Changes nothing when no row has the address; where several share it, only the topmost changes.
void CQuorlIpList::SetTicked(std::uint32_t addr, bool ticked) {
    for (int i = 0; i < count(); ++i) {  // the first entry with this address, from the top
        if (item(i)->data(kAddressRole).toUInt() == addr) {
            item(i)->setCheckState(ticked ? Qt::Checked : Qt::Unchecked);
            return;
        }
    }
}

}  // namespace zorva
