/*
 * Plain arithmetic on window rectangles: snapping a moved window to the screen edges, centring,
 * bounding a stored size, pulling a stored position back onto a screen, and placing the child
 * components from the client size. Each function is pure and keeps no state. Intermediate values
 * are widened to qint64 and narrowed back through toInt, so any int read from the settings file
 * gives an in-range result.
 */
#include "window_geometry.h"

#include <QtGlobal>

#include <algorithm>
#include <climits>

// Every sum and difference is taken in 64 bits: the settings file can hold any
// int, and negating or adding to INT_MIN or INT_MAX in int would overflow.

namespace tarvena {
namespace {

// Saturates instead of wrapping: a sum past INT_MAX comes back as INT_MAX.
int toInt(qint64 v) {
    return static_cast<int>(std::clamp<qint64>(v, INT_MIN, INT_MAX));
}

qint64 absolute(qint64 v) {
    return v < 0 ? -v : v;
}

// How many of the pixels [start, start + length) lie in [lo, hi).
qint64 overlap(qint64 start, qint64 length, qint64 lo, qint64 hi) {
    // Zero when the ranges miss each other. Example: start -10, length 100 in [0, 50) gives
    // min(90, 50) - max(-10, 0) = 50.
    return std::max<qint64>(0, std::min(start + length, hi) - std::max(start, lo));
}

// `start` moved the least that puts `need` pixels of [start, start + length)
// into [lo, hi); with `wholeStart`, its start too (the title bar).
qint64 bringInto(qint64 start, qint64 length, qint64 need, qint64 lo, qint64 hi, bool wholeStart) {
    // Without wholeStart the window may hang off the low side until only `need` pixels remain
    // inside. Example: width 300, need 32, range [0, 1920): first = -268, last = 1888, so a start
    // of -500 becomes -268. With wholeStart, first is lo, so the top edge never goes above the
    // range.
    const qint64 first = wholeStart ? lo : lo - (length - need);
    const qint64 last = std::max(first, hi - need);
    return std::clamp(start, first, last);
}

} // namespace

QPoint snapPosition(QPoint topLeft, QSize outer, const QRect& workArea, int distance) {
    qint64 left = topLeft.x();
    qint64 top = topLeft.y();
    // A move to exactly (0, 0) returns before any snapping, so the right and bottom rules never
    // move it.
    if (left == 0 && top == 0) return {0, 0};
    const qint64 width = outer.width();
    const qint64 height = outer.height();
    const qint64 right = qint64(workArea.left()) + workArea.width();
    const qint64 bottom = qint64(workArea.top()) + workArea.height();
    if (absolute(left) < distance) left = 0;
    // This test uses the left already snapped to 0. When both edges are close, the right edge
    // wins. Example: right 1920, width 326, left 1580: the gap is 14 < 20, so left becomes 1594.
    if (absolute(right - (left + width)) < distance) left = right - width;
    if (absolute(top) < distance) top = 0;
    if (absolute(bottom - (top + height)) < distance) top = bottom - height;
    return {toInt(left), toInt(top)};
}

QPoint centredPosition(const QSize& outer, const QSize& screen) {
    // Integer division rounds down, and a window larger than the screen is put at 0. Example:
    // 326x129 on 1920x1080 gives (797, 475).
    return {toInt(std::max<qint64>(0, (qint64(screen.width()) - outer.width()) / 2)),
            toInt(std::max<qint64>(0, (qint64(screen.height()) - outer.height()) / 2))};
}

QSize boundedSize(int width, int height, const QSize& minimum, const QSize& maximum) {
    // When maximum is below minimum in a direction, the minimum is used there.
    return {std::clamp(width, minimum.width(), std::max(minimum.width(), maximum.width())),
            std::clamp(height, minimum.height(), std::max(minimum.height(), maximum.height()))};
}

QPoint onScreenPosition(int left, int top, const QSize& outer, const QList<QRect>& screens,
                        const QRect& fallback) {
    const qint64 width = std::max(0, outer.width());
    const qint64 height = std::max(0, outer.height());
    const qint64 needX = std::min<qint64>(kMinOnScreen, width);
    const qint64 needY = std::min<qint64>(kMinOnScreen, height);
    // The position is kept as it is when any one screen shows enough of the window in both
    // directions.
    for (const QRect& s : screens) {
        if (overlap(left, width, s.left(), qint64(s.left()) + s.width()) >= needX &&
            overlap(top, height, s.top(), qint64(s.top()) + s.height()) >= needY)
            return {left, top};
    }
    return {toInt(bringInto(left, width, needX, fallback.left(),
                            qint64(fallback.left()) + fallback.width(), false)),
            toInt(bringInto(top, height, needY, fallback.top(),
                            qint64(fallback.top()) + fallback.height(), true))};
}

WindowLayout windowLayout(const QSize& client, int outerWidth, int infoDerWidth,
                          int searchBoxWidth) {
    const int width = std::max(0, client.width());
    const int height = std::max(0, client.height());
    WindowLayout l{};
    l.lists = QRect(0, 0, width, std::max(0, height - kPanelHeight));
    l.panel = QRect(0, height - kPanelHeight, width, kPanelHeight);
    l.bar = QRect(3, 14, toInt(std::max<qint64>(0, qint64(outerWidth) - 15)), 12);
    l.infoDerLeft = toInt(qint64(outerWidth) - infoDerWidth - 13);
    // Example: width 318 and a 100-pixel box give 195 - 50 = 145.
    l.searchBoxLeft = toInt(qint64(width) * 195 / 318 - searchBoxWidth / 2);
    return l;
}

} // namespace tarvena
