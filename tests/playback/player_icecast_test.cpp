// Internet radio from a real icecast2 server fed by ffmpeg source clients:
// an MP3 mount and an Ogg Vorbis mount play through the player; a source that
// dies ends its entry once the buffered sound has played and the next entry
// starts; an Ogg source that comes back at another sample rate (listeners
// held on a fallback mount meanwhile) keeps playing at the right pitch.
#include "audio.h"
#include "fixtures.h"
#include "icecast.h"
#include "player_test.h"

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace playbacktest;
using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;

// The tones heard in a left channel, 0.2 s at a time: each window's frequency
// from its zero crossings, matched to the nearest of `tones` within 1.5 %;
// 0 for silence, -1 for anything else (a switch between two sounds).
std::vector<int> tonesHeard(const std::vector<int>& left, const std::vector<int>& tones) {
    constexpr std::size_t kWindow = 8820; // 0.2 s
    std::vector<int> heard;
    for (std::size_t at = 0; at + kWindow <= left.size(); at += kWindow) {
        int crossings = 0, peak = 0;
        for (std::size_t i = at + 1; i < at + kWindow; ++i) {
            crossings += (left[i - 1] < 0) != (left[i] < 0);
            peak = std::max(peak, std::abs(left[i]));
        }
        double hz = crossings / 2.0 / 0.2;
        int match = peak < 200 ? 0 : -1;
        for (int tone : tones)
            if (peak >= 2000 && std::abs(hz - tone) <= tone * 0.015) match = tone;
        heard.push_back(match);
    }
    return heard;
}

// Runs of one tone at least `minWindows` long, in order; silence and switches
// in between are left out.
std::vector<std::pair<int, int>> runsOf(const std::vector<int>& heard, int minWindows) {
    std::vector<std::pair<int, int>> runs; // tone, windows
    for (std::size_t i = 0; i < heard.size();) {
        std::size_t j = i;
        while (j < heard.size() && heard[j] == heard[i])
            ++j;
        if (heard[i] > 0 && static_cast<int>(j - i) >= minWindows) {
            if (!runs.empty() && runs.back().first == heard[i])
                runs.back().second += static_cast<int>(j - i);
            else
                runs.emplace_back(heard[i], static_cast<int>(j - i));
        }
        i = j;
    }
    return runs;
}

// "440 x12, 0 x3, ..." for a failure message.
std::string spoken(const std::vector<int>& heard) {
    std::string out;
    for (std::size_t i = 0; i < heard.size();) {
        std::size_t j = i;
        while (j < heard.size() && heard[j] == heard[i])
            ++j;
        out += std::to_string(heard[i]) + " x" + std::to_string(j - i) + ", ";
        i = j;
    }
    return out;
}

class IcecastPlayerTest : public PlayerTest {
protected:
    void TearDown() override { BASS_Free(); }
    testsupport::TempDir dir;

    double playedSeconds() {
        return BASS_ChannelBytes2Seconds(player.StreamHandle,
                                         BASS_ChannelGetPosition(player.StreamHandle));
    }
};

TEST_F(IcecastPlayerTest, RadioMountsPlaySurviveTheirSourcesAndKeepThePitch) {
    if (testsupport::Icecast::program().empty()) GTEST_SKIP() << "icecast2 is not installed";
    testsupport::makeTone(dir / "after.wav", 1, 330);
    testsupport::Icecast server(dir.path(), "<mount><mount-name>/live.ogg</mount-name>"
                                            "<fallback-mount>/backup.ogg</fallback-mount>"
                                            "<fallback-override>1</fallback-override></mount>");
    ASSERT_TRUE(server.running()) << "icecast2 did not start; see " << dir.path();
    pid_t mp3 = server.startSource("/radio.mp3", 440, 44100);
    pid_t backup = server.startSource("/backup.ogg", 880, 22050);
    pid_t live = server.startSource("/live.ogg", 550, 44100);
    ASSERT_GT(mp3, 0);
    ASSERT_GT(backup, 0);
    ASSERT_GT(live, 0);

    load({QString::fromStdString(server.url("/radio.mp3")),
          QString::fromStdString(server.url("/live.ogg")),
          QString::fromStdString((dir / "after.wav").string())});
    testsupport::useDiskAudio(dir / "out.raw", true);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));

    // Once the server holds a full burst (64 KB, 4 s at 128 kbit/s), an MP3
    // mount opens from it without waiting for live data: the burst starts in
    // the middle of a frame, which must not make the format probe read on.
    pumpFor(4500);
    const auto opening = std::chrono::steady_clock::now();
    play(0);
    const double opened =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opening).count();
    ASSERT_NE(player.StreamHandle, 0u);
    std::printf("icecast: the MP3 mount opened in %.2f s\n", opened);
    EXPECT_LT(opened, 2.0);
    ASSERT_TRUE(pumpUntil([&] { return playedSeconds() >= 2.5; }, 30000));
    // The MP3 source dies: the entry ends once the buffer has played, then the next starts.
    auto killed = std::chrono::steady_clock::now();
    server.killSource(mp3);
    ASSERT_TRUE(pumpUntil([&] { return view.selected.size() >= 2; }, 30000));
    const double toNext =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    std::printf("icecast: MP3 source killed; the next entry started %.2f s later\n", toNext);
    EXPECT_EQ(view.selected[1], 1);

    // The Ogg source dies: listeners go to the fallback (880 Hz at 22.05 kHz),
    // and come back when the source returns at 48 kHz with 660 Hz.
    ASSERT_TRUE(pumpUntil([&] { return playedSeconds() >= 2.5; }, 30000));
    server.killSource(live);
    pumpFor(3000);
    live = server.startSource("/live.ogg", 660, 48000);
    ASSERT_GT(live, 0);
    // The server moves its listeners back once the source has sent a little.
    ASSERT_TRUE(pumpUntil([&] { return server.listenerMovesTo("/live.ogg") > 0; }, 30000))
        << "the returning source did not take its listener back";
    const double back = playedSeconds();
    ASSERT_TRUE(pumpUntil([&] { return playedSeconds() >= back + 4.0; }, 30000));
    // Both Ogg sources end: the entry ends and the last entry plays to its end.
    server.killSource(backup);
    server.killSource(live);
    ASSERT_TRUE(pumpUntil([&] { return trackEnds >= 3; }, 40000))
        << trackEnds << " ends, entries started: " << testing::PrintToString(view.selected);
    EXPECT_EQ(view.selected, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(view.errors.empty());

    BASS_Free();
    const std::vector<int> left = testsupport::readLeft(dir / "out.raw");
    const std::vector<int> heard = tonesHeard(left, {330, 440, 550, 660, 880});
    const auto runs = runsOf(heard, 3);
    std::vector<int> order;
    for (auto [tone, windows] : runs)
        order.push_back(tone);
    EXPECT_EQ(order, (std::vector<int>{440, 550, 880, 660, 330}))
        << "tones heard, 0.2 s each: " << spoken(heard);
    // Between the MP3's last sound and the Ogg mount's first: at most 5 s of silence.
    auto lastMp3 = std::find(heard.rbegin(), heard.rend(), 440);
    auto firstOgg = std::find(heard.begin(), heard.end(), 550);
    ASSERT_TRUE(lastMp3 != heard.rend() && firstOgg != heard.end());
    long gap = (firstOgg - heard.begin()) - (heard.rend() - lastMp3);
    std::printf("icecast: %.1f s between the MP3 mount's last sound and the Ogg mount's first\n",
                gap * 0.2);
    EXPECT_LE(gap * 0.2, 5.0);
}

} // namespace
