// The output through a real PulseAudio server: what reaches its null sink is
// read back from the monitor. The fixtures number their frames, so a frame
// lost, played twice or played from the wrong place shows, however the queue
// at the server was rewritten.
#include "engine_test.h"
#include "pulse.h"

#include <atomic>
#include <cstdio>
#include <thread>

namespace enginetest {
namespace {

constexpr int kRate = 44100;

// The numbers heard, in order, as runs of consecutive frames: {first, last}.
// Silence (0) ends a run without being one.
std::vector<std::pair<long, long>> runsOf(const std::vector<std::int16_t>& s) {
    std::vector<std::pair<long, long>> runs;
    bool silence = true;
    for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
        const long v = testsupport::frameNumber(s[i], s[i + 1]);
        const bool after = silence;
        silence = v == 0;
        if (silence) continue;
        if (!after && v == runs.back().second + 1)
            runs.back().second = v;
        else
            runs.push_back({v, v});
    }
    return runs;
}

std::string describe(const std::vector<std::pair<long, long>>& runs) {
    std::string text;
    for (const auto& [first, last] : runs)
        text += " [" + std::to_string(first) + ".." + std::to_string(last) + "]";
    return text;
}

class PulseOutputTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(pulse.running()) << pulse.pactl("info"); }
    void TearDown() override { BASS_Free(); }

    // Records the sink, plays `h` and waits until it is heard.
    void playRecorded(HSTREAM h) {
        pulse.startRecording();
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_TRUE(pulse.waitForSound());
    }

    bool waitStreams(int n) {
        for (int i = 0; i < 300; ++i) {
            if (pulse.streams() == n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    testsupport::TempDir dir;
    testsupport::PulseServer pulse{dir.path()};
};

// Pause, resume and seek are taken back from the queue at the server: the
// sound stops where the position stopped, goes on from the next frame, and
// lands on the frame sought. After a longer pause the server has no stream
// from us, and the next play brings one back.
TEST_F(PulseOutputTest, PauseResumeAndSeekAreHeardWhereTheyHappen) {
    testsupport::writeNumbered(dir / "n.wav", 20 * kRate);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    EXPECT_EQ(pulse.streams(), 0); // checked, then idled
    const HSTREAM h = openFile(dir / "n.wav");
    ASSERT_NE(h, 0u);
    ASSERT_NO_FATAL_FAILURE(playRecorded(h));
    EXPECT_TRUE(waitStreams(1));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(BASS_ChannelPause(h));
    const long pausedAt = static_cast<long>(BASS_ChannelGetPosition(h) / 4);
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    std::this_thread::sleep_for(500ms);
    const long target = 10 * kRate;
    ASSERT_TRUE(BASS_ChannelSetPosition(h, static_cast<QWORD>(target) * 4));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(BASS_ChannelPause(h));
    const long pausedAgainAt = static_cast<long>(BASS_ChannelGetPosition(h) / 4);
    EXPECT_TRUE(waitStreams(0)) << "the stream stays while paused";
    EXPECT_FALSE(BASS_OutputRunning());
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(waitStreams(1));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(BASS_ChannelStop(h));
    std::this_thread::sleep_for(300ms);
    const auto runs = runsOf(pulse.stopRecording());

    ASSERT_EQ(runs.size(), 4u) << describe(runs);
    EXPECT_LT(runs[0].first, kRate / 20) << describe(runs);
    EXPECT_EQ(runs[0].second, pausedAt) << "the position held at pause" << describe(runs);
    EXPECT_EQ(runs[1].first, pausedAt + 1) << describe(runs);
    EXPECT_EQ(runs[2].first, target + 1) << describe(runs);
    EXPECT_EQ(runs[2].second, pausedAgainAt) << describe(runs);
    // A new stream's first milliseconds may not reach the monitor (the sink
    // takes it in by rewinding what it had already passed on).
    EXPECT_GT(runs[3].first, pausedAgainAt) << describe(runs);
    EXPECT_LT(runs[3].first, pausedAgainAt + kRate / 20) << describe(runs);
}

// A server that hangs while the output is being opened (on a thread of the
// caller's) is waited for; a stream asked for meanwhile waits too, and plays.
TEST_F(PulseOutputTest, AnOpeningThatMeetsAHungServerGoesOnWhenItAnswers) {
    testsupport::writeNumbered(dir / "n.wav", 5 * kRate);
    pulse.hang(true);
    std::atomic<int> opened{-1};
    std::thread init([&] { opened = BASS_Init(-1, kRate, 0, nullptr, nullptr); });
    std::this_thread::sleep_for(300ms);
    HSTREAM h = 0;
    std::thread create([&] { h = openFile(dir / "n.wav"); });
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(opened, -1) << "the opening did not wait for the server";
    pulse.hang(false);
    init.join();
    create.join();
    ASSERT_EQ(opened, 1);
    ASSERT_NE(h, 0u) << "the stream asked for meanwhile was refused";
    ASSERT_NO_FATAL_FAILURE(playRecorded(h));
}

// A server that goes away while a track plays (restarted, or updated) gets
// the stream back by itself once it is there again, and the track goes on.
TEST_F(PulseOutputTest, TheSoundGoesOnWhenTheServerComesBack) {
    testsupport::writeNumbered(dir / "n.wav", 60 * kRate);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    const HSTREAM h = openFile(dir / "n.wav");
    ASSERT_NE(h, 0u);
    ASSERT_NO_FATAL_FAILURE(playRecorded(h));
    std::this_thread::sleep_for(300ms);
    const auto before = runsOf(pulse.stopRecording());
    ASSERT_FALSE(before.empty());

    pulse.restart();
    ASSERT_TRUE(pulse.running());
    pulse.startRecording();
    ASSERT_TRUE(pulse.waitForSound()) << "no stream came back";
    std::this_thread::sleep_for(300ms);
    const auto after = runsOf(pulse.stopRecording());
    ASSERT_FALSE(after.empty());
    EXPECT_GT(after.front().first, before.back().second) << "started over";
    EXPECT_EQ(BASS_ChannelIsActive(h), static_cast<DWORD>(BASS_ACTIVE_PLAYING));
    EXPECT_EQ(pulse.streams(), 1);
}

// A slide written ahead and then written again from the point heard stays
// one exact ramp: 300 ms from full level down to 5 %, with no step in it.
TEST_F(PulseOutputTest, ASlideIsOneExactRamp) {
    testsupport::writeWav(dir / "level.wav", 5 * kRate,
                          [](std::uint32_t) { return std::pair(20000, 20000); });
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    const HSTREAM h = openFile(dir / "level.wav");
    ASSERT_NE(h, 0u);
    ASSERT_NO_FATAL_FAILURE(playRecorded(h));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, 5, -101, 300));
    std::this_thread::sleep_for(700ms);
    BASS_ChannelStop(h);
    const auto s = pulse.stopRecording();

    std::vector<int> left;
    for (std::size_t i = 0; i < s.size(); i += 2)
        left.push_back(s[i]);
    const long begin = findFrom(left, 0, [](int v) { return v == 20000; });
    ASSERT_GE(begin, 0);
    const long ramp = findFrom(left, begin, [](int v) { return v < 20000; });
    ASSERT_GT(ramp, begin);
    const long low = findFrom(left, ramp, [](int v) { return v <= 1000; });
    ASSERT_GT(low, ramp);
    EXPECT_NEAR(low - ramp, 300 * kRate / 1000, 2);
    for (long i = ramp; i < low; ++i) {
        ASSERT_LE(left[i], left[i - 1]) << "at " << i - ramp;
        ASSERT_LE(left[i - 1] - left[i], 3) << "at " << i - ramp;
    }
    EXPECT_NEAR(left[low + 1000], 1000, 1);
}

