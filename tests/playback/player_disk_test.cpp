// Playing through SDL's disk driver or the stepped output and reading the
// samples back: the advance at a track's end, stale ends, pause fades across a
// track change, seeking by a press on the bar, and the status texts of a real
// channel.
#include "audio.h"
#include "fixtures.h"
#include "player_test.h"
#include "stepped_output.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

using namespace playbacktest;
using namespace std::chrono_literals;
using tarvena::Player;

namespace {

namespace fs = std::filesystem;

constexpr int kHalf = 16384;   // a DC level of 0.5
constexpr int kQuarter = 8192; // 0.25
constexpr int kFade = 13230;   // 300 ms of samples

class DiskPlayerTest : public PlayerTest {
protected:
    void TearDown() override {
        BASS_Free();
        SteppedOutput::install(nullptr);
    }

    void start(bool realTime) {
        testsupport::useDiskAudio(out, realTime);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        BASS_SetVolume(100);
    }
    // The stepped output: sound is mixed only by play(), and the pause's
    // wait for its fade plays that long.
    void startStepped() {
        SteppedOutput::install(&stepped);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        BASS_SetVolume(100);
        usingStepped = true;
        player.waitForFade = [this](int ms) {
            fadeWaits.push_back(ms);
            play(ms / 1000.0);
        };
    }
    // PlayItem, and the open it starts taken over.
    void playEntry(int index) {
        player.PlayItem(index);
        settle(player);
    }
    void play(double seconds) {
        ASSERT_TRUE(stepped.consume(static_cast<std::size_t>(std::lround(seconds * 44100))));
    }
    QString signal(const char* name, double seconds, const std::string& expr) {
        testsupport::makeSignal(dir / name, seconds, expr);
        return QString::fromStdString((dir / name).string());
    }
    // Closes the device; the left channel of what was played.
    std::vector<int> finish() {
        BASS_Free();
        return usingStepped ? stepped.left() : testsupport::readLeft(out);
    }
    float secondsAt() {
        return BASS_ChannelBytes2Seconds(player.StreamHandle,
                                         BASS_ChannelGetPosition(player.StreamHandle));
    }

    testsupport::TempDir dir;
    fs::path out = dir / "out.raw";
    SteppedOutput stepped;
    bool usingStepped = false;
    std::vector<int> fadeWaits; // ms the pause waited, each time
};

using testsupport::findFrom;

TEST_F(DiskPlayerTest, EndOfTrackPlaysTheNextThatOpensAndStopsAfterTheLast) {
    load({signal("a.wav", 0.5, "0.5"), "/no/such/file.mp3", signal("b.wav", 0.5, "0.25")});
    start(false);
    playEntry(0);
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 2; }, 15000));
    pumpFor(100);
    EXPECT_EQ(trackEnds, 2);
    EXPECT_EQ(view.selected, (std::vector<int>{0, 2}));
    EXPECT_EQ(playlist.CurrentIndex, 2) << "stays on the last entry";
    EXPECT_EQ(playlist.ItemCounterText, "3/3");
    EXPECT_EQ(view.info.back(), "<info>");
    EXPECT_EQ(view.progress.back(), 0);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_STOPPED);
    EXPECT_TRUE(view.errors.empty());
    EXPECT_TRUE(view.allOnUiThread) << "the end's work ran on the engine's thread";

    const std::vector<int> left = finish();
    EXPECT_EQ(std::count(left.begin(), left.end(), kHalf), 22050);
    EXPECT_EQ(std::count(left.begin(), left.end(), kQuarter), 22050);
    EXPECT_LT(findFrom(left, 0, [](int v) { return v == kHalf; }),
              findFrom(left, 0, [](int v) { return v == kQuarter; }));
}

// An error of the work started by a track's end goes to the view's error report;
// it must not travel through the event loop.
TEST_F(DiskPlayerTest, ErrorOfTheAdvanceGoesToTheErrorReport) {
    load({signal("a.wav", 0.3, "0.5")});
    start(false);
    player.PlayItem(0);
    // Out of step with the entries, before the open is taken over: a short
    // track played faster than real time can end within the wait for it.
    playlist.LastIndex = 3;
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 1; }, 10000));
    EXPECT_EQ(view.errors, (std::vector<QString>{"List index out of bounds (1)"}));
}

