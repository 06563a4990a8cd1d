// Player rules that need no output device: entries that fail (no audio ending,
// missing files), index errors, the transport with nothing open, stale ends.
#include "player_test.h"

#include <QElapsedTimer>

#include <thread>

using namespace playbacktest;
using tarvena::Player;
using tarvena::TarvenaError;

namespace {

// Returns the text of the TarvenaError that PlayItem throws, or "no error" when it returns
// normally; any other exception type reaches the test itself.
QString playError(Player& player, int index) {
    try {
        player.PlayItem(index);
    } catch (const TarvenaError& e) {
        return e.text();
    }
    return "no error";
}

// Every entry fails: a picture, two missing files and a text file. Playing from entry 1 must leave
// the index, the "1/4" counter built beforehand and the view exactly as they were.
TEST_F(PlayerTest, AllEntriesFailingLeavesPositionCounterAndViewAlone) {
    load({"/music/cover.jpg", "/no/such/file.mp3", "notes.txt", "/no/such/other.wma"});
    playlist.CurrentIndex = 0;
    playlist.rebuildCounter();
    // Setting a nonzero handle first lets the test see that the failed attempt cleared it to 0.
    player.StreamHandle = 77;
    play(1);
    EXPECT_EQ(playlist.CurrentIndex, 0);
    EXPECT_EQ(playlist.ItemCounterText, "1/4");
    EXPECT_EQ(player.StreamHandle, 0u) << "the engine refused the last attempt";
    EXPECT_EQ(view.calls(), 0);
}

// Unlike the failing entries above, this single entry leaves a handle of 77 set beforehand as it
// was.
TEST_F(PlayerTest, KindZeroEntryKeepsTheHandle) {
    load({"/music/song.mid"});
    player.StreamHandle = 77;
    player.PlayItem(0);
    EXPECT_EQ(player.StreamHandle, 77u);
}

// One past the last entry and -1 are both refused, with the index quoted as given. 65536 would
// become 0, a valid index, if it were cut to 16 bits.
TEST_F(PlayerTest, PositionsOutsideTheListAreRefusedIn32Bits) {
    load({"a.flac", "b.flac"});
    EXPECT_EQ(playError(player, -1), "List index out of bounds (-1)");
    EXPECT_EQ(playError(player, 2), "List index out of bounds (2)");
    EXPECT_EQ(playError(player, 65536), "List index out of bounds (65536)");
    EXPECT_EQ(playError(player, 1), "no error");
}

// Each stop pushes one bar value of 0 and one "<info>" label, so two stops record two of each.
TEST_F(PlayerTest, StopWithNothingOpenStillResetsBarAndLabel) {
    player.Paused = true;
    player.TarvenaDetener();
    player.TarvenaDetener();
    EXPECT_EQ(view.progress, (std::vector<int>{0, 0}));
    EXPECT_EQ(view.info, (std::vector<QString>{"<info>", "<info>"}));
    EXPECT_TRUE(player.Paused) << "stopping leaves the pause flag";
}

// The first call is a pause and takes at least 305 ms. The second is a resume and returns at once.
TEST_F(PlayerTest, PauseWithNothingOpenWaitsThenFlipsTheFlag) {
    QElapsedTimer t;
    t.start();
    player.TarvenaPausar();
    EXPECT_GE(t.elapsed(), 305);
    EXPECT_TRUE(player.Paused);
    t.restart();
    player.TarvenaPausar();
    EXPECT_LT(t.elapsed(), 150) << "resuming does not wait";
    EXPECT_FALSE(player.Paused);
}

// With no channel, the bar press makes no view call. After CheckIndice on an empty list, the
// status update writes only the right label.
TEST_F(PlayerTest, BarPressAndStatusWithNothingOpen) {
    player.progresoALMouseDown(150, 311);
    EXPECT_EQ(view.calls(), 0);
    playlist.CurrentIndex = -1;
    playlist.CheckIndice();
    player.ActualizarGUI();
    EXPECT_TRUE(view.info.empty()) << "no channel: the left label keeps what it shows";
    EXPECT_TRUE(view.progress.empty());
    ASSERT_EQ(view.infoDer.size(), 1u);
    EXPECT_EQ(view.infoDer[0], "item 0/0 | mudo/mute") << "no device: the volume read fails";
}

// The end callback only posts; the work runs later on the player's thread, and
// an end of a channel that is not the current one is dropped.
TEST_F(PlayerTest, StaleEndIsDroppedOnTheUiThread) {
    load({"/no/a.mp3", "/no/b.mp3"});
    player.StreamHandle = 5;
    // The end is reported from another thread for channel 4 while the player holds 5, so it is
    // stale.
    std::thread engineThread([user = player.syncUser()] { Player::TrackEndSync(1, 4, 0, user); });
    engineThread.join();
    EXPECT_EQ(trackEnds, 0) << "nothing runs on the engine's thread";
    // The count rises only once the event loop runs the posted work; the stale end then changes
    // neither the view, the handle nor the index.
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 1; }, 2000));
    EXPECT_EQ(view.calls(), 0);
    EXPECT_EQ(player.StreamHandle, 5u);
    EXPECT_EQ(playlist.CurrentIndex, 0);
}

TEST_F(PlayerTest, EndForAnUnknownOrDestroyedPlayerGoesNowhere) {
    DWORD user = 0;
    {
        tarvena::Playlist list;
        RecordingView v;
        Player gone(list, v);
        // The user value outlives its player, which is destroyed when the scope closes.
        user = gone.syncUser();
    }
    Player::TrackEndSync(1, 1, 0, user);
    Player::TrackEndSync(1, 1, 0, 0xDEADu);
    // Gives any posted work a chance to run; trackEnds counts only the fixture's own player, so it
    // must stay 0.
    pumpFor(50);
    EXPECT_EQ(trackEnds, 0);
}

} // namespace
