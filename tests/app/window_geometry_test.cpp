#include "window_geometry.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using tarvena::kMinOnScreen;

TEST(Snapping, EdgesWithinLessThanTwentyPixelsGoOntoTheScreenEdge) {
    const QRect work(0, 32, 1280, 768); // a 32-pixel panel at the top
    struct Case {
        QPoint at;
        QPoint snapped;
    } cases[] = {
        {{0, 0}, {0, 0}},                           // exactly (0, 0) stays
        {{19, 300}, {0, 300}},                      // left within 19
        {{20, 300}, {20, 300}},                     // 20 is not less than 20
        {{-10, 300}, {0, 300}},                     // a stored left of -10 snaps too
        {{-50, 300}, {-50, 300}},                   // further off the screen stays off
        {{300, 15}, {300, 0}},                      // top
        {{1280 - 326 - 5, 300}, {1280 - 326, 300}}, // right edge onto the work area's
        {{300, 800 - 129 - 19}, {300, 800 - 129}},  // bottom edge
        {{300, 800 - 129 - 20}, {300, 800 - 129 - 20}},
        // The ends of int: no overflow, nothing to snap.
        {{INT_MIN, INT_MIN}, {INT_MIN, INT_MIN}},
        {{INT_MAX, INT_MAX}, {INT_MAX, INT_MAX}},
        {{INT_MIN, 5}, {INT_MIN, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarvena::snapPosition(c.at, QSize(326, 129), work), c.snapped)
            << c.at.x() << "," << c.at.y();
}

TEST(Snapping, CentringUsesBothDirectionsAndNeverGoesBelowZero) {
    EXPECT_EQ(tarvena::centredPosition({326, 129}, {1024, 768}), QPoint(349, 319));
    EXPECT_EQ(tarvena::centredPosition({1100, 129}, {1024, 768}), QPoint(0, 319));
    EXPECT_EQ(tarvena::centredPosition({326, 900}, {1024, 768}), QPoint(349, 0));
}

// What a settings file can hold, brought onto a 1280 x 800 screen whose work
// area starts below a 32-pixel panel (a second screen to its right in some rows).
TEST(StoredGeometry, AnyPositionComesUpOnAScreen) {
    const QRect screen(0, 0, 1280, 800), work(0, 32, 1280, 768), right(1280, 0, 1024, 768);
    const QSize outer(326, 129);
    struct Case {
        int left, top;
        QPoint placed;
        bool twoScreens = false;
    } cases[] = {
        {100, 120, {100, 120}},                          // on the screen: as stored
        {-50, 300, {-50, 300}},                          // partly off, enough on: as stored
        {-300, 300, {-(326 - kMinOnScreen), 300}},       // too little on: brought back
        {INT_MIN, INT_MIN, {-(326 - kMinOnScreen), 32}}, // the top edge onto the work area
        {INT_MAX, INT_MAX, {1280 - kMinOnScreen, 800 - kMinOnScreen}},
        {INT_MIN, 300, {-(326 - kMinOnScreen), 300}},
        {2000, 300, {1280 - kMinOnScreen, 300}},
        {1500, 100, {1500, 100}, true}, // on the second screen
        {2400, 100, {1280 - kMinOnScreen, 100}, true},
    };
    for (const Case& c : cases) {
        QList<QRect> screens{screen};
        if (c.twoScreens) screens << right;
        EXPECT_EQ(tarvena::onScreenPosition(c.left, c.top, outer, screens, work), c.placed)
            << c.left << "," << c.top;
    }
    // A window smaller than the margin must be wholly on the screen.
    EXPECT_EQ(tarvena::onScreenPosition(INT_MAX, INT_MIN, QSize(20, 10), {screen}, work),
              QPoint(1260, 32));
}

TEST(StoredGeometry, AnySizeIsBoundedByTheMinimumAndTheScreen) {
    const QSize minimum(122, 70), maximum(1280, 800);
    struct Case {
        int width, height;
        QSize bounded;
    } cases[] = {
        {400, 150, {400, 150}}, {INT_MAX, 0x7FFFFFFF, {1280, 800}}, {0, 0, {122, 70}},
        {-5, -1, {122, 70}},    {INT_MIN, INT_MIN, {122, 70}},      {1281, 801, {1280, 800}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarvena::boundedSize(c.width, c.height, minimum, maximum), c.bounded)
            << c.width << "x" << c.height;
}

// The components from the client size and the outer width: the designed frame
// (4 pixels at the sides and bottom, 23 at the top) gives the designed 318 x 74
// list; the test window manager's frame (1, 20, 1, 5) a 324 x 76 one. The bar
// and the right label follow the outer width alike.
TEST(WindowLayout, ComponentsFollowTheClientAreaAndTheOuterWidth) {
    struct Case {
        QSize client;
        int outerWidth;
        QRect lists, panel, bar;
        int infoDerLeft, searchBoxLeft;
    } cases[] = {
        {{318, 102}, 326, {0, 0, 318, 74}, {0, 74, 318, 28}, {3, 14, 311, 12}, 285, 171},
        {{324, 104}, 326, {0, 0, 324, 76}, {0, 76, 324, 28}, {3, 14, 311, 12}, 285, 174},
        {{398, 125}, 400, {0, 0, 398, 97}, {0, 97, 398, 28}, {3, 14, 385, 12}, 359, 220},
        {{0, 0}, 0, {0, 0, 0, 0}, {0, -28, 0, 28}, {3, 14, 0, 12}, -41, -24},
    };
    for (const Case& c : cases) {
        const tarvena::WindowLayout l = tarvena::windowLayout(c.client, c.outerWidth, 28, 49);
        EXPECT_EQ(l.lists, c.lists) << c.outerWidth;
        EXPECT_EQ(l.panel, c.panel) << c.outerWidth;
        EXPECT_EQ(l.bar, c.bar) << c.outerWidth;
        EXPECT_EQ(l.infoDerLeft, c.infoDerLeft) << c.outerWidth;
        EXPECT_EQ(l.searchBoxLeft, c.searchBoxLeft) << c.outerWidth;
    }
    // The largest int width overflows nothing.
    const tarvena::WindowLayout huge = tarvena::windowLayout({INT_MAX, INT_MAX}, INT_MAX, 28, 49);
    EXPECT_EQ(huge.bar.width(), INT_MAX - 15);
    EXPECT_EQ(huge.searchBoxLeft, int(qint64(INT_MAX) * 195 / 318 - 24));
}

} // namespace
