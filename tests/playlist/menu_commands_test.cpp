// The tray menu's playlist commands: clear-all and the clipboard address.
#include "menu_commands.h"
#include "playlist.h"

#include <gtest/gtest.h>

using tarvena::AgregarStream1Click;
using tarvena::BorrarItems1Click;
using tarvena::DeleteEntry;
using tarvena::Playlist;

namespace {

// Appends n numbered paths and then calls CheckIndice, so each test starts with LastIndex at n - 1
// and a counter built from CurrentIndex 0; for n = 2 that is LastIndex 1 and "1/2".
void fill(Playlist& list, int n) {
    for (int i = 0; i < n; ++i)
        list.append(QStringLiteral("/music/%1.mp3").arg(i));
    list.CheckIndice();
}

TEST(MenuCommands, ClipboardTextIsTakenOnlyWhenItBeginsWithHttp) {
    struct Case {
        QString text;
        bool accepted;
    };
    const Case cases[] = {
        {"http://radio.example/stream", true},
        {"http://", true},                            // the scheme alone
        {"http://a.example/x with spaces ", true},    // kept whole
        {"http://a.example/x\r\nsecond line", false}, // would split the playlist file
        {"http://a.example/x\n", false},
        {QString::fromLatin1("http://a.example/x\0.mp3", 23), false},
        {QString::fromUtf16(u"http://a.example/x\u2028y"), false},
        {"HTTP://radio.example/", false},
        {"Http://radio.example/", false},
        {" http://radio.example/", false},
        {"\nhttp://radio.example/", false},
        {"http:/", false},
        {"http:", false},
        {"", false},
        {"https://radio.example/", false},
        {"ftp://files.example/a.mp3", false},
        {"mms://media.example/live", false},
        {"/home/user/song.mp3", false},
    };
    for (const Case& c : cases) {
        // A fresh two-entry list per case, so the insertion count and positions from one case
        // cannot leak into the next.
        Playlist list;
        fill(list, 2);
        int insertions = 0;
        QObject::connect(&list, &Playlist::rowsInserted, [&] { ++insertions; });
        EXPECT_EQ(AgregarStream1Click(list, c.text), c.accepted) << c.text.toStdString();
        if (c.accepted) {
            ASSERT_EQ(list.count(), 3);
            EXPECT_EQ(list.at(2), c.text);
            EXPECT_EQ(insertions, 1);
            EXPECT_EQ(list.LastIndex, 2);
            // The accepted address updates the counter at once: CurrentIndex 0 shows as 1, over
            // the new count 3.
            EXPECT_EQ(list.ItemCounterText, "1/3");
        } else {
            EXPECT_EQ(list.count(), 2);
            EXPECT_EQ(insertions, 0);
            EXPECT_EQ(list.LastIndex, 1);
            EXPECT_EQ(list.ItemCounterText, "1/2");
        }
        EXPECT_EQ(list.CurrentIndex, 0) << "never changes the current entry";
    }
}

TEST(MenuCommands, AcceptedAddressCountsAtOnceWithTheCurrentEntryKept) {
    Playlist list;
    fill(list, 10);
    // CurrentIndex is set without rebuilding the counter, so the append itself must rebuild it,
    // giving 2 + 1 = 3 over 10 + 1 = 11.
    list.CurrentIndex = 2;
    ASSERT_TRUE(AgregarStream1Click(list, "http://radio.example/"));
    EXPECT_EQ(list.ItemCounterText, "3/11");
    EXPECT_EQ(list.CurrentIndex, 2);
}

TEST(MenuCommands, DeleteAllEmptiesAndResetsBothPositions) {
    for (int entries : {0, 1, 5}) {
        Playlist list;
        fill(list, entries);
        // Puts the current entry on the last one, or 0 for the empty list, to show that the clear
        // resets it from any position.
        list.CurrentIndex = entries > 0 ? entries - 1 : 0;
        int resets = 0;
        QObject::connect(&list, &Playlist::modelReset, [&] { ++resets; });
        BorrarItems1Click(list);
        EXPECT_EQ(list.count(), 0);
        EXPECT_EQ(list.CurrentIndex, -1);
        EXPECT_EQ(list.LastIndex, -1);
        EXPECT_EQ(list.ItemCounterText, "0/0");
        // At least one reset is required only when there were entries to remove; an empty list may
        // emit none.
        EXPECT_GE(resets, entries > 0 ? 1 : 0) << "the view is told to empty";
    }
}

TEST(MenuCommands, AddressAfterDeleteAllIsNotCurrent) {
    Playlist list;
    fill(list, 4);
    BorrarItems1Click(list);
    ASSERT_TRUE(AgregarStream1Click(list, "http://radio.example/"));
    // After a clear CurrentIndex stays -1, so the counter shows 0 over the single new entry and
    // the address is not made current.
    EXPECT_EQ(list.ItemCounterText, "0/1");
    EXPECT_EQ(list.CurrentIndex, -1);
    EXPECT_EQ(list.LastIndex, 0);
    // A second clear after that empties again.
    BorrarItems1Click(list);
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(list.ItemCounterText, "0/0");
}

TEST(MenuCommands, DeleteRemovesOneEntryAndThePositionsFollowIt) {
    struct Case {
        int current, deleted;
        int currentAfter;
        const char* counter;
        const char* nextEntry; // what CurrentIndex + 1 names afterwards
    };
    // Deleting below the current entry shifts it down one (2 to 1). Deleting the current entry
    // also moves it back one, so its follower still comes next. Deleting entry 0 while it is
    // current gives -1 and "0/3". An index of 4 or -1 changes nothing, and the list keeps its four
    // entries.
    const Case cases[] = {
        {2, 0, 1, "2/3", "/music/3.mp3"},  // before the current one
        {1, 3, 1, "2/3", "/music/2.mp3"},  // after it
        {2, 2, 1, "2/3", "/music/3.mp3"},  // the current one: its follower comes next
        {0, 0, -1, "0/3", "/music/1.mp3"}, // the first and current one
        {1, 4, 1, "2/4", "/music/2.mp3"},  // outside the list: nothing
        {1, -1, 1, "2/4", "/music/2.mp3"},
    };
    for (const Case& c : cases) {
        Playlist list;
        fill(list, 4);
        list.CurrentIndex = c.current;
        // Assigning CurrentIndex does not update the counter text, so it is rebuilt here to give
        // each case a matching starting counter.
        list.rebuildCounter();
        DeleteEntry(list, c.deleted);
        EXPECT_EQ(list.CurrentIndex, c.currentAfter) << c.deleted;
        EXPECT_EQ(list.LastIndex, list.count() - 1);
        EXPECT_EQ(list.ItemCounterText, c.counter) << c.deleted;
        // at(CurrentIndex + 1) names the entry that would play next, which is how each case checks
        // where the position landed.
        EXPECT_EQ(list.at(list.CurrentIndex + 1), c.nextEntry) << c.deleted;
    }
}

} // namespace
