// Drawing a playlist row: only what the row can show goes to the text renderer.
#include "app_support.h"
#include "playlistview.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringListModel>

#include <gtest/gtest.h>

namespace {

using tarvena::ListColors;
using tarvena::PlaylistDelegate;
using tarvena::visibleRowText;

QImage drawRow(const QString& entry, const QFont& font, int width) {
    ListColors colors;
    colors.colorMainlistFont = Qt::white;
    PlaylistDelegate delegate(colors, [](const QModelIndex&) { return false; });
    QStringListModel model({entry});
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, width, tarvena::kRowHeight);
    option.font = font;
    QImage image(width, tarvena::kRowHeight, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    delegate.paint(&painter, option, model.index(0, 0));
    return image;
}

// An entry of 50 million characters (a damaged list) looks like its start and
// costs what its start costs: without the cut every paint laid it all out.
TEST(PlaylistRow, HugeEntryIsDrawnAsItsVisibleStart) {
    apptest::app();
    QFont font;
    font.setPixelSize(11);
    const int width = 300;
    QString huge(50'000'000, u'm');
    huge.replace(0, 12, QStringLiteral("/music/track"));
    const QString start = huge.first(2000);

    const QImage drawn = drawRow(huge, font, width);
    EXPECT_EQ(drawn, drawRow(start, font, width));
    EXPECT_NE(drawn, drawRow(start.first(20), font, width)); // the text reaches the edge

    const QFontMetrics metrics(font);
    const QString part = visibleRowText(huge, metrics, width);
    EXPECT_LT(part.size(), 4000);
    EXPECT_GT(metrics.horizontalAdvance(part), width);
    EXPECT_EQ(visibleRowText(QStringLiteral("short.mp3"), metrics, width),
              QStringLiteral("short.mp3"));
    // A surrogate pair is never split at the cut.
    const QString pairs = QString::fromUtf16(u"\U0001D11E").repeated(5000);
    EXPECT_FALSE(visibleRowText(pairs, metrics, width).back().isHighSurrogate());
}

} // namespace
