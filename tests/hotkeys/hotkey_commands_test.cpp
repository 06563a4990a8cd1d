// WMHotKey on the real player and engine, played through SDL's disk driver.
#include "hotkey_backend.h"
#include "hotkey_commands.h"
#include "x_session.h"

#include "audio.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <algorithm>
#include <thread>

using namespace tarvena;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

constexpr int kHalf = 16384; // a DC level of 0.5

// Records every text sent to the two info fields so tests can read the latest refresh. The other
// view callbacks are ignored.
struct StatusView : PlayerView {
    std::vector<QString> info, infoDer;
    void setInfoText(const QString& t) override { info.push_back(t); }
    void setInfoDerText(const QString& t) override { infoDer.push_back(t); }
    void setProgress(int) override {}
    void setTrayHint(const QString&) override {}
    void selectAndRepaintPlaylist(int) override {}
    void repaintJumpList() override {}
    void reportError(const QString&) override {}
};

// Counts the window commands and records each ModoJumpToFile argument. A test sets jtfActive to
// choose what jumpToFileActive reports.
struct WindowCalls : HotkeyWindow {
    int trayClicks = 0, translucencyToggles = 0;
    bool jtfActive = false;
    std::vector<bool> jumpToFile; // the argument of each ModoJumpToFile
    void trayClick() override { ++trayClicks; }
    void TarvenaTransparentar() override { ++translucencyToggles; }
    bool jumpToFileActive() const override { return jtfActive; }
    void ModoJumpToFile(bool enter) override { jumpToFile.push_back(enter); }
};

// Members are built in declaration order: `out` needs `dir`, `player` needs `playlist` and `view`,
// and `commands` needs all three objects it is given.
class HotkeyCommandsTest : public testing::Test {
protected:
    void SetUp() override { hotkeytest::app(); }
    // BASS_Init fails while a device is still initialised, so freeing after every test lets the
    // next test's startDevice succeed.
    void TearDown() override { BASS_Free(); }

