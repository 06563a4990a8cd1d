/*
 * Tests that JumpResultsModel filters a Playlist by a query and exposes its rows as playlist
 * indexes. Matching ignores case and keeps both playlist order and duplicates, so "mp3" keeps
 * "/x/a.MP3". An empty query shows every entry. A row counts as current when its text equals the
 * current entry's, case included. Appended entries wait for the next refilter, while a clear
 * empties the rows at once.
 */
#include "jump_results.h"

#include <gtest/gtest.h>

namespace tarvena {
namespace {

// Maps each result row to its playlist index, so a whole filter result can be compared as one
// vector.
std::vector<int> playlistRows(const JumpResultsModel& m) {
    std::vector<int> rows;
    for (int r = 0; r < m.count(); ++r)
        rows.push_back(m.playlistRow(r));
    return rows;
}

QStringList playlistOf(std::initializer_list<const char*> entries) {
    QStringList list;
    for (const char* e : entries)
        list << QString::fromUtf8(e);
    return list;
}

TEST(JumpResultsModel, KeepsPlaylistOrderAndDuplicates) {
    Playlist playlist;
    playlist.append(playlistOf({"/m/A.mp3", "/m/b.ogg", "/m/A.mp3", "/x/a.MP3", "http://r/s"}));
    JumpResultsModel model(playlist);
    EXPECT_EQ(playlistRows(model), (std::vector<int>{0, 1, 2, 3, 4})); // empty query: everything

    // Entries 0 and 2 and the upper-case "/x/a.MP3" match; "b.ogg" and the stream address do not.
    model.refilter(u"mp3"_qs);
    EXPECT_EQ(playlistRows(model), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(2)).toString(), u"/x/a.MP3"_qs);

    model.refilter(u"nothing"_qs);
    EXPECT_EQ(model.rowCount(), 0);
    model.refilter(QString());
    EXPECT_EQ(model.rowCount(), 5);
}

TEST(JumpResultsModel, EveryCopyOfTheCurrentEntryIsCurrent) {
    Playlist playlist;
    playlist.append(playlistOf({"/m/A.mp3", "/m/b.ogg", "/m/A.mp3", "/m/a.mp3"}));
    JumpResultsModel model(playlist);
    // "a." matches "A." in entries 0 and 2 by ignoring case, and entry 3 directly.
    model.refilter(u"a."_qs);
    ASSERT_EQ(playlistRows(model), (std::vector<int>{0, 2, 3}));

    // Entry 2 is "/m/A.mp3", so row 0 (entry 0) and row 1 (entry 2) share its text, while row 2
    // ("/m/a.mp3") differs only in case.
    playlist.CurrentIndex = 2;
    EXPECT_TRUE(model.isCurrentRow(0));
    EXPECT_TRUE(model.isCurrentRow(1));
    EXPECT_FALSE(model.isCurrentRow(2)); // case counts for the colour
    EXPECT_TRUE(model.data(model.index(0), JumpResultsModel::IsCurrentRole).toBool());

    // -1 is below the playlist and 4 is one past its last entry, so neither marks any row.
    for (int none : {-1, 4}) {
        playlist.CurrentIndex = none;
        for (int r = 0; r < model.count(); ++r)
            EXPECT_FALSE(model.isCurrentRow(r)) << none;
    }
}

TEST(JumpResultsModel, AppendedEntriesWaitForTheNextRefilterAndAClearEmptiesTheRows) {
    Playlist playlist;
    playlist.append(playlistOf({"/m/one.mp3", "/m/two.mp3"}));
    JumpResultsModel model(playlist);
    // Both entries contain "o", so the rows are {0, 1}.
    model.refilter(u"o"_qs);
    playlist.append(u"/m/four.mp3"_qs);
    EXPECT_EQ(playlistRows(model), (std::vector<int>{0, 1}));
    model.refilter(u"o"_qs);
    EXPECT_EQ(playlistRows(model), (std::vector<int>{0, 1, 2}));

    // Rows hold playlist indexes: after a clear and new entries they would name
    // other texts, so they are rebuilt at once.
    playlist.clear();
    EXPECT_EQ(model.rowCount(), 0);
    playlist.append(playlistOf({"/n/zzz.mp3", "/n/good.ogg"}));
    EXPECT_EQ(model.rowCount(), 0);
    model.refilter(u"o"_qs);
    // "zzz.mp3" holds no "o", so only "good.ogg" at index 1 is left.
    EXPECT_EQ(playlistRows(model), (std::vector<int>{1}));

    model.refilter(QString()); // the same with the empty query, which stores no rows
    playlist.append(u"/n/later.mp3"_qs);
    // The empty query's count is also fixed at the refilter: two entries, not three.
    EXPECT_EQ(model.rowCount(), 2);
    playlist.clear();
    EXPECT_EQ(model.rowCount(), 0);
}

} // namespace
} // namespace tarvena
