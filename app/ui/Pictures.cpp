/*
 * Builds resource paths from numbers or command ids and loads the pictures from them. Nothing is
 * cached here: each call makes a new pixmap or icon.
 */
#include "app/ui/Pictures.h"

#include <QString>

#include "res/CommandIds.h"

namespace zorva {

QPixmap Bitmap(int resource) {
    // For example, 132 gives ":/pictures/bmp132.png"; a number with no such resource gives a null
    // pixmap.
    return QPixmap(QStringLiteral(":/pictures/bmp%1.png").arg(resource));
}

QIcon ToolbarIcon(int command) {
    const char* name = nullptr;
    switch (command) {
        case res::kFileOpen:
            name = "open";
            break;
        case res::kToolBack:
            name = "back";
            break;
        case res::kToolForward:
            name = "forward";
            break;
        case res::kToolStop:
            name = "stop";
            break;
        case res::kToolRefresh:
            name = "refresh";
            break;
        case res::kToolHome:
            name = "home";
            break;
        case res::kToolFavorites:
            name = "favorites";
            break;
        case res::kToolMessage:
            name = "message";
            break;
        case res::kToolSend:
            name = "send";
            break;
        case res::kViewPageBoard:
            name = "page-board";
            break;
        default:
            // A command without a picture gets a null icon, so callers can pass any id.
            return {};
    }
    return QIcon(QStringLiteral(":/pictures/tb-%1.png").arg(QLatin1String(name)));
}

QIcon ProgramIcon() {
    QIcon icon;
    // One file per size, such as icon128-48.png for 48x48, lets Qt pick the nearest instead of
    // scaling a single picture.
    for (int size : {32, 48, 128}) {
        icon.addFile(QStringLiteral(":/pictures/icon128-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

}  // namespace zorva