    // BASS_Init with device -1 takes the default device, which useDiskAudio has pointed at `out`.
    // The global volume starts at 100 so that volume steps and level checks begin from full scale.
    void startDevice(bool realTime = true) {
        testsupport::useDiskAudio(out, realTime);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        BASS_SetVolume(100);
    }
    // Writes a signal file of the given length and level into the temp dir and returns its path in
    // the form the playlist takes.
    QString dc(const char* name, double seconds, const char* level = "0.5") {
        testsupport::makeSignal(dir / name, seconds, level);
        return QString::fromStdString((dir / name).string());
    }
    // CheckIndice runs after every append, and tests then read LastIndex as it leaves it.
    void load(const QStringList& entries) {
        playlist.append(entries);
        playlist.CheckIndice();
    }
    // Presses `id`; true when the status was refreshed after the command,
    // showing the counter as the command left it.
    bool press(std::uint32_t id) {
        // Only a refresh made by this press counts. For example, with 3 entries already in
        // infoDer, a 4th must appear, and its text must begin with the current counter, as in
        // "item 2/2 | vol95".
        const std::size_t before = view.infoDer.size();
        commands.WMHotKey(id);
        // An open can finish later through the event loop, so the status and index are checked
        // only after it is done.
        settle();
        return view.infoDer.size() > before &&
               view.infoDer.back().startsWith("item " + playlist.ItemCounterText + " | ");
    }
    // Runs the event loop until an open under way has been played or given up.
    void settle() {
        // Waits up to 20 s in 10 ms slices. If an open is still under way after that, the
        // assertion fails.
        QElapsedTimer t;
        t.start();
        while (player.opening() && t.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        ASSERT_FALSE(player.opening());
    }
    float seconds() {
        return BASS_ChannelBytes2Seconds(player.StreamHandle,
                                         BASS_ChannelGetPosition(player.StreamHandle));
    }
    void seekTo(float s) {
        BASS_ChannelSetPosition(player.StreamHandle,
                                BASS_ChannelSeconds2Bytes(player.StreamHandle, s));
    }
    // BASS_Free comes first, so output has stopped and the whole recording is in `out` before its
    // left channel is read.
    std::vector<int> finishLeft() {
        BASS_Free();
        return testsupport::readLeft(out);
    }

    testsupport::TempDir dir;
    fs::path out = dir / "out.raw";
    Playlist playlist;
    StatusView view;
    Player player{playlist, view};
    WindowCalls window;
    HotkeyCommands commands{player, playlist, window};
};

TEST_F(HotkeyCommandsTest, EntryNavigationAndItsGuards) {
    // The third entry does not exist, so opening it fails. This gives a failing entry between
    // playable ones.
    load({dc("a.wav", 10), dc("b.wav", 10), "/no/such/file.mp3", dc("d.wav", 10)});
    startDevice();
    player.PlayItem(0);
    settle();

    struct Case {
        int from;
        std::uint32_t id;
        int to;
        bool opens; // a channel was opened anew
    };
    // Id 5 is previous, 6 is next and 7 is the current entry again. At either end of the list
    // nothing moves and no channel is opened. Ids 0 and 15 change nothing but still refresh the
    // status.
    const Case cases[] = {
        {0, 5, 0, false}, // previous on the first entry
        {0, 6, 1, true},  // next
        {3, 6, 3, false}, // next on the last entry
        {1, 5, 0, true},  // previous
        {1, 7, 1, true},  // the current entry again
        {3, 5, 3, true},  // previous onto an entry that fails: skips forward to the same one
        {1, 0, 1, false}, // ids without a command
        {1, 15, 1, false},
    };
    for (const Case& c : cases) {
        player.PlayItem(c.from);
        settle();
        // Starting 2 s in lets the under-1-second check below tell a fresh open from the old
        // channel still playing.
        seekTo(2);
        // A changed handle is the sign that a channel was opened anew.
        const HSTREAM before = player.StreamHandle;
        EXPECT_TRUE(press(c.id)) << "id " << c.id;
        EXPECT_EQ(playlist.CurrentIndex, c.to) << "id " << c.id << " from " << c.from;
        EXPECT_EQ(player.StreamHandle != before, c.opens) << "id " << c.id << " from " << c.from;
        if (c.opens) {
            EXPECT_LT(seconds(), 1.0f) << "plays from its start";
        }
        EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
    }
    // The last case leaves index 1 of 4 entries, which the counter shows one-based as "2/4".
    EXPECT_EQ(playlist.ItemCounterText, "2/4");
}

TEST_F(HotkeyCommandsTest, NoCurrentEntryAndEmptyPlaylist) {
    startDevice();
    // Emptied playlist: nothing to do for previous, next and again.
    playlist.CurrentIndex = -1;
    for (std::uint32_t id : {5u, 6u, 7u})
        EXPECT_TRUE(press(id));
    // No entry was played, so no channel was ever opened.
    EXPECT_EQ(player.StreamHandle, 0u);

    // Refilled without playing: again refuses the position and skips the
    // refresh; next plays entry 0.
    load({dc("a.wav", 10)});
    ASSERT_EQ(playlist.LastIndex, 0);
    const std::size_t refreshes = view.infoDer.size();
    // With CurrentIndex still -1 after the refill, id 7 throws. The exception leaves WMHotKey
    // before the status refresh, so the count of refreshes stays the same.
    try {
        press(7);
        ADD_FAILURE() << "no error";
    } catch (const TarvenaError& e) {
        EXPECT_EQ(e.text(), "List index out of bounds (-1)");
    }
    EXPECT_EQ(view.infoDer.size(), refreshes) << "no refresh after the error";
    EXPECT_EQ(player.StreamHandle, 0u);
    // Next from index -1 lands on entry 0 and plays it.
    EXPECT_TRUE(press(6));
    EXPECT_EQ(playlist.CurrentIndex, 0);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
}

TEST_F(HotkeyCommandsTest, StopAndPause) {
    load({dc("a.wav", 10)});
    startDevice();
    player.PlayItem(0);
    settle();
    // Id 9 toggles pause: the first press pauses and the second resumes. Id 8 then stops the
    // channel and sets the info text to "<info>".
    EXPECT_TRUE(press(9));
    EXPECT_TRUE(player.Paused);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PAUSED);
    EXPECT_TRUE(press(9));
    EXPECT_FALSE(player.Paused);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
    EXPECT_TRUE(press(8));
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(view.info.back(), "<info>");
}

