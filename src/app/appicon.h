// The program's icon: 16x16, black with a one-pixel orange border and an
// orange eighth note; the window and the tray use the same image.
#pragma once

#include <QIcon>
#include <QImage>

namespace tarvena {

QImage drawTarvenaIcon();
QIcon tarvenaIcon();

} // namespace tarvena
