// Playing into the stepped output (or SDL's disk driver) and reading the
// samples back. Constant (DC) and ramp WAV fixtures make the gain and the
// source position of every output sample readable exactly.
#include "engine_test.h"

#include <algorithm>
#include <cmath>

using namespace enginetest;

namespace {

// Half of 16-bit full scale: 0.5 × 32768 = 16384.
constexpr int kHalf = 16384;            // a DC level of 0.5
// At t seconds the ramp is t/8 of full scale, so 32768 / 8 = 4096 per second; a sample's value
// divided by 4096 gives its source time, and a 4 s ramp tops out at 16384.
constexpr const char* kRamp = "t/8";    // sample value = 4096 per second
constexpr double kRampPerSecond = 4096; // of the ramp fixture

// Half a second at 44100 Hz is 22050 frames, and 4 bytes per stereo 16-bit frame make 88200 bytes
// for both length and final position. Exactly 22050 left samples at kHalf shows none dropped or
// repeated, and the extra 0.2 s before settledEnds shows the end callback did not come twice.
TEST_F(EngineTest, PlaysEverySampleOnceAndEndsWithOneCallbackOnTheSyncThread) {
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 0.5, "0.5");
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    play(0.7);
    ASSERT_TRUE(EndLog::get().waitFor(1, 5s));
    EndLog& log = EndLog::get();
    EXPECT_EQ(log.channel, h);
    EXPECT_NE(log.thread, std::this_thread::get_id());
    // The end callback must run on the engine's named sync thread, neither the test's thread nor
    // the output's.
    EXPECT_EQ(log.threadName, "tarvena-sync"); // not the output's thread
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_EQ(BASS_ChannelGetLength(h), 22050u * 4);
    EXPECT_EQ(BASS_ChannelGetPosition(h), 22050u * 4);
    play(0.2);
    EXPECT_EQ(settledEnds(), 1);
    std::vector<int> left = finish();
    EXPECT_EQ(std::count(left.begin(), left.end(), kHalf), 22050);
}

TEST_F(EngineTest, MonoAndOtherRatesComeOutAsStereoAtTheOutputRate) {
    struct Case {
        const char* file;
        const char* codec;
    };
    for (Case c :
         {Case{"mono.wav", "-ac 1 -c:a pcm_s16le"}, Case{"48k.wav", "-ar 48000 -c:a pcm_s16le"}}) {
        SCOPED_TRACE(c.file);
        testsupport::makeSignal(dir / c.file, 0.5, "0.5", c.codec);
        start(false);
        HSTREAM h = openFile(dir / c.file);
        ASSERT_NE(h, 0u);
        EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), 0.5, 0.001);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        EndLog::get().count = 0;
        ASSERT_TRUE(EndLog::get().waitFor(1, 5s));
        BASS_Free();
        std::vector<std::int16_t> both = testsupport::readS16(out);
        long leftFull = 0, rightFull = 0;
        for (std::size_t i = 0; i + 1 < both.size(); i += 2) {
            // A mono source copied at -3 dB would sit near 16384 / √2 ≈ 11585; within 2 of kHalf
            // means full level on each side.
            leftFull += std::abs(both[i] - kHalf) <= 2; // full level, no 3 dB mono loss
            rightFull += std::abs(both[i + 1] - kHalf) <= 2;
        }
        // The ±100 frames allow for the edges the 48 kHz file gains when resampled; equal left and
        // right counts show both sides carry the same signal.
        EXPECT_NEAR(leftFull, 22050, 100);
        EXPECT_EQ(leftFull, rightFull);
    }
}

TEST_F(EngineTest, VolumeSlideEndsOnTargetAfterItsTime) {
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 2, "0.5");
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.2);
    // The slide to 5 % takes 300 ms, so it is still running 0.29 s after the call and finished 0.5
    // s after it.
    ASSERT_TRUE(BASS_ChannelSlideAttributes(h, -1, 5, -101, 300));
    EXPECT_NE(BASS_ChannelIsSliding(h), 0u);
    play(0.29);
    EXPECT_NE(BASS_ChannelIsSliding(h), 0u);
    play(0.21);
    EXPECT_EQ(BASS_ChannelIsSliding(h), 0u);
    std::vector<int> left = finish();

    long full = findFrom(left, 0, [](int v) { return v == kHalf; });
    ASSERT_GE(full, 0);
    long begin = findFrom(left, full, [](int v) { return v < kHalf; });
    // lrint(16384 × 0.05) = 819, the level the slide ends on.
    const int target = static_cast<int>(std::lrint(kHalf * 0.05));
    long end = findFrom(left, begin, [&](int v) { return v <= target; });
    ASSERT_GT(begin, 0);
    ASSERT_GT(end, begin);
    // 300 ms at 44100 Hz is 13230 frames; 220 frames is 5 ms.
    EXPECT_NEAR(end - begin, 13230, 220);                                      // 300 ms +- 5 ms
    // Halfway through a linear slide from 1.0 to 0.05, the gain is 0.525, about 8602.
    EXPECT_NEAR(left[begin + (end - begin) / 2], kHalf * 0.525, kHalf * 0.01); // linear
    // It stays at 5 % afterwards.
    long after = std::min<long>(end + 4410, static_cast<long>(left.size()) - 1);
    EXPECT_EQ(left[after], target);
}

