#pragma once

// The submenu of the log's archives at the end of the message menu: each time it opens it
// lists the archives in the data folder (name and the dates of their first and last
// records); choosing one shows it as a page.

#include <QMenu>
#include <filesystem>
#include <functional>
#include <string>

#include "panes/ArchiveList.h"

namespace zorva {

class ArchiveMenu : public QMenu {
    Q_OBJECT
  public:
    using OpenFn = std::function<void(const std::string& archiveName)>;

    // Appended to `parent`, after a separator.
    ArchiveMenu(QMenu* parent, std::filesystem::path dir, OpenFn open);

    // Lists the archives as they are now (also done whenever the menu opens).
    void Refill();

  private:
    std::filesystem::path m_dir;
    OpenFn m_open;
};

// An archive as its menu item names it; "&" in the dates stays a plain "&".
QString ArchiveItemText(const ArchiveInfo& archive);

}  // namespace zorva
