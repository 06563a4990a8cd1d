/*
 * Draws a flat percentage bar. The setters store a value and schedule a repaint. paintEvent draws
 * the background, the gradient fill, the gray border and then the centred "N%" text, so the text
 * sits on top. A mouse press only reports its x.
 */
#include "progressbar.h"

#include <QAccessible>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>

namespace tarvena {

ProgressBarAL::ProgressBarAL(QWidget* parent) : QWidget(parent) {
    // Every paint first fills the whole rectangle with back_, so Qt need not clear it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(9);
    setFont(f);
}

void ProgressBarAL::setPosition(int percent) {
    // Out-of-range and unchanged values return early, so no repaint or accessibility event
    // follows.
    if (percent < 0 || percent > 100 || percent == position_) return;
    position_ = percent;
    update();
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, percent);
        QAccessible::updateAccessibility(&event);
    }
}

void ProgressBarAL::setBackColor(const QColor& c) {
    back_ = c;
    update();
}

void ProgressBarAL::setBarColors(const QColor& c1, const QColor& c2, const QColor& c3) {
    bar1_ = c1;
    bar2_ = c2;
    bar3_ = c3;
    update();
}

void ProgressBarAL::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect inner = rect().adjusted(1, 1, -1, -1);
    p.fillRect(rect(), back_);
    if (position_ > 0 && inner.width() > 0) {
        // The gradient spans the whole bar; the filled part shows its left share.
        QLinearGradient g(inner.left(), 0, inner.right() + 1, 0);
        g.setColorAt(0.0, bar1_);
        g.setColorAt(0.5, bar2_);
        g.setColorAt(1.0, bar3_);
        // Integer share of the inner width: 309 pixels at 50% gives 154.
        const int filled = inner.width() * position_ / 100;
        p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), g);
    }
    p.setPen(Qt::gray);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(192, 192, 192)); // silver
    p.drawText(rect(), Qt::AlignCenter, QString::number(position_) + QLatin1Char('%'));
}

void ProgressBarAL::mousePressEvent(QMouseEvent* event) {
    emit pressed(static_cast<int>(event->position().x()));
    event->accept();
}

} // namespace tarvena
