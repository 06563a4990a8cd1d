/*
 * Drives the JumpToFile mode against a RecordingView that logs each request from the mode as a
 * short string in call order and keeps a selection, so tests can compare whole call sequences. The
 * fixture loads five entries: entries 0 and 4 are identical, and entry 2 differs from them only in
 * case. The tests cover entering and leaving by hotkey or Escape, navigation and play keys in the
 * search box and the result list, double-click, keeping the query between uses, and a play error
 * escaping the handler as TarvenaError.
 */
#include "jump_to_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tarvena {
namespace {

// Records what the mode asks of the window; keeps a selection like a list box.
class RecordingView : public JumpToFileView {
public:
    // Each override appends its label here; tests clear it before the step they check.
    std::vector<std::string> calls;
    bool shown = true;
    // -1 means no row is selected, as in a list box; only selectResultRow and the tests change it.
    int selected = -1;
    std::vector<int> played;
    // When set, playItem logs "play N" and then throws, so the index never reaches `played`.
    bool failPlay = false;

    void showJumpToFile(bool on) override { calls.push_back(on ? "show jtf" : "show playlist"); }
    // When this is false, entering skips "foreground" (see AHiddenWindowEntersWholly).
    bool isWindowShown() const override { return shown; }
    void bringToForeground() override { calls.push_back("foreground"); }
    int selectedResultRow() const override { return selected; }
    void selectResultRow(int row) override {
        selected = row;
        calls.push_back("select " + std::to_string(row));
    }
    void focusSearchBox() override { calls.push_back("focus edit"); }
    void focusResultList() override { calls.push_back("focus results"); }
    void focusPlaylistView() override { calls.push_back("focus playlist"); }
    void setCaption(const QString& caption) override {
        calls.push_back("caption " + caption.toStdString());
    }
    void playItem(int index) override {
        calls.push_back("play " + std::to_string(index));
        if (failPlay)
            throw TarvenaError(QStringLiteral("List index out of bounds (%1)").arg(index));
        played.push_back(index);
    }
};

class JumpToFileTest : public ::testing::Test {
protected:
    JumpToFileTest() {
        playlist.append(QStringList{u"/m/Alpha.mp3"_qs, u"/m/beta.ogg"_qs, u"/m/alpha.mp3"_qs,
                                    u"/m/gamma.wav"_qs, u"/m/Alpha.mp3"_qs});
    }
    // The jump-to-file hotkey: enter when off (an empty playlist is never
    // entered), leave when on.
    void pressHotkey() { mode.ModoJumpToFile(!mode.JTFActive()); }
    // Clears the log so that a test sees only the calls made after entry.
    void enter() {
        pressHotkey();
        view.calls.clear();
    }
    Playlist playlist;
    RecordingView view;
    // Declared after playlist and view, so both are already constructed when the mode is built
    // from them.
    JumpToFile mode{playlist, view};
};

using Calls = std::vector<std::string>;

TEST_F(JumpToFileTest, TheHotkeyEntersAndLeavesInOrder) {
    pressHotkey();
    EXPECT_TRUE(mode.JTFActive());
    // The selection is cleared before the view switches and set to row 0 after it; the search box
    // gets focus before the caption changes.
    EXPECT_EQ(view.calls, (Calls{"select -1", "show jtf", "foreground", "select 0", "focus edit",
                                 "caption tarvena 1.40 JumpToFile mode"}));
    EXPECT_EQ(mode.results().count(), 5);

    view.calls.clear();
    pressHotkey();
    EXPECT_FALSE(mode.JTFActive());
    EXPECT_EQ(view.calls,
              (Calls{"show playlist", "focus playlist", "caption tarvena 1.40 - by Dovrel"}));
}

TEST_F(JumpToFileTest, AnEmptyPlaylistIsNeverEntered) {
    playlist.clear();
    for (int press = 0; press < 2; ++press) {
        view.calls.clear();
        pressHotkey(); // leaves, even when already off
        EXPECT_FALSE(mode.JTFActive());
        EXPECT_EQ(view.calls,
                  (Calls{"show playlist", "focus playlist", "caption tarvena 1.40 - by Dovrel"}));
    }
    // A direct request to enter is refused too while the playlist is empty.
    mode.ModoJumpToFile(true);
    EXPECT_FALSE(mode.JTFActive());
}

TEST_F(JumpToFileTest, AHiddenWindowEntersWholly) {
    view.shown = false;
    pressHotkey();
    EXPECT_TRUE(mode.JTFActive());
    EXPECT_EQ(view.calls, (Calls{"select -1", "show jtf", "select 0", "focus edit",
                                 "caption tarvena 1.40 JumpToFile mode"}));
    pressHotkey();
    EXPECT_FALSE(mode.JTFActive());
}

TEST_F(JumpToFileTest, TheQueryIsKeptBetweenUses) {
    enter();
    mode.edit_JTFChange(u"gam"_qs);
    pressHotkey();
    playlist.append(u"/n/gamelan.mp3"_qs);
    pressHotkey();
    EXPECT_EQ(mode.query(), u"gam"_qs);
    // "gam" matches "gamma.wav" (entry 3) and the appended "gamelan.mp3" (entry 5).
    ASSERT_EQ(mode.results().count(), 2); // refiltered on entry, the new entry included
    EXPECT_EQ(mode.results().playlistRow(1), 5);
    EXPECT_EQ(view.selected, 0);
}

TEST_F(JumpToFileTest, EnterWithoutArrowsPlaysTheFirstResultAndKeepsTheMode) {
    enter();
    mode.edit_JTFChange(u"beta"_qs);
    EXPECT_EQ(view.selected, -1); // a rebuild leaves no row selected
    view.calls.clear();
    mode.edit_JTFKeyDown(Qt::Key_Return);
    // With no row selected, Return plays row 0, which is entry 1 ("beta.ogg"). Focus moves to the
    // list for the play and then back to the search box.
    EXPECT_EQ(view.calls, (Calls{"focus results", "play 1", "focus edit"}));
    EXPECT_TRUE(mode.JTFActive());

    view.calls.clear();
    mode.edit_JTFKeyDown(Qt::Key_Down); // from no selection: row 0
    mode.edit_JTFKeyDown(Qt::Key_Enter);
    // Down logs a select and a focus, and Enter logs its own focus before playing, hence the two
    // focus calls.
    EXPECT_EQ(view.calls,
              (Calls{"select 0", "focus results", "focus results", "play 1", "focus edit"}));
}

TEST_F(JumpToFileTest, EscapeLeavesTheModeAsTheHotkeyDoes) {
    // From the search box and from the result list alike.
    for (const auto& press :
         {std::function<void()>([&] { mode.edit_JTFKeyDown(Qt::Key_Escape); }),
          std::function<void()>([&] { mode.listaJTFKeyPress(Qt::Key_Escape); })}) {
        enter();
        mode.edit_JTFChange(u"beta"_qs);
        view.calls.clear();
        press();
        EXPECT_FALSE(mode.JTFActive());
        EXPECT_EQ(view.calls,
                  (Calls{"show playlist", "focus playlist", "caption tarvena 1.40 - by Dovrel"}));
        EXPECT_TRUE(view.played.empty());
    }
}

TEST_F(JumpToFileTest, UpAndDownMoveWithinTheRowsAndAlwaysFocusTheList) {
    enter();
    mode.edit_JTFChange(u"alpha"_qs); // rows: 0, 2, 4
    struct Step {
        int key;
        int selectedAfter;
    };
    // Up from -1 stays at -1. Down stops at the last row (2) and Up stops at row 0, and every key
    // still focuses the list.
    const Step steps[] = {{Qt::Key_Up, -1},  {Qt::Key_Down, 0}, {Qt::Key_Down, 1},
                          {Qt::Key_Down, 2}, {Qt::Key_Down, 2}, {Qt::Key_Up, 1},
                          {Qt::Key_Up, 0},   {Qt::Key_Up, 0}};
    for (const Step& s : steps) {
        view.calls.clear();
        mode.edit_JTFKeyDown(s.key);
        EXPECT_EQ(view.selected, s.selectedAfter);
        EXPECT_EQ(view.calls.back(), "focus results");
    }
    mode.edit_JTFKeyDown(Qt::Key_Down);
    mode.edit_JTFKeyDown(Qt::Key_Return);
    // Row 1 shows playlist entry 2, "/m/alpha.mp3": the first entry equal to it ignoring case is 0.
    EXPECT_EQ(view.played, (std::vector<int>{0}));
}

TEST_F(JumpToFileTest, NoRowsMeansKeysOnlyMoveTheFocus) {
    enter();
    mode.edit_JTFChange(u"zzz"_qs);
    view.calls.clear();
    mode.edit_JTFKeyDown(Qt::Key_Down);
    mode.edit_JTFKeyDown(Qt::Key_Return);
    mode.edit_JTFKeyDown(Qt::Key_A);
    mode.listaJTFKeyPress(Qt::Key_Return);
    mode.listaJTFDblClick();
    // Only the first Down is logged; with no rows, Return, a letter, the list's Return and a
    // double-click request nothing.
    EXPECT_EQ(view.calls, (Calls{"focus results"}));
}

TEST_F(JumpToFileTest, ListKeysAndDoubleClickPlayTheSelectedRow) {
    enter();
    mode.edit_JTFChange(u"a"_qs); // rows: 0, 1, 2, 3, 4
    view.selected = 3;
    view.calls.clear();
    mode.listaJTFKeyPress(Qt::Key_Return);
    mode.listaJTFKeyPress(Qt::Key_Space);
    view.selected = 4;
    mode.listaJTFDblClick();
    // Row 3 plays entry 3 ("gamma.wav") and Space requests nothing. Row 4 is a copy of entry 0, so
    // it plays 0.
    EXPECT_EQ(view.calls, (Calls{"play 3", "play 0"})); // a duplicate plays its first copy
}

TEST_F(JumpToFileTest, APlayErrorEndsTheHandlerWithTheFocusInTheList) {
    enter();
    view.failPlay = true;
    EXPECT_THROW(mode.edit_JTFKeyDown(Qt::Key_Return), TarvenaError);
    // The throw cuts the handler off before "focus edit", so the focus stays on the result list.
    EXPECT_EQ(view.calls, (Calls{"focus results", "play 0"}));
}

} // namespace
} // namespace tarvena
