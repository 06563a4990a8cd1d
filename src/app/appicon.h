// The program's icon: black with an orange border and an orange eighth note.
// At 16 x 16 it is the designed bitmap; at any other size it is drawn anew at
// that size, so the window, the tray and the menu entry get sharp edges
// whatever size (and screen scale) they ask for.
#pragma once

#include <QIcon>
#include <QImage>

namespace tarvena {

QImage drawTarvenaIcon(int size = 16);
// An icon that draws itself at each size it is asked for.
QIcon tarvenaIcon();

} // namespace tarvena
