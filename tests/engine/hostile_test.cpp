// Damaged and odd files: headers that claim absurd formats, truncated and
// mutated files, unusual layouts. Each opens quickly and then plays, or is
// refused: no crash, no hang.
#include "engine_test.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>

using namespace enginetest;

namespace {

void patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}
void patch16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A header decides what the decoder allocates and computes: none may hold the
// caller (the window's thread) for long, whatever it claims.
TEST_F(EngineTest, AbsurdWaveHeadersOpenQuicklyOrAreRefused) {
    fs::path wav = dir / "tone.wav";
    testsupport::makeTone(wav, 3);
    const std::string good = testsupport::readFile(wav);
    ASSERT_GT(good.size(), 44u);
    struct Case {
        const char* name;
        std::size_t at;
        int width; // 2 or 4 bytes
        std::uint32_t value;
    };
    const Case cases[] = {
        {"rate 134261828", 24, 4, 134261828u},
        {"rate 4294967295", 24, 4, 0xffffffffu},
        {"rate 0", 24, 4, 0},
        {"rate 1", 24, 4, 1},
        {"byte rate 0", 28, 4, 0},
        {"channels 0", 22, 2, 0},
        {"channels 65535", 22, 2, 0xffff},
        {"channels 300", 22, 2, 300},
        {"block align 65535", 32, 2, 0xffff},
        {"bits 65535", 34, 2, 0xffff},
        {"data size 4 GB", 40, 4, 0xffffffffu},
    };
    startStepped();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        if (c.width == 4)
            patch32(bytes, c.at, c.value);
        else
            patch16(bytes, c.at, static_cast<std::uint16_t>(c.value));
        fs::path file = dir / "odd.wav";
        testsupport::writeFile(file, bytes);
        auto opened = std::chrono::steady_clock::now();
        HSTREAM h = openFile(file);
        EXPECT_LT(secondsSince(opened), 5.0); // a loaded machine; it was minutes before
        if (h) {
            EXPECT_TRUE(BASS_ChannelPlay(h, 0));
            play(0.05);
            auto freed = std::chrono::steady_clock::now();
            EXPECT_TRUE(BASS_StreamFree(h));
            EXPECT_LT(secondsSince(freed), 5.0);
        }
    }
}

