#include "snapping.h"

#include <gtest/gtest.h>

namespace {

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
    };
    for (const Case& c : cases)
        EXPECT_EQ(tarvena::snapPosition(QRect(c.at, QSize(326, 129)), work), c.snapped)
            << c.at.x() << "," << c.at.y();
}

TEST(Snapping, CentringUsesBothDirectionsAndNeverGoesBelowZero) {
    EXPECT_EQ(tarvena::centredPosition({326, 129}, {1024, 768}), QPoint(349, 319));
    EXPECT_EQ(tarvena::centredPosition({1100, 129}, {1024, 768}), QPoint(0, 319));
    EXPECT_EQ(tarvena::centredPosition({326, 900}, {1024, 768}), QPoint(349, 0));
}

} // namespace