TEST_F(HotkeyCommandsTest, VolumeStepsFloorAndLabel) {
    // No playback is needed here, only the global volume.
    startDevice(false);
    struct Case {
        int from;
        std::uint32_t id;
        int to;
        const char* label;
    };
    // Id 4 steps down by 5 and id 3 steps up by 5, clamped to 0..100. For example, 6 goes to 1 and
    // 3 goes to 0, not -2; 95 goes to 100 and 100 stays at 100. At 0 the label is "mudo/mute",
    // otherwise it is "vol<n>".
    const Case cases[] = {
        {10, 4, 5, "vol5"},     {6, 4, 1, "vol1"},       {5, 4, 0, "mudo/mute"},
        {3, 4, 0, "mudo/mute"}, {0, 4, 0, "mudo/mute"},  {0, 3, 5, "vol5"},
        {95, 3, 100, "vol100"}, {100, 3, 100, "vol100"}, {50, 3, 55, "vol55"},
    };
    for (const Case& c : cases) {
        BASS_SetVolume(DWORD(c.from));
        EXPECT_TRUE(press(c.id));
        EXPECT_EQ(BASS_GetVolume(), c.to) << "id " << c.id << " from " << c.from;
        EXPECT_TRUE(view.infoDer.back().endsWith(c.label)) << view.infoDer.back().toStdString();
    }
}

TEST_F(HotkeyCommandsTest, SeeksByTheirStepsAndNotBeforeTheStart) {
    load({dc("long.wav", 90), dc("next.wav", 10)});
    startDevice();
    player.PlayItem(0);
    settle();

    struct Case {
        float from;
        std::uint32_t id;
        float to;
    };
    // Id 1 goes back 5 s and id 2 forward 5 s. Id 12 goes to the start and id 13 forward 60 s.
    // Going back from 3 s stops at 0 rather than -2 s.
    const Case cases[] = {
        {30, 1, 25}, {30, 12, 0}, {3, 1, 0}, {10, 13, 70}, {10, 2, 15},
    };
    for (const Case& c : cases) {
        seekTo(c.from);
        EXPECT_TRUE(press(c.id));
        EXPECT_NEAR(seconds(), c.to, 0.15) << "id " << c.id << " from " << c.from;
        EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);
    }

    // Past the end the track ends and the next entry starts.
    seekTo(80);
    EXPECT_TRUE(press(13));
    hotkeytest::processEventsFor(1000);
    EXPECT_EQ(playlist.CurrentIndex, 1);
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PLAYING);

    // With the channel released every seek is refused without harm.
    player.TarvenaDetener();
    for (std::uint32_t id : {1u, 2u, 12u, 13u})
        EXPECT_TRUE(press(id));
    EXPECT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_STOPPED);
}

TEST_F(HotkeyCommandsTest, ShortForwardSeekDipsTheSoundAndTheLongOneDoesNot) {
    load({dc("dc.wav", 120)});
    startDevice();
    player.PlayItem(0);
    settle();
    // The pauses space the events: about 0.5 s of sound, then the 60 s seek, about 0.5 s more,
    // then the 5 s seek, then 0.3 s of tail.
    std::this_thread::sleep_for(500ms);
    press(13);
    std::this_thread::sleep_for(500ms);
    press(2);
    std::this_thread::sleep_for(300ms);
    const std::vector<int> left = finishLeft();

    // The first sample at full signal level marks where playback began. Silence before it is
    // ignored.
    const long start = std::find(left.begin(), left.end(), kHalf) - left.begin();
    ASSERT_LT(start, long(left.size()));
    // Runs of samples below half the level, after the sound began. A run of
    // pure silence is an output underrun after a seek, not a fade.
    std::vector<std::pair<long, long>> dips;
    // A dip is a run below 8192, half the signal level. A run made only of zeros counts as an
    // underrun, not a fade. Setting i to the run's end lets ++i step past the sample that ended
    // the run.
    for (long i = start; i < long(left.size()); ++i) {
        if (left[i] >= kHalf / 2) continue;
        long end = i;
        while (end < long(left.size()) && left[end] < kHalf / 2)
            ++end;
        if (std::any_of(left.begin() + i, left.begin() + end, [](int v) { return v != 0; }))
            dips.emplace_back(i, end);
        i = end;
    }
    ASSERT_EQ(dips.size(), 1u) << "one dip, for the short seek only";
    const auto [from, to] = dips[0];
    // 0.8 s is 35280 samples. The long seek came at about 0.5 s and the short one at about 1 s, so
    // a lone dip after 0.8 s belongs to the short seek.
    EXPECT_GT(from - start, 44100 * 0.8) << "not at the 60-second seek";
    // kHalf / 50 is 327, about 2% of the signal level, so the fade must nearly reach silence.
    EXPECT_LT(*std::min_element(left.begin() + from, left.begin() + to), kHalf / 50);
    // 15 ms down, the jump, 30 ms up: well under 0.1 s below half the level.
    EXPECT_LT(to - from, 4410);
    // 2000 samples, about 45 ms after the dip, the level must be back to full. The index is
    // clamped to the last sample.
    EXPECT_EQ(left[std::min<long>(to + 2000, long(left.size()) - 1)], kHalf) << "back to 100";
}