TEST_F(EngineTest, PauseIsSilentAndPlayResumesWhereItPaused) {
    fs::path wav = dir / "ramp.wav";
    testsupport::makeSignal(wav, 4, kRamp);
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.3);
    ASSERT_TRUE(BASS_ChannelPause(h));
    QWORD pausedBytes = BASS_ChannelGetPosition(h);
    float pausedAt = seconds(h, pausedBytes);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PAUSED);
    const double pausedFor = 0.4;
    play(pausedFor);
    // The position must hold the value it had when pause returned, even while the output keeps
    // running.
    EXPECT_EQ(BASS_ChannelGetPosition(h), pausedBytes); // frozen from the moment it returned
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_PLAYING);
    play(0.3);
    std::vector<int> left = finish();

    long first = findFrom(left, 0, [](int v) { return v > 0; });
    ASSERT_GE(first, 0);
    long gap = findFrom(left, first, [](int v) { return v == 0; });
    ASSERT_GT(gap, first);
    long resumed = findFrom(left, gap, [](int v) { return v > 0; });
    ASSERT_GT(resumed, gap);
    // Silent for the pause, to the frame.
    EXPECT_EQ(resumed - gap, std::lround(pausedFor * 44100));
    EXPECT_NEAR(left[gap - 1] / kRampPerSecond, pausedAt, 0.05);
    // The ramp rises about 0.093 per frame, so a difference of at most 1 limits any loss or repeat
    // at the resume to about ten frames.
    EXPECT_LE(std::abs(left[resumed] - left[gap - 1]), 1); // no sample lost or repeated
}

// Polls (up to `timeout`) until the output runs or idles as asked.
bool waitOutput(bool running, std::chrono::milliseconds timeout = 5s) {
    // Polls every 5 ms and gives up with false once the timeout has passed.
    auto until = std::chrono::steady_clock::now() + timeout;
    while ((BASS_OutputRunning() != 0) != running)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(5ms);
    return true;
}

TEST_F(EngineTest, OutputIdlesWhileNothingPlaysAndRunsAgainForThePlay) {
    fs::path wav = dir / "ramp.wav";
    testsupport::makeSignal(wav, 4, kRamp);
    start();
    ASSERT_TRUE(waitOutput(false)) << "idles from the start";
    HSTREAM h = openFile(wav);
    ASSERT_NE(h, 0u);
    // Opening alone must leave the output idle; only the play below starts it.
    EXPECT_FALSE(BASS_OutputRunning()) << "an opened channel alone does not run it";
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(BASS_OutputRunning());
    ASSERT_TRUE(waitPosition(h, 0.3));
    ASSERT_TRUE(BASS_ChannelPause(h));
    const QWORD pausedBytes = BASS_ChannelGetPosition(h);
    auto pausedWall = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitOutput(false, 3s)) << "idles once paused";
    // The disk driver writes to the out file, so an unchanged size over a second shows the output
    // wrote nothing while idle.
    const auto idleSize = fs::file_size(out);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(fs::file_size(out), idleSize) << "nothing is written while it idles";
    EXPECT_EQ(BASS_ChannelGetPosition(h), pausedBytes);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    double pausedFor =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - pausedWall).count();
    EXPECT_TRUE(BASS_OutputRunning());
    ASSERT_TRUE(waitPosition(h, seconds(h, pausedBytes) + 0.3));
    std::vector<int> left = finish();

    // The pause is the longest silence after the start (a busy machine may
    // starve the decoder for a moment too).
    long first = findFrom(left, 0, [](int v) { return v > 0; });
    ASSERT_GE(first, 0);
    long gap = -1, resumed = -1;
    // Walks every zero run after the first sound: at is a run's start, end the next positive
    // sample, and the longest run is kept. Starting gap and resumed both at -1 lets the first run
    // win, and the loop stops when no sound follows a run.
    for (long at = findFrom(left, first, [](int v) { return v == 0; }); at > 0;) {
        long end = findFrom(left, at, [](int v) { return v > 0; });
        if (end < 0) break;
        if (end - at > resumed - gap) gap = at, resumed = end;
        at = findFrom(left, end, [](int v) { return v == 0; });
    }
    ASSERT_GT(gap, first);
    // The written sound holds only the quiet time before it idled, not the whole pause.
    EXPECT_GT((resumed - gap) / 44100.0, 0.3);
    // pausedFor includes the one-second sleep, so the written silence must stay at least half a
    // second shorter than the wall-clock pause, showing the idle time was not filled with zeros.
    EXPECT_LT((resumed - gap) / 44100.0, pausedFor - 0.5);
    EXPECT_LE(std::abs(left[resumed] - left[gap - 1]), 1); // no sample lost or repeated
}

