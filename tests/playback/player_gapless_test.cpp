// The next entry opened ahead and linked to the current one: at a track's end
// it is heard from the very next frame, and whatever changes what comes next
// frees it unheard. Every fixture frame carries its own number, so a frame
// lost, repeated or out of place shows in what the stepped output mixed.
#include "audio.h"
#include "fixtures.h"
#include "player_test.h"
#include "replaygain.h"
#include "stepped_output.h"

#include <functional>
#include <list>

using namespace playbacktest;

namespace {

class GaplessPlayerTest : public PlayerTest {
protected:
    void TearDown() override {
        BASS_Free();
        SteppedOutput::install(nullptr);
    }
    // A new output each time; the old ones stay until the fixture ends, as the
    // player's workers may still be freeing channels on them.
    void startOutput() {
        BASS_Free();
        stepped = &outputs_.emplace_back();
        SteppedOutput::install(stepped);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    // A WAV of `frames` frames numbered on from `first`.
    QString numbered(const char* name, std::uint32_t frames, std::uint32_t first) {
        testsupport::writeNumbered(dir / name, frames, first);
        return QString::fromStdString((dir / name).string());
    }
    void settlePrepare() {
        ASSERT_TRUE(pumpUntil([&] { return !player.preparingNext(); }, 20000));
    }
    // Mixes `seconds` in short steps, letting the player take each end and
    // open the next entry ahead in between, as a real output's pace would.
    void run(double seconds) {
        for (double done = 0; done < seconds; done += 0.05) {
            ASSERT_TRUE(stepped->consume(2205));
            pumpFor(10);
            settlePrepare();
        }
    }
    // The number each mixed frame carries (0: silence).
    std::vector<long> heard() const {
        const std::vector<std::int16_t> s = stepped->samples();
        std::vector<long> numbers(s.size() / 2);
        for (std::size_t i = 0; i < numbers.size(); ++i)
            numbers[i] = testsupport::frameNumber(s[2 * i], s[2 * i + 1]);
        return numbers;
    }

    testsupport::TempDir dir;
    std::list<SteppedOutput> outputs_;
    SteppedOutput* stepped = nullptr;
};

// The runs of consecutive numbers `numbers` holds, silence left out: {first, count}.
std::vector<std::pair<long, long>> runs(const std::vector<long>& numbers) {
    std::vector<std::pair<long, long>> out;
    for (long n : numbers)
        if (n == 0)
            continue;
        else if (!out.empty() && n == out.back().first + out.back().second)
            ++out.back().second;
        else
            out.emplace_back(n, 1);
    return out;
}

TEST_F(GaplessPlayerTest, PlaysOnWithoutAGapPassingOverAnUnopenableEntryAndStopsAfterTheLast) {
    startOutput();
    const QString a = numbered("a.wav", 44100, 0);
    const QString b = numbered("b.wav", 30000, 44100);
    const QString c = numbered("c.wav", 20000, 74100);
    testsupport::writeFile(dir / "bad.mp3", std::string(4000, 'x'));
    load({a, QString::fromStdString((dir / "bad.mp3").string()), b, c});
    player.PlayItem(0);
    settle(player);
    settlePrepare();
    EXPECT_NE(player.preparedNext(), 0u) << "a second-long entry is near its end at once";

    run(2.4);
    const std::vector<long> numbers = heard();
    ASSERT_GE(numbers.size(), 94101u);
    for (long i = 0; i < 94100; ++i)
        ASSERT_EQ(numbers[static_cast<std::size_t>(i)], i + 1) << "frame " << i;
    EXPECT_EQ(runs(numbers), (std::vector<std::pair<long, long>>{{1, 94100}}));
    EXPECT_EQ(trackEnds, 3);
    EXPECT_EQ(playlist.CurrentIndex, 3);
    EXPECT_EQ(view.selected, (std::vector<int>{0, 2, 3}));
    EXPECT_TRUE(view.trayHints.back().endsWith(c));
    EXPECT_EQ(view.info.back(), "<info>") << "stopped after the last entry";
    EXPECT_EQ(player.preparedNext(), 0u);
    EXPECT_TRUE(view.errors.empty());
}

// A command that changes what comes next frees the entry opened ahead unheard;
// a seek keeps it next, and it follows the end at once.
TEST_F(GaplessPlayerTest, CommandsThatChangeWhatComesNextFreeTheEntryOpenedAhead) {
    constexpr long kB = 1000000, kC = 2000000; // b's and c's numbers start past these
    const QString a = numbered("a.wav", 44100, 0);
    const QString b = numbered("b.wav", 30000, kB);
    const QString c = numbered("c.wav", 30000, kC);
    struct Case {
        const char* command;
        std::function<void()> run;
        std::vector<std::pair<long, long>> heard; // after 13230 frames of a
        bool freed; // the entry opened ahead is released at once, else kept
    };
    const Case cases[] = {
        {"another entry", [&] { player.PlayItem(2); }, {{kC + 1, 30000}}, true},
        {"stop", [&] { player.TarvenaDetener(); }, {}, true},
        {"a cleared list",
         [&] {
             playlist.clear();
             player.cancelOpen();
         },
         {{13231, 44100 - 13230}},
         true},
        {"a seek to the start",
         [&] { player.progresoALMouseDown(0, 100); },
         {{1, 44100}, {kB + 1, 30000}, {kC + 1, 30000}},
         false},
        {"a seek to the end",
         [&] { player.progresoALMouseDown(100, 100); },
         {{kB + 1, 30000}, {kC + 1, 30000}},
         false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.command);
        startOutput();
        playlist.clear();
        load({a, b, c});
        player.PlayItem(0);
        settle(player);
        settlePrepare();
        const HSTREAM ahead = player.preparedNext();
        ASSERT_NE(ahead, 0u);
        ASSERT_TRUE(stepped->consume(13230));
        k.run();
        settle(player);
        settlePrepare();
        if (k.freed)
            EXPECT_TRUE(
                pumpUntil([&] { return BASS_ChannelGetLength(ahead) == BASS_NO_POSITION; }, 5000));
        else
            EXPECT_EQ(player.preparedNext(), ahead);
        run(2.6);
        std::vector<std::pair<long, long>> expected{{1, 13230}};
        for (const auto& r : k.heard)
            if (r.first == 13231)
                expected.back().second += r.second;
            else
                expected.push_back(r);
        const std::vector<long> numbers = heard();
        EXPECT_EQ(runs(numbers), expected);
        // b follows whatever of a was heard last with no frame between.
        const auto bStart = std::find(numbers.begin(), numbers.end(), kB + 1);
        if (bStart != numbers.end()) {
            EXPECT_EQ(*(bStart - 1), k.heard.size() == 3 ? 44100 : 13230);
        }
        player.TarvenaDetener();
    }
}

// Other kinds follow through the same hand-over, and an entry opened ahead is
// heard at its ReplayGain from its first frame after the junction.
TEST_F(GaplessPlayerTest, AFlacFollowsBitForBitAndTheNextAtItsReplayGainFromItsFirstFrame) {
    static tarvena::ReplayGain gain; // outlives the player, whose open workers ask it
    gain.setSettings({tarvena::ReplayGainMode::Track, 0, 0});
    player.setReplayGain(&gain);
    startOutput();
    const QString a = numbered("a.wav", 44100, 0);
    numbered("b.wav", 30000, 44100);
    const auto file = [&](const char* name) {
        return QString::fromStdString((dir / name).string());
    };
    testsupport::encode("-i " + (dir / "b.wav").string(), dir / "b.flac", "-c:a flac");
    // Half of full scale throughout, tagged -6.02 dB: a quarter once played.
    testsupport::makeSignal(dir / "c.flac", 0.5, "0.5",
                            "-c:a flac -metadata REPLAYGAIN_TRACK_GAIN='-6.02 dB'"
                            " -metadata REPLAYGAIN_TRACK_PEAK=0.5");
    load({a, file("b.flac"), file("c.flac")});
    player.PlayItem(0);
    settle(player);
    settlePrepare();
    EXPECT_NE(player.preparedNext(), 0u);

    run(2.0);
    player.TarvenaDetener();
    const std::vector<long> numbers = heard();
    const std::vector<std::int16_t> s = stepped->samples();
    ASSERT_GE(numbers.size(), 74100u + 2000);
    std::size_t firstWrong = 0;
    while (firstWrong < 74100 && numbers[firstWrong] == long(firstWrong) + 1)
        ++firstWrong;
    EXPECT_EQ(firstWrong, 74100u) << "a and b, frame by frame";
    std::size_t loud = 0; // frames of c not at a quarter of full scale
    for (std::size_t i = 74100; i < 74100 + 2000; ++i)
        loud += std::abs(s[2 * i] - 8192) > 2;
    EXPECT_EQ(loud, 0u) << "c's first frames: " << s[2 * 74100];
    EXPECT_EQ(playlist.CurrentIndex, 2);
    EXPECT_TRUE(view.errors.empty());
}

} // namespace
