#include "frame/ui/QMenuBuilder.h"

#include "app/ui/QtText.h"

namespace zorva {

QMenuBuilder::QMenuBuilder(QMenu* menu, CommandHandler onCommand, int lastHandled)
    : menu_(menu), onCommand_(std::move(onCommand)), lastHandled_(lastHandled) {}

QMenuBuilder::QMenuBuilder(std::unique_ptr<QMenu> owned, CommandHandler onCommand, int lastHandled)
    : menu_(owned.get()),
      owned_(std::move(owned)),
      onCommand_(std::move(onCommand)),
      lastHandled_(lastHandled) {}

QMenuBuilder::~QMenuBuilder() = default;

void QMenuBuilder::AppendItem(int command, const std::string& text) {
    QAction* action = menu_->addAction(ToQt(text));
    action->setData(command);
    if (command > lastHandled_) {
        action->setEnabled(false);
        return;
    }
    auto handler = onCommand_;
    QObject::connect(action, &QAction::triggered, menu_, [handler, command] { handler(command); });
}

std::unique_ptr<MenuBuilder> QMenuBuilder::CreateSubmenu() {
    return std::unique_ptr<MenuBuilder>(
        new QMenuBuilder(std::make_unique<QMenu>(menu_), onCommand_, lastHandled_));
}

void QMenuBuilder::InsertSubmenu(int position, const std::string& text,
                                 std::unique_ptr<MenuBuilder> sub) {
    auto* qtSub = dynamic_cast<QMenuBuilder*>(sub.get());
    if (qtSub == nullptr || !qtSub->owned_) {
        return;
    }
    QMenu* submenu = qtSub->owned_.release();  // now owned by its parent menu
    submenu->setTitle(ToQt(text));
    const QList<QAction*> actions = menu_->actions();
    QAction* before = position >= 0 && position < actions.size() ? actions.at(position) : nullptr;
    menu_->insertMenu(before, submenu);
}

}  // namespace zorva
