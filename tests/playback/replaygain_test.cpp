// ReplayGain: the gain chosen by mode, tags and settings, and the level heard
// when the player plays tagged files through SDL's disk driver.
#include "replaygain.h"

#include "audio.h"
#include "fixtures.h"
#include "player_test.h"

#include <algorithm>
#include <cmath>

using namespace playbacktest;
using tarvena::ReplayGainMode;
using tarvena::ReplayGainSettings;
using tarvena::ReplayGainTags;

namespace {

// Converts a linear factor to decibels: 2 gives +6.02 dB and 0.5 gives -6.02 dB.
double db(double factor) {
    return 20 * std::log10(factor);
}

TEST(ReplayGainFactor, ModesFallBacksPreampAndClippingPrevention) {
    // The fields run track gain, track peak, album gain, album peak, and {} marks a missing
    // figure. "loud" asks +10 dB (x3.16) of a 0.8 peak.
    const ReplayGainTags both{-6, 0.5, -3, 0.9}, trackOnly{-6, 0.5, {}, {}},
        albumOnly{{}, {}, -3, 0.9}, none{}, loud{10, 0.8, {}, {}}, noPeak{10, {}, {}, {}};
    struct Case {
        const char* name;
        ReplayGainSettings settings;
        ReplayGainTags tags;
        bool albumRun;
        double expectedDb;
    };
    using M = ReplayGainMode;
    // Settings are mode, preamp and the gain used when there are no tags. "preamp" gives -6 + 4.5
    // = -1.5 dB, and "untagged" takes -9. "off" ignores both 6s. For "loud", 3.16 x 0.8 = 2.53
    // would pass 1, so the factor is capped at 1 / 0.8 = 1.25, which is +1.94 dB.
    const Case cases[] = {
        {"off", {M::Off, 6, 6}, both, true, 0},
        {"track", {M::Track, 0, 0}, both, true, -6},
        {"album", {M::Album, 0, 0}, both, false, -3},
        {"auto in an album run", {M::Auto, 0, 0}, both, true, -3},
        {"auto alone", {M::Auto, 0, 0}, both, false, -6},
        {"album without album figures", {M::Album, 0, 0}, trackOnly, true, -6},
        {"track without track figures", {M::Track, 0, 0}, albumOnly, false, -3},
        {"preamp", {M::Track, 4.5, -9}, both, false, -1.5},
        {"untagged", {M::Track, 4.5, -9}, none, false, -9},
        {"clipping prevention: gain times peak stays at 1",
         {M::Track, 0, 0},
         loud,
         false,
         db(1 / 0.8)},
        {"a gain without a peak is taken as it is", {M::Track, 0, 0}, noPeak, false, 10},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(db(tarvena::replayGainFactor(c.settings, c.tags, c.albumRun)), c.expectedDb,
                    1e-9)
            << c.name;
    // "auto" in lower case gives Auto, while "Track" is expected to give Off.
    EXPECT_EQ(tarvena::replayGainModeFromText("Track"), M::Off);
    EXPECT_EQ(tarvena::replayGainModeFromText("auto"), M::Auto);
}

// RMS of the left channel's frames louder than near silence, in dB of full scale.
double rmsDb(const std::vector<int>& left) {
    double sum = 0;
    long n = 0;
    for (int v : left)
        if (std::abs(v) > 30) sum += double(v) * v, ++n;
    // Mean square over full scale squared, in 10·log10. A sine of amplitude 0.25 gives 0.25/√2 =
    // 0.177, about -15.05 dB. It returns -999 when every sample is within 30 of zero.
    return n ? 10 * std::log10(sum / n / (32768.0 * 32768.0)) : -999;
}

class ReplayGainSound : public PlayerTest {
protected:
    // Plays entry `index` of `entries` to its end: the level heard, and how
    // many samples sat at full scale.
    double levelOf(const QStringList& entries, int index, const ReplayGainSettings& settings,
                   int* clipped = nullptr) {
        // Each play writes its own numbered file, so no two plays' output mixes.
        const auto out = dir / ("out" + std::to_string(++plays) + ".raw");
        testsupport::useDiskAudio(out, false);
        EXPECT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        // A playlist, gain and player made for this call alone, so the settings and the album
        // neighbours are only those passed in.
        tarvena::Playlist list;
        list.append(entries);
        list.CheckIndice();
        tarvena::ReplayGain gain;
        gain.setSettings(settings);
        tarvena::Player p(list, view);
        p.setReplayGain(&gain);
        int ends = 0;
        QObject::connect(&p, &tarvena::Player::trackEndHandled, [&] { ++ends; });
        p.PlayItem(index);
        EXPECT_TRUE(pumpUntil([&] { return ends > 0; }, 10000));
        p.TarvenaDetener();
        // The output file is read only after the engine is freed.
        BASS_Free();
        const std::vector<int> left = testsupport::readLeft(out);
        // Counts samples at either end of the 16-bit range.
        if (clipped)
            *clipped = int(std::count_if(left.begin(), left.end(),
                                         [](int v) { return v >= 32767 || v <= -32768; }));
        return rmsDb(left);
    }
    QString tone(const char* name, const std::string& codec, double amplitude = 0.25) {
        testsupport::makeSignal(dir / name, 1, std::to_string(amplitude) + "*sin(2*PI*440*t)",
                                codec);
        return QString::fromStdString((dir / name).string());
    }

    testsupport::TempDir dir;
    int plays = 0;
};

TEST_F(ReplayGainSound, LevelsHeardByModeWithinATenthOfADecibel) {
    using M = ReplayGainMode;
    // Track gain -6.02 dB halves the level, and the album gain is -2.5 dB. The 0.25 peaks match
    // the tone's amplitude, so clipping prevention never cuts in.
    const std::string tags = " -metadata REPLAYGAIN_TRACK_GAIN='-6.02 dB'"
                             " -metadata REPLAYGAIN_TRACK_PEAK=0.25"
                             " -metadata REPLAYGAIN_ALBUM_GAIN='-2.5 dB'"
                             " -metadata REPLAYGAIN_ALBUM_PEAK=0.25";
    // a and b share album One, while c is album Two. Auto takes the album gain only when a
    // neighbouring entry shares the album.
    const QString a = tone("a.flac", "-c:a flac -metadata album=One" + tags);
    const QString b = tone("b.flac", "-c:a flac -metadata album=One" + tags);
    const QString c = tone("c.flac", "-c:a flac -metadata album=Two" + tags);
    const QString plain = tone("plain.flac", "-c:a flac");
    const QString opus = tone("r128.opus", "-c:a libopus -b:a 160k -metadata R128_TRACK_GAIN=-512");
    const QString opusPlain = tone("plain.opus", "-c:a libopus -b:a 160k");

    // The baseline: the untagged file with gain off. Every case below is measured against it.
    const double raw = levelOf({plain}, 0, {M::Off, 0, 0});
    EXPECT_NEAR(raw, db(0.25 / std::sqrt(2.0)), 0.1); // the fixture's own level
    struct Case {
        const char* name;
        QStringList entries;
        int index;
        ReplayGainSettings settings;
        double expectedDb; // against the file's own level
    };
    // "preamp" adds 3.5 to -6.02, giving -2.52. "untagged level" applies -4 because the plain file
    // has no tags.
    const Case cases[] = {
        {"off", {a}, 0, {M::Off, 3, 3}, 0},
        {"track", {a}, 0, {M::Track, 0, 0}, -6.02},
        {"album", {a}, 0, {M::Album, 0, 0}, -2.5},
        {"auto: the next entry shares the album", {a, b, c}, 0, {M::Auto, 0, 0}, -2.5},
        {"auto: the entry before shares it", {c, a, b}, 2, {M::Auto, 0, 0}, -2.5},
        {"auto: no neighbour shares it", {a, c, b}, 1, {M::Auto, 0, 0}, -6.02},
        {"preamp", {a}, 0, {M::Track, 3.5, 0}, -2.52},
        {"untagged level", {plain}, 0, {M::Track, 3.5, -4}, -4},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(levelOf(c.entries, c.index, c.settings) - raw, c.expectedDb, 0.1) << c.name;

    // Opus: R128 -512 / 256 = -2 dB at -23 LUFS, +3 dB at ReplayGain's reference.
    const double opusRaw = levelOf({opusPlain}, 0, {M::Track, 0, 0});
    // The plain Opus file, in Track mode with an untagged level of 0, gives the unchanged
    // baseline.
    EXPECT_NEAR(levelOf({opus}, 0, {M::Track, 0, 0}) - opusRaw, 3, 0.1);
}

TEST_F(ReplayGainSound, ClippingPreventionKeepsThePeakAtFullScale) {
    // +12 dB asked of a tone peaking at 0.49, tagged 0.5: 4 x would clip; the
    // peak allows 2 x, which brings it to 0.98 of full scale.
    const QString loud = tone("loud.flac",
                              "-c:a flac -metadata REPLAYGAIN_TRACK_GAIN='+12 dB'"
                              " -metadata REPLAYGAIN_TRACK_PEAK=0.5",
                              0.49);
    // Starts at -1 so that a count never written would fail the check.
    int clipped = -1;
    const double level = levelOf({loud}, 0, {ReplayGainMode::Track, 0, 0}, &clipped);
    // 0.98/√2 is about -3.18 dB of full scale; the full 4 x would have clipped the tone.
    EXPECT_NEAR(level, db(0.98 / std::sqrt(2.0)), 0.1); // a clipped one is louder
    EXPECT_EQ(clipped, 0);
}

} // namespace
