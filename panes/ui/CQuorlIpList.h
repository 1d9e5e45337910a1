#pragma once

// The participant list pane: one line with a check box per participant of iplist.txt,
// newest entry of the file at the top. The ticked entries are the recipients of SEND.

#include <QListWidget>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "panes/Composer.h"

namespace zorva {

class CQuorlDeckDoc;

class CQuorlIpList : public QListWidget {
    Q_OBJECT
  public:
    CQuorlIpList(CQuorlDeckDoc* doc, QWidget* parent = nullptr);
    ~CQuorlIpList() override;  // writes "viewip"

    // Rebuilds the list from iplist.txt; ticked participants that are still listed stay
    // ticked.
    void ReloadParticipants();

    // What the composer reads: every entry's tick, text and address, in list order.
    std::vector<ParticipantEntry> Entries() const;
    void SetTicked(std::uint32_t addr, bool ticked);

    bool m_bViewIp = false;

  private:
    CQuorlDeckDoc* m_pDoc;
};

// The entry text: the dotted address when shown, the marker " *" for this node or two
// blanks for the others, then the user name.
std::string ParticipantText(std::uint32_t addr, const std::string& name, std::uint32_t localAddr,
                            bool viewIp);

}  // namespace zorva