TEST_F(DiskPlayerTest, FailingLastEntryDoesNotWrapAndBadPositionReleasesNothing) {
    load({signal("a.wav", 3, "0.5"), "/music/b.flac"});
    start(false);
    playEntry(1);
    EXPECT_EQ(player.StreamHandle, 0u) << "entry 0 was not tried";
    EXPECT_TRUE(view.selected.empty());

    playEntry(0);
    const HSTREAM playing = player.StreamHandle;
    ASSERT_NE(playing, 0u);
    EXPECT_THROW(player.PlayItem(-1), tarvena::TarvenaError);
    EXPECT_EQ(BASS_ChannelIsActive(playing), BASS_ACTIVE_PLAYING);

    // A failed advance has released what played; position and counter stay.
    playEntry(1);
    EXPECT_EQ(BASS_ChannelIsActive(playing), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(playlist.CurrentIndex, 0);
    EXPECT_EQ(playlist.ItemCounterText, "1/2");
    EXPECT_EQ(view.selected, (std::vector<int>{0}));
}

TEST_F(DiskPlayerTest, EndOfAReplacedOrStoppedChannelIsDropped) {
    load({signal("a.wav", 3, "0.5"), signal("b.wav", 3, "0.25"), signal("c.wav", 3, "0.1")});
    start(true);
    playEntry(0);
    const HSTREAM first = player.StreamHandle;
    playEntry(1);
    const HSTREAM second = player.StreamHandle;
    ASSERT_NE(first, second);

    Player::TrackEndSync(0, first, 0, player.syncUser()); // arrives late
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 1; }, 2000));
    EXPECT_EQ(playlist.CurrentIndex, 1);
    EXPECT_EQ(player.StreamHandle, second);
    EXPECT_EQ(BASS_ChannelIsActive(second), BASS_ACTIVE_PLAYING);

    // The user stops while an end of the current channel is on its way.
    player.TarvenaDetener();
    Player::TrackEndSync(0, second, 0, player.syncUser());
    ASSERT_TRUE(pumpUntil([&] { return trackEnds == 2; }, 2000));
    EXPECT_EQ(playlist.CurrentIndex, 1) << "a stop is not undone by a late end";
    EXPECT_EQ(view.selected, (std::vector<int>{0, 1}));
}

// Pause fades to 5 % over 300 ms and pauses after 305 ms; the flag belongs to the
// player, so the next entry plays unfaded and the next command only resumes.
TEST_F(DiskPlayerTest, PauseFadesAndTheFlagSurvivesATrackChange) {
    load({signal("a.wav", 4, "0.5"), signal("b.wav", 6, "0.25")});
    startStepped();
    playEntry(0);
    play(0.4);
    player.TarvenaPausar();
    EXPECT_EQ(fadeWaits, (std::vector<int>{305}));
    EXPECT_TRUE(player.Paused);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PAUSED);
    play(0.2);

    playEntry(1);
    EXPECT_TRUE(player.Paused);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
    play(0.4);
    player.TarvenaPausar(); // resumes: only a slide to 100 and the flag cleared
    EXPECT_EQ(fadeWaits.size(), 1u) << "a resume does not wait";
    EXPECT_FALSE(player.Paused);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
    play(0.3);
    player.TarvenaPausar(); // pauses
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PAUSED);
    play(0.2);
    player.TarvenaPausar(); // resumes, rising from 5 % to 100 % over 300 ms
    play(0.6);
    const std::vector<int> left = finish();

    const long a = findFrom(left, 0, [](int v) { return v == kHalf; });
    const long fade1 = findFrom(left, a, [](int v) { return v < kHalf; });
    const long low1 = findFrom(left, fade1, [](int v) { return v <= kHalf / 20; }); // or paused
    ASSERT_GT(a, -1);
    ASSERT_GT(low1, fade1);
    EXPECT_LE(low1 - fade1, kFade + 450);
    EXPECT_NEAR(left[fade1 + kFade / 2], (kHalf + kHalf / 20) / 2, 300) << "linear over 300 ms";

    const long pausedA = findFrom(left, low1, [](int v) { return v == 0; });
    EXPECT_NEAR(pausedA - fade1, 305 * 441 / 10, 1) << "paused once 305 ms of the fade played";
    const long b = findFrom(left, pausedA, [](int v) { return v != 0; });
    ASSERT_GT(b, pausedA);
    EXPECT_EQ(left[b], kQuarter) << "the new entry starts unfaded";
    EXPECT_EQ(left[b + 4410], kQuarter);

    const long fade2 = findFrom(left, b, [](int v) { return v < kQuarter; });
    const long low2 = findFrom(left, fade2, [](int v) { return v <= 410; }); // 5 %, rounded
    ASSERT_GT(low2, fade2);
    EXPECT_NEAR(left[fade2 + kFade / 2], (kQuarter + 410) / 2, 300);
    const long silent = findFrom(left, low2, [](int v) { return v == 0; });
    const long resumed = findFrom(left, silent, [](int v) { return v != 0; });
    const long full = findFrom(left, resumed, [](int v) { return v == kQuarter; });
    ASSERT_GT(resumed, silent);
    ASSERT_GT(full, resumed);
    const int leftAt = left[silent - 1]; // 5 %, unless the pause cut the fade short
    EXPECT_NEAR(left[resumed], leftAt, 60) << "resumes at the level the pause left";
    EXPECT_NEAR(full - resumed, kFade, 450);
    EXPECT_NEAR(left[resumed + kFade / 2], (kQuarter + leftAt) / 2, 300);
}

