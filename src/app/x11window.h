// What Qt's xcb plugin does not do for us: the EWMH states that keep the window
// out of the taskbar and pager, the frame's extents before the window is first
// shown, and flushing a property change at once.
#pragma once

#include <QMargins>
#include <QStringList>

class QWidget;

namespace tarvena::x11 {

// True when Qt runs on the xcb platform.
bool available();
// Adds `_NET_WM_STATE` atoms (e.g. "_NET_WM_STATE_SKIP_TASKBAR") to the window:
// through the window manager when it is mapped, in the property while it is not.
void addNetWmStates(QWidget* window, const QStringList& atoms);
// The frame the window manager puts around `window`, from _NET_FRAME_EXTENTS.
// Before the window is first mapped the window manager is asked for them
// (_NET_REQUEST_FRAME_EXTENTS) and given up to `waitMs` to answer. No frame,
// no window manager, or not on X11: zero margins.
QMargins frameExtents(QWidget* window, int waitMs = 1000);
// Sends buffered requests to the X server now.
void flush();

} // namespace tarvena::x11
