// `progresoAL`: a flat 0..100 bar with a three-colour gradient along its
// length, a one-pixel gray border and its position as "N%" in the middle.
#pragma once

#include <QColor>
#include <QWidget>

namespace tarvena {

class ProgressBarAL : public QWidget {
    Q_OBJECT
public:
    explicit ProgressBarAL(QWidget* parent = nullptr);

    int position() const { return position_; }
    // A position outside 0..100 is ignored: the bar keeps its last one.
    void setPosition(int percent);

    QColor backColor() const { return back_; }
    void setBackColor(const QColor& c);
    // Gradient colours: left end, middle, right end.
    QColor barColor1() const { return bar1_; }
    QColor barColor2() const { return bar2_; }
    QColor barColor3() const { return bar3_; }
    void setBarColors(const QColor& c1, const QColor& c2, const QColor& c3);

signals:
    // Any mouse button pressed at `x` pixels from the bar's left edge.
    void pressed(int x);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int position_ = 0;
    QColor back_{Qt::black};
    QColor bar1_{255, 0, 0}, bar2_{128, 0, 0}, bar3_{255, 0, 0};
};

} // namespace tarvena
