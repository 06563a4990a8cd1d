// Opening files: formats and their lengths, refused files, handle rules.
#include "engine_test.h"

#include <algorithm>
#include <atomic>
#include <cmath>

using namespace enginetest;

namespace {

TEST(EngineSetup, ReportsInterfaceVersion23) {
    EXPECT_EQ(BASS_GetVersion() >> 16, 0x0203u);
}

TEST(EngineSetup, InitFailsWithoutAnOutputDevice) {
    setenv("SDL_AUDIODRIVER", "nonexistent", 1);
    EXPECT_EQ(BASS_Init(-1, 44100, 0, nullptr, nullptr), 0);
    EXPECT_EQ(BASS_GetVolume(), -1);
    testsupport::TempDir dir;
    testsupport::makeTone(dir / "a.wav", 0.1);
    EXPECT_EQ(openFile(dir / "a.wav"), 0u);
}

// Programs end without releasing the engine; ending must still be clean.
TEST(EngineSetup, ProcessEndsCleanlyWhilePlaying) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    testsupport::makeTone(dir / "a.wav", 2);
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) std::exit(2);
            HSTREAM h = openFile(dir / "a.wav");
            BASS_ChannelPlay(h, 0);
            BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0);
            std::this_thread::sleep_for(200ms);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

struct LengthCase {
    const char* file;
    const char* codec;
    double tolerance; // of the length known before playing (the container's figure)
};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << c.file;
}

class LengthTest : public EngineTest, public ::testing::WithParamInterface<LengthCase> {};

// Plays each file to its end (as fast as the device takes it) and checks the
// length, the position at the end, the file size and the unit conversions.
TEST_P(LengthTest, LengthAndPositionsInBytesOfTheOutputFormat) {
    const LengthCase& c = GetParam();
    fs::path file = dir / c.file;
    // One second of silence, then one of tone: a VBR encoder spends very
    // different bit rates on the two halves.
    testsupport::makeSignal(file, 2, "if(lt(t\\,1)\\,0\\,0.5*sin(2*PI*440*t))", c.codec);
    start(false);
    HSTREAM h = std::string(c.file).ends_with(".wma")
                    ? BASS_WMA_StreamCreateFile(0, file.u16string().c_str(), 0, 0, BASS_UNICODE)
                    : openFile(file);
    ASSERT_NE(h, 0u);
    // A length estimated from the bit rate is counted exactly soon after opening.
    for (int i = 0; i < 100 && std::abs(seconds(h, BASS_ChannelGetLength(h)) - 2.0) > c.tolerance;
         ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), 2.0, c.tolerance);
    EXPECT_EQ(BASS_ChannelGetLength(h) % 4, 0u);
    EXPECT_EQ(BASS_StreamGetFilePosition(h, BASS_FILEPOS_END), fs::file_size(file));
    EXPECT_EQ(BASS_ChannelGetPosition(h), 0u);
    EXPECT_EQ(BASS_ChannelSeconds2Bytes(h, 1.0f), 44100u * 4);
    EXPECT_FLOAT_EQ(BASS_ChannelBytes2Seconds(h, 44100u * 4 * 3), 3.0f);

    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
    ASSERT_TRUE(EndLog::get().waitFor(1, 10s));
    // At the end the length is the decoded one (an encoder's padding left
    // out), and the position is there.
    EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), 2.0, std::min(c.tolerance, 0.05));
    EXPECT_EQ(BASS_ChannelGetPosition(h), BASS_ChannelGetLength(h));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LengthTest,
    ::testing::Values(LengthCase{"a.wav", "", 0.0001}, LengthCase{"a.ogg", "", 0.0001},
                      LengthCase{"a.mp3", "", 0.03},
                      LengthCase{"vbr.mp3", "-c:a libmp3lame -q:a 0", 0.03},
                      // no Xing header: no frame count, no padding figures
                      LengthCase{"vbr-noxing.mp3", "-c:a libmp3lame -q:a 0 -write_xing 0", 0.04},
                      LengthCase{"a.wma", "", 0.05}, LengthCase{"a.flac", "", 0.0001},
                      LengthCase{"a.opus", "", 0.01}, LengthCase{"a.oga", "", 0.0001},
                      LengthCase{"a.m4a", "", 0.0001}, LengthCase{"a.m4b", "", 0.0001},
                      LengthCase{"a.aac", "", 0.05}, LengthCase{"a.aiff", "", 0.0001},
                      LengthCase{"a.wv", "", 0.0001},
                      // Musepack's stream header gives FFmpeg a length a sixth short
                      // (1.67 s of 2); the end corrects it.
                      LengthCase{"a.mpc", "", 0.4}),
    [](const auto& info) {
        std::string n = info.param.file;
        std::replace(n.begin(), n.end(), '.', '_');
        std::replace(n.begin(), n.end(), '-', '_');
        return n;
    });

// An opening of the output announced ahead (the program opens it once its
// window is up): a stream asked for meanwhile waits, and opens with the output;
// when the opening is called off, the stream is refused.
TEST_F(EngineTest, AStreamAskedForBeforeAnAnnouncedOpeningWaitsForIt) {
    testsupport::makeTone(dir / "a.wav", 0.1);
    for (const bool opens : {false, true}) {
        SCOPED_TRACE(opens ? "opened" : "called off");
        engineExpectInit(true);
        std::atomic<bool> answered{false};
        HSTREAM h = 0;
        std::thread asker([&] {
            h = openFile(dir / "a.wav");
            answered = true;
        });
        std::this_thread::sleep_for(300ms);
        EXPECT_FALSE(answered) << "the stream did not wait for the output";
        if (opens)
            startStepped();
        else
            engineExpectInit(false);
        asker.join();
        EXPECT_EQ(h != 0, opens);
    }
}

