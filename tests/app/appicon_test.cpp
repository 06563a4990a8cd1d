#include "app_support.h"
#include "appicon.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace {

// Whether `image` is a smaller image enlarged pixel for pixel by `factor`.
bool blocky(const QImage& image, int factor) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != image.pixel(x / factor * factor, y / factor * factor))
                return false;
    return true;
}

TEST(AppIcon, EverySizeAskedForIsDrawnAtThatSizeWithTheSameDesign) {
    apptest::app();
    const QRgb orange = qRgb(255, 160, 0);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const QImage image = tarvena::tarvenaIcon()
                                 .pixmap(size, size)
                                 .toImage()
                                 .convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(image.size(), QSize(size, size)) << size;
        // The orange border, the black ground, some orange of the note in the middle.
        EXPECT_EQ(image.pixel(0, 0), orange) << size;
        EXPECT_EQ(image.pixel(size - 1, size / 2), orange) << size;
        EXPECT_EQ(image.pixel(size / 5, size / 5), qRgb(0, 0, 0)) << size;
        int noteOrange = 0;
        for (int y = size / 4; y < size * 3 / 4; ++y)
            for (int x = size / 4; x < size * 3 / 4; ++x)
                noteOrange += qRed(image.pixel(x, y)) > 128;
        EXPECT_GT(noteOrange, size * size / 40) << size;
        if (size % 16 == 0 && size > 16) {
            EXPECT_FALSE(blocky(image, size / 16)) << size;
        }
    }
    // 16 px is the designed bitmap itself.
    EXPECT_EQ(tarvena::tarvenaIcon().pixmap(16, 16).toImage().convertToFormat(QImage::Format_RGB32),
              tarvena::drawTarvenaIcon(16));
}

} // namespace
