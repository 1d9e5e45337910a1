#pragma once

// The program's pictures, compiled into the executable (res/zorva.qrc).

#include <QIcon>
#include <QPixmap>

namespace zorva {

QPixmap Bitmap(int resource);    // bitmaps 132 to 142 of the browser bar
QIcon ToolbarIcon(int command);  // toolbar 128, one picture per button
QIcon ProgramIcon();             // icon 128

}  // namespace zorva