// A server that hangs never holds up the caller: play, seek, pause and stop
// return at once (the client library would wait up to half a minute for an
// answer), and the sound comes once the server answers again.
TEST_F(PulseOutputTest, CommandsReturnAtOnceWhileTheServerHangs) {
    testsupport::writeNumbered(dir / "n.wav", 20 * kRate);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    const HSTREAM h = openFile(dir / "n.wav");
    ASSERT_NE(h, 0u);
    pulse.hang(true);
    const auto before = std::chrono::steady_clock::now();
    const bool played = BASS_ChannelPlay(h, 0);
    const bool sought = BASS_ChannelSetPosition(h, 4 * kRate);
    const bool paused = BASS_ChannelPause(h);
    const bool resumed = BASS_ChannelPlay(h, 0);
    const auto took = std::chrono::steady_clock::now() - before;
    pulse.hang(false);
    EXPECT_TRUE(played && sought && paused && resumed);
    EXPECT_LT(took, 200ms);
    pulse.startRecording();
    ASSERT_TRUE(pulse.waitForSound()) << "no sound once the server answered";
    pulse.stopRecording();
    EXPECT_GE(BASS_ChannelGetPosition(h) / 4, QWORD{kRate}) << "plays on from the position sought";
}

// The next track, started by the end callback, follows the last one where it
// ended, though the end was mixed long before it was heard.
HSTREAM next = 0;
void playNext(HSYNC, DWORD, DWORD, DWORD) {
    BASS_ChannelPlay(next, 0);
}