std::string ffmpeg(const std::string& args, const fs::path& out) {
    return "ffmpeg -hide_banner -loglevel error -y " + args + " '" + out.string() + "'";
}

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// Plays `file` as fast as the device takes it until it ends, at most `bound`.
// "refused", "ended" or "cut off" (still playing at the bound; released anyway).
std::string playThrough(const fs::path& file, std::chrono::seconds bound = 10s) {
    auto opened = std::chrono::steady_clock::now();
    HSTREAM h = file.extension() == ".wma"
                    ? BASS_WMA_StreamCreateFile(0, file.u16string().c_str(), 0, 0, BASS_UNICODE)
                    : openFile(file);
    EXPECT_LT(secondsSince(opened), 5.0) << "open";
    if (!h) return "refused";
    EXPECT_TRUE(BASS_ChannelPlay(h, 0));
    auto until = std::chrono::steady_clock::now() + bound;
    while (BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    bool ended = BASS_ChannelIsActive(h) == BASS_ACTIVE_STOPPED;
    auto freed = std::chrono::steady_clock::now();
    EXPECT_TRUE(BASS_StreamFree(h));
    EXPECT_LT(secondsSince(freed), 5.0) << "release";
    return ended ? "ended" : "cut off";
}

// Damaged copies of valid files, generated here: cut at many offsets and
// mutated by zzuf at several ratios. Each plays or is refused; the sanitizer
// builds catch what a crash would not show.
TEST_F(EngineTest, TruncatedAndMutatedFilesPlayOrAreRefused) {
    const char* bases[] = {"a.mp3", "a.ogg", "a.wav", "a.wma", "a.flac", "a.opus", "a.m4a"};
    for (const char* base : bases)
        testsupport::makeTone(dir / base, 1, 440);
    const double ratios[] = {0.0005, 0.004, 0.02};
    const int seeds = 6;
    struct Case {
        std::string name;
        fs::path file;
        std::string base;
    };
    std::vector<Case> cases{{"empty", dir / "empty.mp3", "empty"}};
    testsupport::writeFile(dir / "empty.mp3", "");
    for (const char* base : bases) {
        const std::string bytes = testsupport::readFile(dir / base);
        std::vector<std::size_t> cuts{1, 4, 12, 44, 64, 200, 1000, 4096};
        for (int eighth = 1; eighth < 8; ++eighth)
            cuts.push_back(bytes.size() * eighth / 8);
        cuts.push_back(bytes.size() - 1);
        for (std::size_t cut : cuts) {
            std::string name = "cut" + std::to_string(cut) + "-" + base;
            testsupport::writeFile(dir / name, bytes.substr(0, cut));
            cases.push_back({name, dir / name, base});
        }
        for (double ratio : ratios)
            for (int seed = 1; seed <= seeds; ++seed) {
                std::string name =
                    "zzuf" + std::to_string(ratio) + "s" + std::to_string(seed) + "-" + base;
                ASSERT_EQ(testsupport::run("zzuf -r " + std::to_string(ratio) + " -s " +
                                           std::to_string(seed) + " < '" + (dir / base).string() +
                                           "' > '" + (dir / name).string() + "'"),
                          0);
                cases.push_back({name, dir / name, base});
            }
    }
    testsupport::useDiskAudio("/dev/null", false);
    ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    const long rssBefore = peakRssMb();
    std::map<std::string, std::map<std::string, int>> outcomes; // by base file
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++outcomes[c.base][playThrough(c.file)];
    }
    std::cout << cases.size() << " damaged files:";
    for (const auto& [base, counts] : outcomes) {
        std::cout << ' ' << base;
        for (const auto& [outcome, count] : counts)
            std::cout << ' ' << count << ' ' << outcome;
        std::cout << ';';
        EXPECT_EQ(counts.count("cut off"), 0u) << base;
    }
    std::cout << " peak memory " << peakRssMb() - rssBefore << " MB above the start\n";
    // Most damage to the first four kinds still plays. The share means little
    // for the others' one-second fixtures: a FLAC or Opus frame damaged is
    // dropped whole, and an MP4 file keeps its index at the end, which every
    // cut loses; for them it is enough that each plays or is refused.
    int ended = 0, all = 0;
    for (const char* base : {"a.mp3", "a.ogg", "a.wav", "a.wma"})
        for (const auto& [outcome, count] : outcomes[base]) {
            all += count;
            if (outcome == "ended") ended += count;
        }
    EXPECT_GT(ended, all / 3);
#ifndef __SANITIZE_ADDRESS__ // the sanitizer keeps freed memory aside
    EXPECT_LT(peakRssMb() - rssBefore, 200);
#endif
}

// One side of the output without the runs of zeros a drop-out leaves (the
// fast disk device runs ahead of the decoder), nor the silence around it.
std::vector<int> sideOf(const std::vector<std::int16_t>& both, int side) {
    std::vector<int> out;
    std::size_t zeros = 0;
    for (std::size_t i = static_cast<std::size_t>(side); i < both.size(); i += 2) {
        if (both[i] == 0) {
            ++zeros;
            continue;
        }
        if (zeros < 16 && !out.empty()) out.insert(out.end(), zeros, 0);
        zeros = 0;
        out.push_back(both[i]);
    }
    return out;
}

// What a stretch of one side holds: how long the sound lasts, its pitch.
struct Heard {
    double seconds = 0; // with sound in them
    double hz = 0;      // upward zero crossings per second
    double rms = 0;
};

