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
// Asks the window manager to set _NET_FRAME_EXTENTS on `window`, not yet
// mapped, without waiting for its answer: asked early, the answer comes while
// the program does other work. False when there is nobody to ask.
bool requestFrameExtents(QWidget* window);
// The frame the window manager puts around `window`, from _NET_FRAME_EXTENTS.
// When they are not set yet the window manager is asked and given up to
// `waitMs` to answer. No frame, no window manager, or not on X11: zero margins.
QMargins frameExtents(QWidget* window, int waitMs = 1000);
// Sends buffered requests to the X server now.
void flush();

} // namespace tarvena::x11
