// The playlist model: index errors, appends, counter texts, case-blind search.
#include "playlist.h"

#include <gtest/gtest.h>

using tarvena::Playlist;
using tarvena::TarvenaError;

namespace {

// Returns the text of the error that at() throws for index, or "no error" when it throws none.
QString indexError(const Playlist& list, int index) {
    try {
        list.at(index);
    } catch (const TarvenaError& e) {
        return e.text();
    }
    return "no error";
}

TEST(PlaylistModel, PositionsOutsideTheListAreRefused) {
    Playlist list;
    // The message carries the refused index, and an empty list refuses 0 too.
    EXPECT_EQ(indexError(list, 0), "List index out of bounds (0)");
    list.append(QStringList{"a", "b", "c"});
    EXPECT_EQ(list.at(2), "c");
    EXPECT_EQ(indexError(list, -1), "List index out of bounds (-1)");
    EXPECT_EQ(indexError(list, 3), "List index out of bounds (3)");
    EXPECT_EQ(indexError(list, 65536), "List index out of bounds (65536)");
}

TEST(PlaylistModel, BatchAppendIsOneRowInsertionAtTheEnd) {
    Playlist list;
    list.append(QString("first"));
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(&list, &Playlist::rowsInserted, [&](const QModelIndex&, int first, int last) {
        inserted.emplace_back(first, last);
    });
    list.append(QStringList{"a", "b", "a"});
    list.append(QStringList{});
    list.append(std::vector<QString>{"x", "y"});
    list.append(QString("z"));
    // Each non-empty batch, whether a QStringList or a vector, emits one rowsInserted covering its
    // whole range. The empty batch emits none, and the duplicate "a" is kept.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{1, 3}, {4, 5}, {6, 6}}));
    EXPECT_EQ(list.entries(), (std::vector<QString>{"first", "a", "b", "a", "x", "y", "z"}));
    EXPECT_EQ(list.rowCount(), 7);
}

TEST(PlaylistModel, ShowsTheEntryAsTextAndToolTip) {
    Playlist list;
    list.append(QString("/m/é.mp3"));
    const QModelIndex row = list.index(0);
    EXPECT_EQ(list.data(row, Qt::DisplayRole).toString(), "/m/é.mp3");
    // The window makes the tooltip (as plain text); a raw one here would show first.
    EXPECT_FALSE(list.data(row, Qt::ToolTipRole).isValid());
    EXPECT_FALSE(list.data(row, Qt::DecorationRole).isValid());
    // Row 1 is past the single entry, so it gives an invalid value rather than an error.
    EXPECT_FALSE(list.data(list.index(1), Qt::DisplayRole).isValid());
}

TEST(PlaylistModel, ClearEmptiesTheModel) {
    Playlist list;
    list.append(QStringList{"a", "b"});
    int resets = 0;
    QObject::connect(&list, &Playlist::modelReset, [&] { ++resets; });
    list.clear();
    EXPECT_EQ(list.rowCount(), 0);
    // clear() signals a single model reset rather than one removal per row.
    EXPECT_EQ(resets, 1);
}

TEST(PlaylistModel, IndexOfIgnoresCaseAndFindsTheFirst) {
    Playlist list;
    list.append(QStringList{"D:\\Music\\x.mp3", "D:\\Music\\SONG.MP3", "d:\\music\\song.mp3",
                            "/m/ÄRGER.ogg"});
    // Of the two case-blind matches, the first, index 1, is returned. The comparison also folds
    // non-ASCII letters such as Ä and ä, and only whole entries match, as the -1 for a prefix
    // shows.
    EXPECT_EQ(list.indexOfIgnoreCase("d:\\music\\Song.mp3"), 1);
    EXPECT_EQ(list.indexOfIgnoreCase("/m/ärger.OGG"), 3);
    EXPECT_EQ(list.indexOfIgnoreCase("D:\\Music\\SONG"), -1);
}

TEST(PlaylistModel, CounterFollowsCurrentAndLastIndexIn32Bits) {
    Playlist list;
    // CheckIndice sets LastIndex to count - 1 and the text to CurrentIndex + 1 over count, with no
    // clamping.
    list.CheckIndice();
    EXPECT_EQ(list.LastIndex, -1);
    EXPECT_EQ(list.ItemCounterText, "1/0"); // CurrentIndex 0 over an empty list, as computed

    list.CurrentIndex = -1;
    list.CheckIndice();
    EXPECT_EQ(list.ItemCounterText, "0/0");

    // 100000 entries push both numbers well past the 16-bit range.
    std::vector<QString> many(100000, QStringLiteral("x"));
    list.append(std::move(many));
    list.CurrentIndex = 70000;
    list.CheckIndice();
    EXPECT_EQ(list.LastIndex, 99999);
    EXPECT_EQ(list.ItemCounterText, "70001/100000");

    list.CurrentIndex = 2;
    EXPECT_EQ(list.ItemCounterText, "70001/100000") << "only rebuilt when asked";
    list.rebuildCounter();
    EXPECT_EQ(list.ItemCounterText, "3/100000");
}

} // namespace