TEST_F(DiskPlayerTest, BarPressSeeksByTheBarArithmetic) {
    load({signal("ramp.wav", 60, "t/64")}); // 512 per second
    startStepped();
    playEntry(0);
    play(0.2);

    player.progresoALMouseDown(150, 311); // 48 + 2 = 50 % of 60 s
    EXPECT_NEAR(secondsAt(), 30, 0.1);
    EXPECT_TRUE(view.info.back().startsWith("0:30 / 1:00 | ")) << view.info.back().toStdString();
    play(0.2);

    player.progresoALMouseDown(0, 311); // the left edge is 2 %
    EXPECT_NEAR(secondsAt(), 1, 0.1);   // (60 * 2) div 100, whole seconds
    player.TarvenaPausar();
    const float pausedAt = secondsAt();
    player.progresoALMouseDown(150, 311);
    EXPECT_NEAR(secondsAt(), pausedAt, 0.01) << "a paused channel is not sought";
    player.TarvenaPausar();

    player.progresoALMouseDown(310, 311); // 101 %: past the end ends the track
    ASSERT_TRUE(pumpUntil(
        [&] {
            play(0.02);
            return trackEnds == 1;
        },
        3000));
    EXPECT_EQ(view.info.back(), "<info>");

    const std::vector<int> left = finish();
    const long at30 =
        findFrom(left, 0, [](int v) { return v >= 30 * 512 - 40 && v <= 30 * 512 + 200; });
    const long at1 = findFrom(left, at30, [](int v) { return v >= 512 && v <= 512 + 200; });
    EXPECT_GT(at30, 0) << "the output jumped to 30 s";
    EXPECT_GT(at1, at30) << "then back to 1 s";
}

TEST_F(DiskPlayerTest, StatusTextsOfARealChannel) {
    const QString wav = signal("b.wav", 4, "0.5");
    load({"/music/a.flac", wav, "/music/c.flac"});
    startStepped();
    playEntry(1);
    const QString p = QLocale::system().decimalPoint();

    EXPECT_EQ(view.trayHints.back(), "tarvena 1.40 - by Dovrel [engine:bass.dll]\r\n" + wav);
    EXPECT_EQ(player.SizeText, tarvena::formatSizeText(QFileInfo(wav).size()));
    EXPECT_EQ(player.SizeText, "0" + p + "673 MB");
    EXPECT_EQ(player.BitrateText, "1411"); // 16-bit stereo at 44.1 kHz
    // An open that takes a while (a loaded machine) says so first.
    std::erase_if(view.info, [](const QString& text) { return text.startsWith(u"opening "); });
    ASSERT_FALSE(view.info.empty());
    EXPECT_EQ(view.info.front(), "0:00 / 0:04 | 0" + p + "673 MB | 1411kbps");
    EXPECT_EQ(view.infoDer.front(), "item 1/3 | vol100") << "the counter before the change";
    player.ActualizarGUI();
    EXPECT_EQ(view.infoDer.back(), "item 2/3 | vol100");

    play(1.2);
    player.ActualizarGUI();
    EXPECT_TRUE(view.info.back().startsWith("0:01 / 0:04 | ")) << view.info.back().toStdString();
    EXPECT_GE(view.progress.back(), 25);
    EXPECT_LE(view.progress.back(), 35);

    BASS_SetVolume(55);
    player.ActualizarGUI();
    EXPECT_EQ(view.infoDer.back(), "item 2/3 | vol55");
    BASS_SetVolume(0);
    player.ActualizarGUI();
    EXPECT_EQ(view.infoDer.back(), "item 2/3 | mudo/mute");

    player.TarvenaDetener();
    const std::size_t shown = view.info.size();
    player.ActualizarGUI();
    EXPECT_EQ(view.info.size(), shown) << "a released channel leaves the left label alone";
    EXPECT_EQ(view.info.back(), "<info>");
}

} // namespace