Heard listen(const std::vector<int>& v, double from = 0, double to = 1e9) {
    Heard h;
    long lo = std::max(0L, static_cast<long>(from * 44100));
    long hi = std::min(static_cast<long>(v.size()), static_cast<long>(to * 44100));
    long first = -1, last = -1, crossings = 0;
    double sum = 0;
    for (long i = lo; i < hi; ++i) {
        if (std::abs(v[i]) > 300) {
            if (first < 0) first = i;
            last = i;
        }
        if (i > lo && v[i - 1] < 0 && v[i] >= 0) ++crossings;
        sum += double(v[i]) * v[i];
    }
    if (first < 0) return h;
    h.seconds = (last + 1 - first) / 44100.0;
    h.hz = crossings / ((hi - lo) / 44100.0);
    h.rms = std::sqrt(sum / (hi - lo));
    return h;
}

// Plays `file` to its end on a stepped output; the output's samples.
std::vector<std::int16_t> playAll(const fs::path& file) {
    SteppedOutput output;
    SteppedOutput::install(&output);
    EXPECT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    HSTREAM h = openFile(file);
    EXPECT_NE(h, 0u);
    if (h) {
        EXPECT_TRUE(BASS_ChannelPlay(h, 0));
        for (int i = 0; i < 600 && BASS_ChannelIsActive(h) == BASS_ACTIVE_PLAYING; ++i)
            EXPECT_TRUE(output.consume(4410));
        EXPECT_EQ(BASS_ChannelIsActive(h), BASS_ACTIVE_STOPPED);
    }
    BASS_Free();
    SteppedOutput::install(nullptr);
    return output.samples();
}

// Layouts, rates and sample formats that all come out as 16-bit stereo at the
// output rate: the pitch and length are the file's, more channels are folded
// down (a sound only on the rear left stays on the left).
TEST_F(EngineTest, OddFormatsPlayAtTheirPitchAndLength) {
    const std::string tone = "0.5*sin(2*PI*440*t)";
    struct Case {
        const char* file;
        std::string args;
        bool left, right; // which output sides carry the tone
    };
    const std::string stereo = "-f lavfi -i \"aevalsrc=" + tone + "|" + tone + ":s=44100:d=1\" ";
    const Case cases[] = {
        {"mono.wav", "-f lavfi -i \"aevalsrc=" + tone + ":s=44100:d=1\" -c:a pcm_s16le", true,
         true},
        {"96k-24bit.wav",
         "-f lavfi -i \"aevalsrc=" + tone + "|" + tone + ":s=96000:d=1\" -c:a pcm_s24le", true,
         true},
        {"22k-8bit.wav", stereo + "-ar 22050 -c:a pcm_u8", true, true},
        {"float.wav", stereo + "-c:a pcm_f32le", true, true},
        {"adpcm-ms.wav", stereo + "-c:a adpcm_ms", true, true},
        {"adpcm-ima.wav", stereo + "-ar 22050 -c:a adpcm_ima_wav", true, true},
        {"centre-5.1.wav",
         "-f lavfi -i \"aevalsrc=0|0|" + tone + "|0|0|0:c=5.1:s=48000:d=1\" -c:a pcm_s16le", true,
         true},
        {"rear-left-5.1.wav",
         "-f lavfi -i \"aevalsrc=0|0|0|0|" + tone + "|0:c=5.1:s=48000:d=1\" -c:a pcm_s16le", true,
         false},
        {"cover.mp3",
         stereo + "-f lavfi -i color=red:s=64x64:d=1 -map 0 -map 1 -frames:v 1 -c:v png "
                  "-disposition:v attached_pic -c:a libmp3lame -id3v2_version 3",
         true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(testsupport::run(ffmpeg(c.args, dir / c.file)), 0);
        std::vector<std::int16_t> both = playAll(dir / c.file);
        for (int side : {0, 1}) {
            SCOPED_TRACE(side ? "right" : "left");
            std::vector<int> v = sideOf(both, side);
            Heard h = listen(v);
            if (!(side ? c.right : c.left)) {
                EXPECT_LT(h.rms, 50);
                continue;
            }
            EXPECT_NEAR(h.seconds, 1.0, 0.03);
            EXPECT_NEAR(listen(v, 0.1, 0.9).hz, 440, 4.4);
        }
    }
}

// Links of a chained Ogg file change rate and channel count; each plays at
// its own pitch, one after the other.
TEST_F(EngineTest, ChainedOggPlaysEveryLinkAtItsPitch) {
    struct Link {
        int rate, channels, hz;
    };
    const Link links[] = {{44100, 2, 440}, {22050, 1, 660}, {48000, 2, 880}};
    std::string chain;
    int i = 0;
    for (Link l : links) {
        std::string expr = "0.5*sin(2*PI*" + std::to_string(l.hz) + "*t)";
        std::string exprs = l.channels == 1 ? expr : expr + "|" + expr;
        fs::path link = dir / ("link" + std::to_string(i++) + ".ogg");
        ASSERT_EQ(testsupport::run(ffmpeg("-f lavfi -i \"aevalsrc=" + exprs + ":s=" +
                                              std::to_string(l.rate) + ":d=1\" -c:a libvorbis",
                                          link)),
                  0);
        chain += testsupport::readFile(link);
    }
    testsupport::writeFile(dir / "chained.ogg", chain);
    std::vector<std::int16_t> both = playAll(dir / "chained.ogg");
    for (int side : {0, 1}) {
        std::vector<int> v = sideOf(both, side);
        EXPECT_NEAR(listen(v).seconds, 3.0, 0.05);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(links[k].hz);
            EXPECT_NEAR(listen(v, k + 0.15, k + 0.85).hz, links[k].hz, links[k].hz / 100.0);
        }
    }
}

