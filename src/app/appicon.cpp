#include "appicon.h"

#include <QPainter>
#include <QPixmap>

namespace tarvena {

QImage drawTarvenaIcon() {
    const QColor orange(255, 160, 0);
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(Qt::black);
    QPainter p(&img);
    p.setPen(orange);
    p.drawRect(0, 0, 15, 15); // one-pixel border
    // Eighth note: a filled head, a stem and a flag.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(orange);
    p.drawEllipse(QRect(4, 9, 4, 3));
    p.fillRect(QRect(7, 3, 1, 8), orange);
    p.fillRect(QRect(8, 4, 1, 1), orange);
    p.fillRect(QRect(9, 5, 1, 1), orange);
    p.fillRect(QRect(10, 6, 1, 2), orange);
    p.end();
    return img;
}

QIcon tarvenaIcon() {
    return QIcon(QPixmap::fromImage(drawTarvenaIcon()));
}

} // namespace tarvena
