#pragma once

// The favorites menu's builder on a Qt menu: items carry their command number, submenus
// are made detached and only become part of the menu once inserted.

#include <QMenu>
#include <functional>
#include <memory>
#include <string>

#include "frame/Favorites.h"

namespace zorva {

class QMenuBuilder : public MenuBuilder {
  public:
    using CommandHandler = std::function<void(int command)>;

    // Fills `menu`, which it does not own. Commands above `lastHandled` have no handler
    // and appear disabled.
    QMenuBuilder(QMenu* menu, CommandHandler onCommand, int lastHandled);
    ~QMenuBuilder() override;

    void AppendItem(int command, const std::string& text) override;
    std::unique_ptr<MenuBuilder> CreateSubmenu() override;
    void InsertSubmenu(int position, const std::string& text,
                       std::unique_ptr<MenuBuilder> sub) override;

    QMenu* menu() const { return menu_; }

  private:
    QMenuBuilder(std::unique_ptr<QMenu> owned, CommandHandler onCommand, int lastHandled);

    QMenu* menu_;
    std::unique_ptr<QMenu> owned_;  // a submenu not inserted (yet)
    CommandHandler onCommand_;
    int lastHandled_;
};

}  // namespace zorva
