// Screen snapping: a window edge that comes within less than `distance` pixels
// of a screen edge is put on it.
#pragma once

#include <QPoint>
#include <QRect>

namespace tarvena {

inline constexpr int kSnapDistance = 20;

// The position for a window whose outer rectangle would be `frame`: a left or
// top within less than `distance` of 0 becomes 0; a right or bottom edge close
// to that of `workArea` is put on it. A move to exactly (0, 0) stays as it is.
QPoint snapPosition(const QRect& frame, const QRect& workArea, int distance = kSnapDistance);

// The place "Center window on screen" gives a window of `outer` size.
QPoint centredPosition(const QSize& outer, const QSize& screen);

} // namespace tarvena
