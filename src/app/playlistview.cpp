/*
 * Paints playlist rows and provides the list widget the window uses for both lists. visibleRowText
 * trims each row's text before it is drawn. PlaylistDelegate paints every row from a shared
 * ListColors and from a callback that says which row holds the current entry. TntListView sets up
 * a single-selection, read-only list and passes keys, double clicks and mouse moves on as signals.
 */
#include "playlistview.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace tarvena {

QString visibleRowText(const QString& text, const QFontMetrics& metrics, int width) {
    // Measuring grows the prefix by doubling, so an entry costs at most a few
    // times what the row shows; most entries are shorter than the first try.
    const qsizetype cap = qsizetype(std::max(width, 0)) * 64 + 64;
    // For example, at width 100 the first try measures 100 characters and the next 200; the first
    // prefix wider than 100 pixels is returned with 16 more characters. The cap, 64 characters per
    // pixel, ends the loop even when the characters measure nothing.
    qsizetype n = std::max(width, 16);
    while (n < text.size()) {
        if (n >= cap || metrics.horizontalAdvance(text.first(n)) > width) {
            n = std::min(text.size(), n + 16); // marks that combine with the last character
            // Backing off one unit keeps the cut from splitting a surrogate pair.
            if (n < text.size() && text[n - 1].isHighSurrogate()) --n;
            return text.first(n);
        }
        n *= 2;
    }
    return text;
}

PlaylistDelegate::PlaylistDelegate(const ListColors& colors,
                                   std::function<bool(const QModelIndex&)> isCurrent,
                                   QObject* parent)
    : QStyledItemDelegate(parent), colors_(colors), isCurrent_(std::move(isCurrent)) {}

QSize PlaylistDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return QSize(1, kRowHeight);
}

void PlaylistDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    const int row = index.row();
    const QRect cell = option.rect;
    // Row 0 uses the even colour and row 1 the odd colour.
    const QColor back = (row % 2) ? colors_.colorMainlistBackOdd : colors_.colorMainlistBackEven;
    p->save();
    if (option.state & QStyle::State_Selected) {
        p->setPen(QPen(colors_.colorMainlistBackHighlight, 1));
        p->setBrush(back);
        // The rectangle is shrunk by one pixel so that the outline stays inside the cell.
        p->drawRect(cell.adjusted(0, 0, -1, -1));
    } else {
        p->fillRect(cell, back);
    }
    const bool current = isCurrent_(index);
    // The pointer to a member picks the colour chosen through setCurrentColor, so one delegate
    // class serves both lists.
    p->setPen(current ? colors_.*currentRole_ : colors_.colorMainlistFont);
    p->setFont(option.font);
    // Full text from (left + 1, top + 1), cut off at the right edge.
    const QRect textRect(cell.left() + 1, cell.top() + 1, cell.width() - 1, cell.height() - 1);
    p->drawText(textRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                visibleRowText(index.data(Qt::DisplayRole).toString(), QFontMetrics(option.font),
                               textRect.width()));
    if (option.state & QStyle::State_HasFocus) {
        QPen dotted(colors_.colorMainlistBackHighlight, 1, Qt::DotLine);
        p->setPen(dotted);
        p->setBrush(Qt::NoBrush);
        p->drawRect(cell.adjusted(0, 0, -1, -1));
    }
    p->restore();
}

TntListView::TntListView(QWidget* parent) : QListView(parent) {
    // With uniform sizes the view takes one row's sizeHint for all rows, so every row is
    // kRowHeight high.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextElideMode(Qt::ElideNone);
    setMouseTracking(true);
    setAutoFillBackground(true);
    viewport()->setAutoFillBackground(true);
}

int TntListView::selectedRow() const {
    if (!selectionModel()) return -1;
    const QModelIndexList rows = selectionModel()->selectedIndexes();
    // Single selection leaves at most one selected index, so the first one is the row.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TntListView::setFontFace(const QString& face) {
    QFont f = font();
    f.setFamily(face);
    // The pixel size stays 11 whatever face is set.
    f.setPixelSize(11);
    setFont(f);
}

void TntListView::setBackColor(const QColor& c) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, c);
    // Setting both Base and Window keeps the area below the last row in the same colour.
    pal.setColor(QPalette::Window, c);
    setPalette(pal);
}

void TntListView::keyPressEvent(QKeyEvent* event) {
    // The signal comes before the base class moves the selection.
    emit keyPressed(event->key());
    QListView::keyPressEvent(event);
}

void TntListView::mouseDoubleClickEvent(QMouseEvent* event) {
    QListView::mouseDoubleClickEvent(event);
    // This is emitted after the base handling, also for a double click on empty space.
    emit doubleClickedAnywhere();
}

void TntListView::selectLastRowIfBelow(const QMouseEvent* event) {
    const int rows = model() ? model()->rowCount() : 0;
    // Only a left click on a non-empty list that hits no row selects the last row.
    if (event->button() == Qt::LeftButton && rows > 0 &&
        !indexAt(event->position().toPoint()).isValid())
        setCurrentIndex(model()->index(rows - 1, 0));
}

// Qt clears the selection on a press and again on a release in the empty
// area; both keep the last row instead.
void TntListView::mousePressEvent(QMouseEvent* event) {
    // The base class runs first, so its clearing of the selection is undone afterwards.
    QListView::mousePressEvent(event);
    selectLastRowIfBelow(event);
}

void TntListView::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    selectLastRowIfBelow(event);
}

void TntListView::mouseMoveEvent(QMouseEvent* event) {
    emit mouseMoved(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

} // namespace tarvena
