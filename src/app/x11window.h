// What Qt's xcb plugin does not do for us: the EWMH states that keep the window
// out of the taskbar and pager, and flushing a property change at once.
#pragma once

#include <QStringList>

class QWidget;

namespace tarvena::x11 {

// True when Qt runs on the xcb platform.
bool available();
// Adds `_NET_WM_STATE` atoms (e.g. "_NET_WM_STATE_SKIP_TASKBAR") to the window:
// through the window manager when it is mapped, in the property while it is not.
void addNetWmStates(QWidget* window, const QStringList& atoms);
// Sends buffered requests to the X server now.
void flush();

} // namespace tarvena::x11