struct SeekCase {
    const char* name;
    const char* file;
    const char* codec;
    // A seek may land this far from its target; Musepack is given 0.4 s below.
    double tolerance = 0.05; // seconds
};

// Makes gtest print the case's file name in place of the raw bytes of the struct.
void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.file;
}

class SeekTest : public EngineTest, public ::testing::WithParamInterface<SeekCase> {};

// Noise fixtures: a block of output is found again in FFmpeg's own decoding of
// the file, which tells which source sample was playing at each output sample.
TEST_P(SeekTest, LandsWithin50ms) {
    const SeekCase& c = GetParam();
    fs::path file = dir / c.file;
    testsupport::makeSignal(file, 4, "0.4*(2*random(0)-1)", c.codec);
    fs::path raw = dir / "ref.raw";
    // FFmpeg's own decode, at the output's format, serves as the reference that output blocks are
    // matched against.
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -i '" + file.string() +
                               "' -f s16le -ac 2 -ar 44100 '" + raw.string() + "'"),
              0);
    std::vector<int> ref = testsupport::readLeft(raw);

    startStepped();
    HSTREAM h = openFile(file);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.2);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, 2.5f)));
    // Right after the seek the position reports the target, 2.5 s.
    EXPECT_NEAR(seconds(h, BASS_ChannelGetPosition(h)), 2.5, 0.05);
    // It plays on from the target, as far as the output has played since.
    play(0.4);
    EXPECT_NEAR(seconds(h, BASS_ChannelGetPosition(h)), 2.9, 0.05);
    std::vector<int> left = finish();

    // Before the seek, output sample i is source sample i - first.
    long first = findFrom(left, 0, [](int v) { return v != 0; });
    ASSERT_GE(first, 0);
    long jump = first;
    // Scans until 32 samples in a row differ from the reference by over 300, resetting the count
    // on any match; the loop stops one past the 32nd, so subtracting 32 gives the first mismatch,
    // where the audio after the seek starts.
    for (long run = 0; jump < static_cast<long>(left.size()) && run < 32; ++jump)
        run = std::abs(left[jump] - ref[jump - first]) > 300 ? run + 1 : 0;
    jump -= 32;
    ASSERT_GT(jump, first);
    long last = jump + 4410; // the start of the silence after the last output
    // Stops after 64 zeros in a row, near the end of the last sound played; the scan begins 0.1 s
    // past the jump.
    for (long zeros = 0; last < static_cast<long>(left.size()) && zeros < 64; ++last)
        zeros = left[last] == 0 ? zeros + 1 : 0;
    // The matched block, 1024 samples, is taken 0.1 s before that end so it lies wholly within the
    // post-seek audio.
    long blockAt = last - 4410;
    ASSERT_GT(blockAt, jump + 2205);
    // 110250 is 2.5 s × 44100: where the block would sit in the reference if the seek landed
    // exactly, searched within ±13230 frames (0.3 s).
    long expected = 110250 + (blockAt - jump);
    long found =
        testsupport::bestMatch(ref, &left[blockAt], 1024, expected - 13230, expected + 13230);
    ASSERT_GE(found, 0);
    // Subtracting the block's distance from the jump gives the source frame at the jump; for
    // example found 120000 with blockAt - jump 9000 gives 111000 / 44100 ≈ 2.517 s.
    double landed = (found - (blockAt - jump)) / 44100.0;
    EXPECT_NEAR(landed, 2.5, c.tolerance);
}

// Each case's name becomes the test's name suffix.
INSTANTIATE_TEST_SUITE_P(
    Formats, SeekTest,
    ::testing::Values(SeekCase{"wav", "n.wav", ""}, SeekCase{"mp3", "n.mp3", ""},
                      SeekCase{"vbr_mp3", "n-vbr.mp3", "-c:a libmp3lame -q:a 2"},
                      SeekCase{"ogg", "n.ogg", ""}, SeekCase{"flac", "n.flac", ""},
                      SeekCase{"opus", "n.opus", ""}, SeekCase{"oga", "n.oga", ""},
                      SeekCase{"m4a", "n.m4a", ""}, SeekCase{"alac_m4b", "n.m4b", ""},
                      SeekCase{"adts_aac", "n.aac", ""}, SeekCase{"aiff", "n.aiff", ""},
                      SeekCase{"wv", "n.wv", ""},
                      // FFmpeg 5.1's Musepack demuxer times its packets short
                      // (its length too: 1.67 s of 2): seeks land 0.15-0.3 s early.
                      SeekCase{"mpc", "n.mpc", "", 0.4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EngineTest, SeekPastTheEndEndsTheTrackOnce) {
    fs::path wav = dir / "ramp.wav";
    testsupport::makeSignal(wav, 2, kRamp);
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    play(0.1);
    QWORD past = BASS_ChannelGetPosition(h) + BASS_ChannelSeconds2Bytes(h, 60.0f);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, past));
    play(0.1);
    ASSERT_TRUE(EndLog::get().waitFor(1, 1s));
    play(0.3);
    EXPECT_EQ(settledEnds(), 1);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // Past the end the position is clamped to the length, not left at the requested byte offset.
    EXPECT_EQ(BASS_ChannelGetPosition(h), BASS_ChannelGetLength(h));
}

