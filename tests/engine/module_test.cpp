// The engine's modules: FFmpeg is loaded by the first open, PulseAudio's and
// SDL's libraries by the opening of the output or the program's preload of
// them, neither by the engine at start-up; without
// a module nothing opens and stderr says why, once. Each case runs in a fresh
// process (a module is loaded once per process).
#include "address.h"
#include "engine_test.h"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

using namespace enginetest;

namespace {

// Reads this process's memory map line by line and matches the name as a substring, so any mapped
// file whose path contains the text counts, whatever its version suffix.
bool mapped(const char* library) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(library) != std::string::npos) return true;
    return false;
}

bool ffmpegMapped() {
    // Only libavformat is checked; the other FFmpeg libraries are taken to come with it.
    return mapped("libavformat");
}

bool outputLibrariesMapped() {
    // Either output library counts here, but after init the test below asks for libSDL2 alone,
    // since SDL_AUDIODRIVER is set to dummy in the child.
    return mapped("libpulse") || mapped("libSDL2");
}

TEST(EngineModules, FfmpegIsLoadedByTheFirstOpenAndTheOutputsLibrariesByInitOnly) {
    // The threadsafe style runs the child by re-executing the test binary, so it starts with none
    // of the libraries an earlier test in this process may have mapped; a plain fork would inherit
    // them and break the load-order checks.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    testsupport::makeTone(dir / "a.wav", 0.2);
    // The exit code tells which step failed: 2 a library was mapped before init, 3 init failed, 4
    // init mapped FFmpeg or left SDL unmapped, 5 the open failed, 6 the open did not map FFmpeg.
    // The decode-module variable is unset so an earlier setting cannot point elsewhere.
    EXPECT_EXIT(
        {
            unsetenv("TARVENA_DECODE_MODULE");
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (ffmpegMapped() || outputLibrariesMapped()) std::_Exit(2);
            if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) std::_Exit(3);
            if (ffmpegMapped() || !mapped("libSDL2")) std::_Exit(4);
            if (openFile(dir / "a.wav") == 0) std::_Exit(5);
            std::_Exit(ffmpegMapped() ? 0 : 6);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(EngineModules, WithoutTheDecoderNothingOpensAndStderrSaysWhyOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    testsupport::makeTone(dir / "a.wav", 0.2);
    fs::path log = dir / "stderr.txt";
    // Stderr goes to a file only around the three opens, so the count of "cannot load" covers just
    // them: two file opens and one address opened through the WMA entry must all return 0, yet the
    // message appears once. The child then prints a summary on its real stderr, which the pattern
    // matches.
    EXPECT_EXIT(
        {
            setenv("TARVENA_DECODE_MODULE", (dir / "missing.so").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) std::_Exit(3);
            int saved = dup(2);
            int file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(file, 2);
            HSTREAM a = openFile(dir / "a.wav");
            HSTREAM b = openFile(dir / "a.wav");
            std::u16string url = u"http://127.0.0.1:1/a.mp3";
            HSTREAM c = BASS_WMA_StreamCreateFile(0, url.c_str(), 0, 0, 0);
            dup2(saved, 2);
            std::string text = testsupport::readFile(log);
            std::size_t said = 0;
            for (auto at = text.find("cannot load"); at != std::string::npos;
                 at = text.find("cannot load", at + 1))
                ++said;
            std::fprintf(stderr, "handles %u %u %u, said %zu times: %s", a, b, c, said,
                         text.c_str());
            std::_Exit(a == 0 && b == 0 && c == 0 && said == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "handles 0 0 0, said 1 times: .*missing\\.so");
}

TEST(EngineModules, WithoutTheOutputModuleInitFailsAndStderrSaysWhy) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    testsupport::TempDir dir;
    // The pattern needs the load message, naming both the output module and the missing path,
    // before the "init 0" line, so the failure must be reported during init itself.
    EXPECT_EXIT(
        {
            setenv("TARVENA_OUTPUT_MODULE", (dir / "missing.so").c_str(), 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            const bool initialised = BASS_Init(-1, 44100, 0, nullptr, nullptr);
            std::fprintf(stderr, "init %d\n", initialised);
            std::_Exit(initialised ? 1 : 0);
        },
        ::testing::ExitedWithCode(0),
        "cannot load the sound output libtarvena_output\\.so:.*missing\\.so.*\ninit 0");
}

TEST(StreamAddress, SchemeInLowerCaseAndMmsAsMmsh) {
    // Only the text before the first colon is lower-cased, even without "//" as in the file case;
    // host and path keep their case. Plain mms and mmsh in any case become mmsh, other mms
    // variants pass unchanged, and text with no colon or an empty scheme comes through untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"HTTP://Host/Path/X.MP3", "http://Host/Path/X.MP3"},
        {"hTTpS://h/a", "https://h/a"},
        {"FTP://h/a.ogg", "ftp://h/a.ogg"},
        {"mms://h/live", "mmsh://h/live"},
        {"MMS://h/live", "mmsh://h/live"},
        {"MmsH://h/a", "mmsh://h/a"},
        {"mmst://h/a", "mmst://h/a"},
        {"mmsx://h/a", "mmsx://h/a"},           // not ours to guess: the whitelist refuses it
        {"FILE:/tmp/a.mp3", "file:/tmp/a.mp3"}, // likewise
        {"http", "http"},
        {":x", ":x"},
        {"subfile,,start,0,:/a", "subfile,,start,0,:/a"},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(streamAddressForFfmpeg(in), out) << in;
}

} // namespace
