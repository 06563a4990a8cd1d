// The list views `lista_tnt` and `lista_tntJTF`: uniform 17-pixel rows drawn by
// PlaylistDelegate, one selected row at most, and the events the window handles.
#pragma once

#include "listcolors.h"

#include <QListView>
#include <QStyledItemDelegate>

#include <functional>

namespace tarvena {

inline constexpr int kRowHeight = 17;

// The start of `text` that fills at least `width` pixels in `metrics`' font (the
// whole text when shorter): what a row hands to the text renderer, which lays
// out all it is given, so an entry of millions of characters would hold the window.
QString visibleRowText(const QString& text, const QFontMetrics& metrics, int width);

// listaDrawItem: odd/even backgrounds, the selected row's outline, the current
// entry's text colour and the focus rectangle.
class PlaylistDelegate : public QStyledItemDelegate {
public:
    // `isCurrent` tells whether a row shows the current entry.
    PlaylistDelegate(const ListColors& colors, std::function<bool(const QModelIndex&)> isCurrent,
                     QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The text colour of the current entry's row.
    void setCurrentColor(QColor ListColors::*role) { currentRole_ = role; }

private:
    const ListColors& colors_;
    std::function<bool(const QModelIndex&)> isCurrent_;
    QColor ListColors::*currentRole_ = &ListColors::colorMainlistCurrentIndex;
};

class TntListView : public QListView {
    Q_OBJECT
public:
    explicit TntListView(QWidget* parent = nullptr);
    // The selected row, or -1.
    int selectedRow() const;
    void setFontFace(const QString& face);
    void setBackColor(const QColor& c);

signals:
    void keyPressed(int key); // before the list handles the key itself
    void doubleClickedAnywhere();
    void mouseMoved(QPoint pos);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // A click below the last row selects the last row, as a list box does.
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void selectLastRowIfBelow(const QMouseEvent* event);
};

} // namespace tarvena