TEST_F(PulseOutputTest, TheNextTrackFollowsTheEndWithNoCut) {
    testsupport::writeNumbered(dir / "a.wav", kRate);
    testsupport::writeNumbered(dir / "b.wav", kRate, kRate);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    const HSTREAM a = openFile(dir / "a.wav");
    next = openFile(dir / "b.wav");
    ASSERT_NE(a, 0u);
    ASSERT_NE(next, 0u);
    ASSERT_NE(BASS_ChannelSetSync(a, BASS_SYNC_END, 0, playNext, 0), 0u);
    ASSERT_NO_FATAL_FAILURE(playRecorded(a));
    std::this_thread::sleep_for(2200ms);
    const auto runs = runsOf(pulse.stopRecording());

    // The second track's numbers go on from the first one's, after the rest
    // of the block in which the first one ended.
    ASSERT_EQ(runs.size(), 2u) << describe(runs);
    EXPECT_LT(runs[0].first, kRate / 20) << describe(runs);
    EXPECT_EQ(runs[0].second, kRate) << "the first track's end was cut" << describe(runs);
    EXPECT_EQ(runs[1].first, kRate + 1) << describe(runs);
    EXPECT_EQ(runs[1].second, 2 * kRate) << describe(runs);
}

std::atomic<bool> firstEnded{false};
void noteEnd(HSYNC, DWORD, DWORD, DWORD) {
    firstEnded = true;
}

// A follower linked ahead starts at the frame after the first one's last, and
// freeing the first once its end is heard (as the player does) takes nothing
// back from the queue at the server.
TEST_F(PulseOutputTest, AFollowerJoinsWithoutAGapAndFreeingTheEndedOneCutsNothing) {
    const long cut = 59000; // inside a block
    testsupport::writeNumbered(dir / "a.wav", cut);
    testsupport::writeNumbered(dir / "b.wav", kRate, cut);
    ASSERT_TRUE(BASS_Init(-1, kRate, 0, nullptr, nullptr));
    const HSTREAM a = openFile(dir / "a.wav");
    const HSTREAM b = openFile(dir / "b.wav");
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    firstEnded = false;
    ASSERT_NE(BASS_ChannelSetSync(a, BASS_SYNC_END, 0, noteEnd, 0), 0u);
    ASSERT_TRUE(BASS_ChannelSetNext(a, b));
    ASSERT_NO_FATAL_FAILURE(playRecorded(a));
    for (int i = 0; i < 300 && !firstEnded; ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(firstEnded);
    ASSERT_TRUE(BASS_StreamFree(a));
    std::this_thread::sleep_for(1500ms);
    const auto runs = runsOf(pulse.stopRecording());

    ASSERT_EQ(runs.size(), 1u) << describe(runs);
    EXPECT_LT(runs[0].first, kRate / 20) << describe(runs);
    EXPECT_EQ(runs[0].second, cut + kRate) << describe(runs);
}

} // namespace
} // namespace enginetest
