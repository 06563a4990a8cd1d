// The commands shared by the hotkeys, the media keys and MPRIS, on a real
// channel: play and pause go by the channel's state (not by the pause flag,
// which a track change leaves stale), the volume is clamped, and seeks to
// absolute places outside the track are refused.
#include "commands.h"

#include "audio.h"
#include "fixtures.h"
#include "player_test.h"

using namespace playbacktest;
using tarvena::PlaybackState;
using tarvena::PlayerCommands;

namespace {

class CommandsTest : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        testsupport::useDiskAudio(dir / "out.raw");
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        BASS_SetVolume(100);
        QObject::connect(&player, &tarvena::Player::seeked, [this] { ++seeks; });
    }
    void TearDown() override { BASS_Free(); }
    QString dc(const char* name) {
        testsupport::makeSignal(dir / name, 10, "0.5");
        return QString::fromStdString((dir / name).string());
    }

    testsupport::TempDir dir;
    PlayerCommands commands{player, playlist};
    int seeks = 0;
};

TEST_F(CommandsTest, PlayAndPauseFollowTheChannelWhateverThePauseFlagSays) {
    commands.play(); // nothing to play
    EXPECT_EQ(commands.state(), PlaybackState::Stopped);

    load({dc("a.wav"), dc("b.wav")});
    commands.play(); // stopped: the current entry
    settle(player);
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
    EXPECT_EQ(playlist.CurrentIndex, 0);
    const HSTREAM first = player.StreamHandle;
    commands.play(); // already playing: left alone
    EXPECT_EQ(player.StreamHandle, first);

    commands.pause();
    EXPECT_EQ(commands.state(), PlaybackState::Paused);
    commands.pause(); // paused already: no second fade, still paused
    EXPECT_EQ(commands.state(), PlaybackState::Paused);
    commands.playPause();
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
    EXPECT_EQ(player.StreamHandle, first) << "resumed, not opened anew";

    // Paused, then another entry: the flag stays set while the new one plays.
    commands.pause();
    commands.nextEntry();
    settle(player);
    ASSERT_TRUE(player.Paused);
    ASSERT_EQ(commands.state(), PlaybackState::Playing);
    commands.playPause(); // pauses at once, not the flag's resume
    EXPECT_EQ(commands.state(), PlaybackState::Paused);
    commands.play();
    EXPECT_EQ(commands.state(), PlaybackState::Playing);

    commands.stop();
    EXPECT_EQ(commands.state(), PlaybackState::Stopped);
    commands.playPause(); // stopped: the current entry from its start
    settle(player);
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
    EXPECT_EQ(playlist.CurrentIndex, 1);
    EXPECT_TRUE(view.errors.empty());
}

TEST_F(CommandsTest, VolumeIsClampedAndAbsoluteSeeksStayInsideTheTrack) {
    for (auto [asked, set] : {std::pair{150, 100}, {-5, 0}, {42, 42}}) {
        commands.setVolume(asked);
        EXPECT_EQ(BASS_GetVolume(), set) << asked;
    }

    load({dc("a.wav")});
    play(0);
    const qint64 length = commands.lengthUs();
    ASSERT_NEAR(double(length), 10e6, 0.05e6);
    for (qint64 outside : {qint64(-1), length + 1}) {
        commands.seekFadedTo(outside);
        EXPECT_LT(commands.positionUs(), 2'000'000) << outside;
    }
    EXPECT_EQ(seeks, 0);
    commands.seekFadedTo(6'000'000);
    EXPECT_NEAR(double(commands.positionUs()), 6e6, 0.3e6);
    commands.seekFadedBy(-10'000'000); // below the start: the start
    EXPECT_LT(commands.positionUs(), 300'000);
    EXPECT_EQ(seeks, 2);
}

// MPRIS hands the relative offset through unchecked: the sum must not overflow.
TEST_F(CommandsTest, RelativeSeeksAtTheLimitsSaturate) {
    load({dc("a.wav"), dc("b.wav")});
    play(0);
    commands.seekFadedBy(std::numeric_limits<qint64>::min());
    EXPECT_LT(commands.positionUs(), 300'000) << "the start";
    EXPECT_EQ(playlist.CurrentIndex, 0);

    commands.seekFadedBy(std::numeric_limits<qint64>::max());
    // Past the end: the track ends as a natural end does, the next one starts.
    ASSERT_TRUE(pumpUntil([&] { return playlist.CurrentIndex == 1; }, 5000));
    EXPECT_LT(commands.positionUs(), 2'000'000) << "not wrapped back into the first";
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
}

TEST_F(CommandsTest, OpenedEntriesAreAppendedAndTheFirstOfThemPlays) {
    load({dc("a.wav")});
    commands.openEntries({"/no/such/file.mp3", dc("b.wav"), dc("c.wav")});
    settle(player);
    EXPECT_EQ(playlist.count(), 4);
    EXPECT_EQ(playlist.LastIndex, 3);
    EXPECT_EQ(playlist.CurrentIndex, 2) << "the first that opens";
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
}

TEST_F(CommandsTest, OpenedPlaylistFileAppendsWhatItListsInItsPlace) {
    load({dc("a.wav")});
    const QString b = dc("b.wav");
    testsupport::writeFile(dir / "l.m3u", "#EXTM3U\n#EXTINF:10,B\nb.wav\nhttp://r/s\n");
    commands.openEntries({QString::fromStdString((dir / "l.m3u").string())});
    settle(player);
    EXPECT_EQ(playlist.count(), 3);
    EXPECT_EQ(playlist.at(1), b);
    EXPECT_EQ(playlist.at(2), "http://r/s");
    EXPECT_EQ(playlist.CurrentIndex, 1);
    EXPECT_EQ(commands.state(), PlaybackState::Playing);
}

} // namespace
