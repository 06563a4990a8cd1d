/*
 * Draws the program's icon into an opaque square image, pixel by pixel at 16 and as antialiased
 * shapes scaled from a 16-unit design at other sizes. IconEngine wraps that in a QIcon: pixmap
 * fills a transparent pixmap through paint, and paint renders a fresh image at the device's real
 * pixel size through drawTarvenaIcon. No icon image is cached; each request draws again.
 */
#include "appicon.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace tarvena {
namespace {

const QColor kOrange(255, 160, 0);

// The designed 16 x 16 bitmap, pixel for pixel.
void drawBitmap(QPainter& p) {
    p.setPen(kOrange);
    // With a one-pixel pen, a rectangle of width 15 from 0 strokes pixels 0 through 15, so the
    // border lies on the image's outermost pixels.
    p.drawRect(0, 0, 15, 15); // one-pixel border
    // Eighth note: a filled head, a stem and a flag.
    p.setBrush(kOrange);
    p.drawEllipse(QRect(4, 9, 4, 3));
    p.fillRect(QRect(7, 3, 1, 8), kOrange);
    p.fillRect(QRect(8, 4, 1, 1), kOrange);
    p.fillRect(QRect(9, 5, 1, 1), kOrange);
    p.fillRect(QRect(10, 6, 1, 2), kOrange);
}

// The same design as shapes in the bitmap's 16-unit square, for other sizes.
void drawShapes(QPainter& p, int size) {
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 16.0, size / 16.0);
    // The border is one device pixel or size/32 pixels, whichever is larger, converted to design
    // units: at 64 it is 2 px, or 0.5 units; at 22 it is 1 px, or about 0.73 units.
    const qreal border = std::max(1.0, size / 32.0) * 16.0 / size; // whole pixels, at least one
    // Orange fills the whole square, then black covers all but a border-wide frame.
    p.fillRect(QRectF(0, 0, 16, 16), kOrange);
    p.fillRect(QRectF(border, border, 16 - 2 * border, 16 - 2 * border), Qt::black);
    p.setPen(Qt::NoPen);
    p.setBrush(kOrange);
    // save and restore limit the translation and tilt to the note head; the stem and flag use the
    // plain scaled coordinates.
    p.save();
    p.translate(5.9, 10.6);
    p.rotate(-20);
    p.drawEllipse(QPointF(0, 0), 2.1, 1.45);
    p.restore();
    p.drawRect(QRectF(7.1, 3.0, 0.9, 7.6)); // stem
    QPainterPath flag;
    flag.moveTo(7.9, 3.0);
    flag.cubicTo(8.4, 5.0, 11.2, 5.4, 10.6, 8.6);
    flag.cubicTo(10.3, 6.9, 9.2, 6.2, 7.9, 6.0);
    flag.closeSubpath();
    p.drawPath(flag);
}

class IconEngine : public QIconEngine {
public:
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pm(size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        paint(&p, QRect(QPoint(), size), mode, state);
        return pm;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode, QIcon::State) override {
        const int side = std::min(rect.width(), rect.height());
        if (side <= 0) return;
        // The icon is centred in the largest square that fits the rect; an empty rect draws
        // nothing.
        const QRect square(rect.x() + (rect.width() - side) / 2,
                           rect.y() + (rect.height() - side) / 2, side, side);
        // The painter may scale (a high-DPI screen): draw at the device's pixels.
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // For example, a 32-unit square on a device with ratio 2 gets a 64-pixel image, drawn into
        // the square without upscaling.
        QImage image = drawTarvenaIcon(std::max(1, qRound(side * scale)));
        image.setDevicePixelRatio(scale);
        painter->drawImage(square, image);
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        // These are the sizes reported to callers that ask; paint and pixmap still work at any
        // size.
        return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {128, 128}, {256, 256}};
    }
    QIconEngine* clone() const override { return new IconEngine; }
    QString key() const override { return QStringLiteral("tarvena"); }
};

} // namespace

QImage drawTarvenaIcon(int size) {
    // RGB32 has no alpha channel: the icon is always opaque, on a black ground.
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    if (size == 16)
        drawBitmap(p);
    else
        drawShapes(p, size);
    p.end();
    return img;
}

QIcon tarvenaIcon() {
    return QIcon(new IconEngine);
}

} // namespace tarvena