TEST_F(HotkeyCommandsTest, KeysPressedOnTheDisplayRunTheirCommands) {
    load({dc("a.wav", 10), dc("b.wav", 10)});
    startDevice();
    player.PlayItem(0);
    settle();
    auto backend = createHotkeyBackend();
    ASSERT_TRUE(registerHotkeyTable(*backend).ok());
    int handled = 0;
    // Connects the real backend's key events to WMHotKey, as the program would.
    QObject::connect(backend.get(), &HotkeyBackend::pressed, [&](int id) {
        commands.WMHotKey(std::uint32_t(id));
        ++handled;
    });

    // Ctrl+Alt+Next is next (id 6) and Ctrl+Alt+Down is volume down (id 4). The volume goes from
    // 100 to 95, and the loop waits up to 100 × 20 ms = 2 s for both presses.
    ASSERT_TRUE(hotkeytest::pressKeys("ctrl+alt+Next ctrl+alt+Down"));
    for (int i = 0; i < 100 && handled < 2; ++i)
        hotkeytest::processEventsFor(20);
    settle();
    EXPECT_EQ(playlist.CurrentIndex, 1);
    EXPECT_EQ(BASS_GetVolume(), 95);
    EXPECT_EQ(view.infoDer.back(), "item 2/2 | vol95") << "shown at once";
}

// The predicate is polled until it returns false. ++polls < 3 turns false on the third poll, so
// the wait returns true after exactly 3 polls. A predicate that stays true makes the wait return
// false once the 100 ms limit has passed.
TEST(BoundedWait, EndsWhenNoLongerBusyOrAtTheLimit) {
    int polls = 0;
    EXPECT_TRUE(waitWhileBounded([&] { return ++polls < 3; }, 100ms));
    EXPECT_EQ(polls, 3);

    QElapsedTimer timer;
    timer.start();
    EXPECT_FALSE(waitWhileBounded([] { return true; }, 100ms)); // a slide that never ends
    EXPECT_GE(timer.elapsed(), 100);
    EXPECT_LT(timer.elapsed(), 300);
}

// While paused, a 5 s forward seek must land within 300 ms and within 0.05 s of the target.
TEST_F(HotkeyCommandsTest, ShortForwardSeekWhilePausedJumpsAtOnce) {
    load({dc("a.wav", 30)});
    startDevice();
    player.PlayItem(0);
    settle();
    press(9); // paused at channel volume 5
    ASSERT_EQ(BASS_ChannelIsActive(player.StreamHandle), BASS_ACTIVE_PAUSED);
    const float at = seconds();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(press(2));
    EXPECT_LT(timer.elapsed(), 300);
    EXPECT_NEAR(seconds(), at + 5, 0.05);
}

TEST_F(HotkeyCommandsTest, WindowAndJumpToFileCommands) {
    // Id 10 is a tray click and id 11 toggles translucency; the two presses of 10 give two clicks.
    EXPECT_TRUE(press(10));
    EXPECT_TRUE(press(10));
    EXPECT_TRUE(press(11));
    EXPECT_EQ(window.trayClicks, 2);
    EXPECT_EQ(window.translucencyToggles, 1);

    struct Case {
        bool active;
        int entries;
        bool enter;
    };
    // Id 14 always makes one ModoJumpToFile call. The argument is true only when jump-to-file is
    // not active and the playlist has entries.
    const Case cases[] = {{false, 2, true}, {true, 2, false}, {false, 0, false}, {true, 0, false}};
    for (const Case& c : cases) {
        playlist.clear();
        for (int i = 0; i < c.entries; ++i)
            playlist.append(QStringLiteral("/music/%1.mp3").arg(i));
        playlist.CheckIndice();
        window.jtfActive = c.active;
        window.jumpToFile.clear();
        EXPECT_TRUE(press(14));
        EXPECT_EQ(window.jumpToFile, std::vector<bool>{c.enter})
            << "active " << c.active << ", " << c.entries << " entries";
    }
}

} // namespace