TEST_F(EngineTest, OpensWhatFfmpegDecodesAndRefusesTheRest) {
    fs::path mp3 = dir / "tone.mp3";
    testsupport::makeTone(mp3, 1);
    std::string audio = testsupport::readFile(mp3);
    struct Case {
        const char* name;
        std::string bytes;
        bool opens;
    };
    std::string garbage(20000, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>(i * 7919 % 251);
    const Case cases[] = {
        {"empty.mp3", "", false},
        {"garbage.mp3", garbage, false},
        {"text.wav", "RIFF this is not a wave file at all", false},
        {"cut-header.mp3", audio.substr(0, 40), false},
        {"truncated.mp3", audio.substr(0, audio.size() / 2), true},
        {"mp3-named.ogg", audio, true}, // another kind than its name says
        {"garbage.flac", garbage, false},
        {"text.opus", "OggS but nothing after it", false},
        {"cut-header.m4a",
         std::string("\0\0\0\x20"
                     "ftypM4A ",
                     12),
         false},
        {"mp3-named.m4a", audio, true},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir / c.name, c.bytes);
        HSTREAM h = openFile(dir / c.name);
        EXPECT_EQ(h != 0, c.opens);
        if (h) {
            EXPECT_GT(BASS_ChannelGetLength(h), 0u);
            EXPECT_TRUE(BASS_ChannelPlay(h, 0));
            EXPECT_TRUE(BASS_StreamFree(h));
        }
    }
    EXPECT_EQ(openFile(dir / "missing.mp3"), 0u);
    EXPECT_EQ(openFile(dir.path()), 0u); // a folder
    ASSERT_EQ(mkfifo((dir / "fifo.mp3").c_str(), 0600), 0);
    EXPECT_EQ(openFile(dir / "fifo.mp3"), 0u); // would block an open for ever
}

TEST_F(EngineTest, OpensUtf16PathsAndNamesWithColons) {
    start();
    for (const char* name : {"Ñandú – 東京 🎵.wav", "http:not-a-stream.wav"}) {
        SCOPED_TRACE(name);
        fs::path p = dir / fs::path(std::u8string(reinterpret_cast<const char8_t*>(name)));
        testsupport::makeTone(p, 0.2);
        HSTREAM h = openFile(p);
        EXPECT_NE(h, 0u);
        BASS_StreamFree(h);
    }
}

TEST_F(EngineTest, ReleasedAndUnknownHandlesFailHarmlessly) {
    fs::path wav = dir / "a.wav";
    testsupport::makeTone(wav, 0.5);
    start();
    HSTREAM h = openFile(wav);
    ASSERT_NE(h, 0u);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(BASS_MusicFree(h));
    EXPECT_FALSE(BASS_StreamFree(h));
    for (DWORD bad : {h, 0u, 0xDEADBEEFu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(BASS_ChannelGetPosition(bad), BASS_NO_POSITION);
        EXPECT_EQ(BASS_ChannelGetLength(bad), BASS_NO_POSITION);
        EXPECT_EQ(BASS_ChannelIsActive(bad), BASS_ACTIVE_STOPPED);
        EXPECT_FALSE(BASS_ChannelPlay(bad, 0));
        EXPECT_FALSE(BASS_ChannelPause(bad));
        EXPECT_FALSE(BASS_ChannelStop(bad));
        EXPECT_FALSE(BASS_ChannelSetPosition(bad, 0));
        EXPECT_FALSE(BASS_ChannelSlideAttributes(bad, -1, 5, -101, 300));
        EXPECT_EQ(BASS_ChannelIsSliding(bad), 0u);
        EXPECT_EQ(BASS_ChannelSetSync(bad, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        EXPECT_EQ(BASS_ChannelBytes2Seconds(bad, 176400), 0.0f);
        EXPECT_EQ(BASS_ChannelSeconds2Bytes(bad, 1.0f), 0u);
        EXPECT_EQ(BASS_StreamGetFilePosition(bad, BASS_FILEPOS_END), 0xFFFFFFFFu);
    }
    // Handles are never given out twice.
    HSTREAM again = openFile(wav);
    EXPECT_NE(again, 0u);
    EXPECT_GT(again, h);
}

TEST_F(EngineTest, StopHoldsThePositionAndPlayGoesOn) {
    fs::path wav = dir / "a.wav";
    testsupport::makeTone(wav, 2);
    startStepped();
    HSTREAM h = openFile(wav);
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    EXPECT_FALSE(BASS_ChannelPause(h)); // not playing
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.3);
    ASSERT_TRUE(BASS_ChannelStop(h));
    EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    QWORD stopped = BASS_ChannelGetPosition(h);
    EXPECT_EQ(stopped, 13230u * 4);
    play(0.2);
    EXPECT_EQ(BASS_ChannelGetPosition(h), stopped);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    play(0.2);
    EXPECT_EQ(BASS_ChannelGetPosition(h), stopped + 8820u * 4);
}

TEST_F(EngineTest, BufferLengthIsKeptForLaterChannels) {
    EXPECT_EQ(BASS_SetConfig(BASS_CONFIG_BUFFER, 1000), 1000u);
    EXPECT_EQ(BASS_SetConfig(99, 1), 0xFFFFFFFFu);
    start();
    EXPECT_EQ(BASS_GetVolume(), 100);
    EXPECT_TRUE(BASS_Start());
}

} // namespace
