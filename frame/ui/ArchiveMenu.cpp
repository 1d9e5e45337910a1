/*
 * Fills a submenu with the log's archives and hands the chosen archive's name to a callback. The
 * constructor attaches the menu to its parent, and aboutToShow then drives Refill, which rebuilds
 * the items from the folder.
 */
#include "frame/ui/ArchiveMenu.h"

#include "app/ui/QtText.h"
#include "res/MainMenu.h"
#include "res/StringTable.h"

namespace zorva {

namespace {

// The date of a time stamp: what stands before its first blank.
QString DateOf(const std::string& stamp) {
    // Without a blank, find gives npos and the whole stamp is kept; "2024-05-01 10:20" gives
    // "2024-05-01".
    return ToQt(stamp.substr(0, stamp.find(' ')));
}

// Qt menus take a single "&" as the mark of a shortcut letter, so it is doubled to show as itself.
QString PlainMenuText(QString text) {
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace

QString ArchiveItemText(const ArchiveInfo& archive) {
    const QString name = ToQt(archive.name);
    if (archive.firstStamp.empty()) {
        return Translated(textcontext::kBoardPages, res::kArchiveItemEmpty).arg(name);
    }
    // The three-argument arg() fills all places in one pass, so a "%1" inside a name is not
    // replaced again.
    return Translated(textcontext::kBoardPages, res::kArchiveItem)
        .arg(name, PlainMenuText(DateOf(archive.firstStamp)),
             PlainMenuText(DateOf(archive.lastStamp)));
}

ArchiveMenu::ArchiveMenu(QMenu* parent, std::filesystem::path dir, OpenFn open)
    : QMenu(Translated(textcontext::kMainMenu, res::kArchiveMenuText), parent),
      m_dir(std::move(dir)),
      m_open(std::move(open)) {
    setObjectName(QStringLiteral("archiveMenu"));
    parent->addSeparator();
    parent->addMenu(this);
    connect(this, &QMenu::aboutToShow, this, &ArchiveMenu::Refill);
    // The folder is read only when the menu opens.
    addAction(Translated(textcontext::kMainMenu, res::kNoArchivesText))->setEnabled(false);
}

void ArchiveMenu::Refill() {
    clear();
    const std::vector<ArchiveInfo> archives = ListArchives(m_dir);
    if (archives.empty()) {
        addAction(Translated(textcontext::kMainMenu, res::kNoArchivesText))->setEnabled(false);
        return;
    }
    for (const ArchiveInfo& archive : archives) {
        QAction* item = addAction(ArchiveItemText(archive));
        item->setData(ToQt(archive.name));
        // The name is captured by value because the list it comes from ends with Refill, long
        // before a click.
        connect(item, &QAction::triggered, this, [this, name = archive.name] { m_open(name); });
    }
}

}  // namespace zorva