// An ID3v2 tag of 20 MB before the audio (a large embedded picture): the
// open stays quick and the audio plays.
TEST_F(EngineTest, HugeId3TagOpensQuicklyAndPlays) {
    fs::path plain = dir / "plain.mp3";
    testsupport::makeTone(plain, 1, 440, "-c:a libmp3lame -id3v2_version 0 -write_xing 0");
    const std::uint32_t body = 20u << 20;
    std::string tag = "ID3";
    tag += std::string{3, 0, 0};
    for (int shift : {21, 14, 7, 0}) // sizes are "sync-safe": 7 bits a byte
        tag += static_cast<char>((body + 10) >> shift & 0x7f);
    tag += "PRIV";
    for (int shift : {24, 16, 8, 0})
        tag += static_cast<char>(body >> shift & 0xff);
    tag += std::string{0, 0};
    tag += "tarvena.test";
    tag += '\0';
    tag.resize(10 + 10 + body, '\x55');
    testsupport::writeFile(dir / "tagged.mp3", tag + testsupport::readFile(plain));

    start();
    auto opened = std::chrono::steady_clock::now();
    HSTREAM h = openFile(dir / "tagged.mp3");
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    EXPECT_LT(secondsSince(opened), 10.0); // every copy of the tag is checked byte by byte
#else
    EXPECT_LT(secondsSince(opened), 5.0); // a loaded machine; it was minutes before
#endif
    ASSERT_NE(h, 0u);
    EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), 1.0, 0.1);
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    EXPECT_TRUE(waitPosition(h, 0.3));
    BASS_Free();
    EXPECT_NEAR(listen(sideOf(testsupport::readS16(out), 0), 0.05, 0.25).hz, 440, 10);
}

// A file cut short while it plays: what was read plays, then it ends.
TEST_F(EngineTest, FileThatShrinksWhilePlayingEnds) {
    for (const char* name : {"shrink.wav", "shrink.mp3"}) {
        SCOPED_TRACE(name);
        fs::path file = dir / name;
        testsupport::makeTone(file, 6, 440);
        start();
        HSTREAM h = openFile(file);
        ASSERT_NE(h, 0u);
        ASSERT_TRUE(BASS_ChannelPlay(h, 0));
        ASSERT_NE(BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        EndLog::get().count = 0;
        ASSERT_TRUE(waitPosition(h, 0.2));
        fs::resize_file(file, fs::file_size(file) / 4); // 1.5 s of 6 s
        ASSERT_TRUE(EndLog::get().waitFor(1, 10s));
        EXPECT_LT(seconds(h, BASS_ChannelGetPosition(h)), 4.5); // not the whole 6 s
        BASS_Free();
    }
}

} // namespace
