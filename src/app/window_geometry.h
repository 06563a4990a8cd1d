// The main window's geometry as plain arithmetic: screen snapping, centring,
// bringing a stored rectangle onto a screen, and the layout of the components
// from the window's size. All of it safe for any int the settings file holds.
#pragma once

#include <QList>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarvena {

inline constexpr int kSnapDistance = 20;

// The position for a window of `outer` size moved to `topLeft`: a left or top
// within less than `distance` of 0 becomes 0; a right or bottom edge close to
// that of `workArea` is put on it. A move to exactly (0, 0) stays as it is.
QPoint snapPosition(QPoint topLeft, QSize outer, const QRect& workArea,
                    int distance = kSnapDistance);

// The place "Center window on screen" gives a window of `outer` size.
QPoint centredPosition(const QSize& outer, const QSize& screen);

// A stored outer size brought between `minimum` and `maximum` in each direction.
QSize boundedSize(int width, int height, const QSize& minimum, const QSize& maximum);

// Pixels of a window that must stay on a screen, in each direction (all of it
// when it is smaller), so that it can still be seen and grabbed.
inline constexpr int kMinOnScreen = 32;

// The outer top-left for a window of `outer` size stored at (left, top): kept
// when at least kMinOnScreen pixels of it lie on one of `screens` in both
// directions, otherwise moved the least that brings that much of it, and its
// top edge, onto `fallback`.
QPoint onScreenPosition(int left, int top, const QSize& outer, const QList<QRect>& screens,
                        const QRect& fallback);

// Where the components go in a client area of `client` size, the window being
// `outerWidth` wide with its frame.
struct WindowLayout {
    QRect lists;       // both list boxes: the client area above the panel
    QRect panel;       // Panel1, along the bottom edge
    QRect bar;         // progresoAL, in the panel: left 3, top 14, outer width - 15
    int infoDerLeft;   // info_der, in the panel: outer width - its width - 13
    int searchBoxLeft; // edit_JTF, its centre at 195/318 of the panel's width
};
inline constexpr int kPanelHeight = 28;
WindowLayout windowLayout(const QSize& client, int outerWidth, int infoDerWidth,
                          int searchBoxWidth);

} // namespace tarvena
