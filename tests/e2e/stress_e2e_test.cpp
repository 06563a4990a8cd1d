// Random presses of the fourteen hotkeys, with files dropped on the window and
// the playlist cleared from the tray menu now and then, while a mixed playlist
// (MP3, Ogg Vorbis, WAV, WMA, an HTTP stream, a live icecast2 mount, a dead
// address) plays through SDL's disk driver. The program must survive, stay
// silent under the sanitizer it was built with, and answer afterwards.
// TARVENA_STRESS_PRESSES sets the number of presses (200 by default),
// TARVENA_STRESS_SEED the random seed (printed, for a rerun).
#include "fixtures.h"
#include "http_server.h"
#include "icecast.h"
#include "program.h"
#include "xdnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using e2e::eventually;
using e2e::Program;
using e2e::shell;
using e2e::sleepMs;

// As xdotool names them, in the order of their ids.
const char* const kHotkeys[] = {"ctrl+alt+Left",        "ctrl+alt+Right", "ctrl+alt+Up",
                                "ctrl+alt+Down",        "ctrl+alt+Prior", "ctrl+alt+Next",
                                "ctrl+alt+Home",        "ctrl+alt+End",   "ctrl+alt+Insert",
                                "ctrl+alt+s",           "ctrl+alt+a",     "ctrl+alt+shift+Left",
                                "ctrl+alt+shift+Right", "ctrl+alt+f"};

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

int visibleWindows(qint64 pid) {
    const std::string out =
        shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | wc -l");
    return std::atoi(out.c_str());
}

// Any report a sanitizer wrote (their log_path files), "" when none.
std::string sanitizerReports(const fs::path& dir) {
    std::string all;
    for (const auto& f : fs::directory_iterator(dir))
        if (f.path().filename().string().rfind("sanitizer.", 0) == 0)
            all += testsupport::readFile(f.path());
    return all;
}