TEST_F(EngineTest, SeekBelowTheStartGoesToTheStart) {
    fs::path wav = dir / "ramp.wav";
    testsupport::makeSignal(wav, 3, kRamp);
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.4);
    // A step back of 5 s from 0.4 s wraps around as an unsigned number.
    QWORD wrapped = BASS_ChannelGetPosition(h) - BASS_ChannelSeconds2Bytes(h, 5.0f);
    ASSERT_TRUE(BASS_ChannelSetPosition(h, wrapped));
    EXPECT_LT(seconds(h, BASS_ChannelGetPosition(h)), 0.05);
    play(0.2);
    std::vector<int> left = finish();
    long first = findFrom(left, 0, [](int v) { return v > 0; });
    // The restart is found where the ramp, having passed 0.3 s (about 1229), falls back below it;
    // the new value must be under 0.03 s, about 123.
    long high = findFrom(left, first, [](int v) { return v > 0.3 * kRampPerSecond; });
    ASSERT_GT(high, first);
    long restart = findFrom(left, high, [](int v) { return v < 0.3 * kRampPerSecond; });
    ASSERT_GT(restart, high);
    EXPECT_LT(left[restart] / kRampPerSecond, 0.03);
}

TEST_F(EngineTest, MasterVolumeIsTheOutputGain) {
    struct Case {
        DWORD set;
        int read;
        int level;
    };
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 0.3, "0.5");
    // 50 halves kHalf to 8192, 105 is read back as 100 and gives full level, and 0 silences the
    // output.
    for (Case c : {Case{50, 50, kHalf / 2}, Case{105, 100, kHalf}, Case{0, 0, 0}}) {
        SCOPED_TRACE(c.set);
        start();
        ASSERT_TRUE(BASS_SetVolume(c.set));
        EXPECT_EQ(BASS_GetVolume(), c.read);
        HSTREAM h = openFile(wav);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        EndLog::get().count = 0;
        ASSERT_TRUE(EndLog::get().waitFor(1, 3s));
        std::vector<int> left = finish();
        auto [lo, hi] = std::minmax_element(left.begin(), left.end());
        EXPECT_EQ(*hi, c.level);
        EXPECT_EQ(*lo, 0);
        // The 0.3 s file gives 13230 frames at the level; at volume 0 every sample is zero.
        EXPECT_EQ(std::count(left.begin(), left.end(), c.level),
                  c.level ? 13230 : long(left.size()));
    }
}

TEST_F(EngineTest, NoEndCallbackAfterRelease) {
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 0.4, "0.5");
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    play(0.1);
    ASSERT_TRUE(BASS_StreamFree(h));
    // Only about 0.3 s of the 0.4 s file remained when it was freed, so 0.6 s is past where its
    // end would have come.
    play(0.6); // the track would have ended by now
    EXPECT_EQ(settledEnds(), 0);
}

TEST_F(EngineTest, ReleaseWaitsForARunningEndCallback) {
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 0.1, "0.5");
    // The end callback stays inside for 300 ms, so the free below is issued while it may still be
    // running and must wait for it to leave.
    EndLog::get().hold = 300ms;
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    play(0.2);
    ASSERT_TRUE(EndLog::get().waitFor(1, 3s));
    ASSERT_TRUE(BASS_StreamFree(h));
    std::lock_guard g(EndLog::get().m);
    EXPECT_FALSE(EndLog::get().inside);
}

TEST_F(EngineTest, SyncSetAfterTheEndStillFiresOnce) {
    fs::path wav = dir / "dc.wav";
    testsupport::makeSignal(wav, 0.05, "0.5");
    startStepped();
    HSTREAM h = openFile(wav);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.4);
    ASSERT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    // A sync set on a channel that has already stopped must still fire, and only once.
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    ASSERT_TRUE(EndLog::get().waitFor(1, 2s));
    EXPECT_EQ(settledEnds(), 1);
}

} // namespace
