/*
 * Geometry helpers for placing the window; they read no widget state.
 */
#include "snapping.h"

#include <algorithm>
#include <cstdlib>

namespace tarvena {

QPoint snapPosition(const QRect& frame, const QRect& workArea, int distance) {
    int left = frame.left();
    int top = frame.top();
    if (left == 0 && top == 0) return {0, 0};
    const int right = workArea.left() + workArea.width();
    const int bottom = workArea.top() + workArea.height();
    if (std::abs(left) < distance) left = 0;
    // Tested after the left snap, so the right edge wins: left 1810, width 100 and an area ending
    // at 1920 give 10 < 20, so left becomes 1820.
    if (std::abs(right - (left + frame.width())) < distance) left = right - frame.width();
    if (std::abs(top) < distance) top = 0;
    if (std::abs(bottom - (top + frame.height())) < distance) top = bottom - frame.height();
    return {left, top};
}

// A window wider than the screen is put at 0.
QPoint centredPosition(const QSize& outer, const QSize& screen) {
    return {std::max(0, (screen.width() - outer.width()) / 2),
            std::max(0, (screen.height() - outer.height()) / 2)};
}

} // namespace tarvena