TEST(Stress, RandomHotkeysDropsAndClearsDuringPlaybackOfAMixedPlaylist) {
    const int presses = envInt("TARVENA_STRESS_PRESSES", 200);
    const unsigned seed =
        static_cast<unsigned>(envInt("TARVENA_STRESS_SEED", std::random_device{}()));
    std::printf("stress: %d presses, seed %u\n", presses, seed);
    std::mt19937 random(seed);
    auto chance = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random) == 0; };

    testsupport::TempDir dir;
    const fs::path media = dir / "media";
    fs::create_directories(media);
    testsupport::makeTone(media / "a.mp3", 20, 330);
    testsupport::makeTone(media / "b.ogg", 20, 550);
    testsupport::makeTone(media / "c.wav", 5, 770);
    testsupport::makeTone(media / "d.wma", 10, 990);
    testsupport::makeTone(media / "e.mp3", 30, 440);
    const std::vector<std::string> files = {(media / "a.mp3").string(), (media / "b.ogg").string(),
                                            (media / "c.wav").string(), (media / "d.wma").string()};
    testsupport::HttpServer http(media);
    std::vector<std::string> entries = files;
    entries.push_back(http.url("e.mp3"));
    entries.push_back("http://127.0.0.1:1/dead.mp3");
    std::unique_ptr<testsupport::Icecast> radio;
    if (!testsupport::Icecast::program().empty()) {
        radio = std::make_unique<testsupport::Icecast>(dir.path());
        if (radio->running() && radio->startSource("/radio.mp3", 660, 44100) > 0)
            entries.push_back(radio->url("/radio.mp3"));
    }
    {
        std::ofstream list(dir / "tarvena.list", std::ios::binary);
        for (const std::string& e : entries)
            list << e << "\n";
    }

    // Sanitizer reports go to files the test reads; the first one ends the program.
    const std::string logTo = ":log_path=" + (dir / "sanitizer").string();
    QStringList env{"SDL_DISKAUDIOFILE=" + QString::fromStdString((dir / "out.raw").string())};
    for (const char* name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        const char* old = std::getenv(name);
        env << QString::fromStdString(std::string(name) + "=" + (old ? old : "") + logTo);
    }
    Program p(dir.path(), "disk", env);
    ASSERT_TRUE(p.waitMapped(60000)) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }, 20000));
    const QRect tray = p.trayGeometry(20000);
    const int windowsWhenShown = visibleWindows(p.pid()); // no tray menu open
    shell("xdotool key ctrl+alt+Home");                   // start playing the first entry

    int pressed = 0, drops = 0, dropsTaken = 0, clears = 0;
    while (pressed < presses) {
        // At least one drop in every run, whatever the seed.
        if (chance(25) || (drops == 0 && pressed >= presses / 2)) {
            std::vector<std::string> some;
            for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i)
                some.push_back(files[random() % files.size()]);
            if (chance(4)) some = {media.string()}; // a folder, walked for its files
            ++drops;
            dropsTaken += e2e::dropFiles(p.window(), some);
        } else if (chance(40) && !tray.isEmpty()) {
            // "Delete all playlist items", the second entry of the tray menu.
            const int before = visibleWindows(p.pid());
            shell("xdotool mousemove " + std::to_string(tray.center().x()) + " " +
                  std::to_string(tray.center().y()) + " click 3");
            if (eventually([&] { return visibleWindows(p.pid()) > before; }, 5000)) {
                shell("xdotool key Down Down Return");
                ++clears;
            } else {
                shell("xdotool key Escape");
            }
        } else {
            std::string keys;
            for (int i = 0, n = 1 + static_cast<int>(random() % 6); i < n && pressed < presses;
                 ++i, ++pressed)
                keys += std::string(" ") + kHotkeys[random() % std::size(kHotkeys)];
            shell("xdotool key --delay 25" + keys);
        }
        sleepMs(static_cast<int>(random() % 250));
        ASSERT_TRUE(p.running()) << "the program ended after " << pressed << " presses:\n"
                                 << p.stderrText() << sanitizerReports(dir.path());
    }
    std::printf("stress: %d presses, %d drops (%d taken), %d clears\n", pressed, drops, dropsTaken,
                clears);

    // A tray menu that opened after the loop gave up on it (the program was
    // busy opening a stream) holds the keyboard, as it would for a user:
    // close it before the hotkeys are tried.
    EXPECT_TRUE(eventually(
        [&] {
            if (visibleWindows(p.pid()) <= windowsWhenShown - (p.isMapped() ? 0 : 1)) return true;
            shell("xdotool key Escape");
            return false;
        },
        30000))
        << "a menu stayed open";

    // Presses still queued in the program (it may have been opening a stream)
    // would change the window after its state is read below.
    ASSERT_TRUE(e2e::caughtUp(p.window())) << "the window does not answer";
    // A show that ran last reaches the screen once the window manager maps it.
    bool shown = p.isMapped();
    for (int stableFor = 0; stableFor < 500; stableFor += 50) {
        sleepMs(50);
        if (p.isMapped() != shown) {
            shown = !shown;
            stableFor = 0;
        }
    }

    // It still answers: Ctrl+Alt+S hides and shows the window, and the end of
    // the session saves and ends it with status 0.
    shell("xdotool key ctrl+alt+s");
    EXPECT_TRUE(eventually([&] { return p.isMapped() != shown; }, 20000))
        << "mapped: " << shown << "\n"
        << shell("xprop -id " + std::to_string(p.window()) + " WM_STATE _NET_WM_STATE") << "\n"
        << "visible windows: " << visibleWindows(p.pid());
    shell("xdotool key ctrl+alt+s");
    EXPECT_TRUE(eventually([&] { return p.isMapped() == shown; }, 20000));
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(30000), 0) << p.stderrText();
    EXPECT_EQ(sanitizerReports(dir.path()), "");
    EXPECT_GT(drops, 0);

    // Something played along the way.
    std::ifstream raw(dir / "out.raw", std::ios::binary);
    std::vector<std::int16_t> block(1 << 16);
    bool loud = false;
    while (!loud && raw.read(reinterpret_cast<char*>(block.data()), block.size() * 2))
        loud = std::any_of(block.begin(), block.end(), [](int v) { return std::abs(v) > 2000; });
    EXPECT_TRUE(loud) << "nothing was heard";
    std::printf("stress: %.1f s of sound written; error reports: %zu bytes\n",
                static_cast<double>(fs::file_size(dir / "out.raw")) / 4 / 44100,
                p.errorLog().size());
}

} // namespace
