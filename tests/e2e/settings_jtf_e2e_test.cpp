// The settings file and jump-to-file mode on the real program: the window as a
// user moves, sizes and restarts it, settings files that fail, and the search
// driven by the hotkey and typed keys, heard through SDL's disk driver.
#include "audio.h"
#include "fixtures.h"
#include "program.h"
#include "xdnd.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <sstream>
#include <thread>

namespace {

using e2e::eventually;
using e2e::Program;
using e2e::shell;
using e2e::sleepMs;

// The program's window the window manager manages, whatever its caption.
unsigned long managedWindow(qint64 pid) {
    const std::string managed = shell("xprop -root _NET_CLIENT_LIST") + ",";
    std::istringstream ids(shell("xdotool search --pid " + std::to_string(pid) + " 2>/dev/null"));
    for (std::string id; ids >> id;) {
        std::ostringstream hex;
        hex << "0x" << std::hex << std::stoul(id);
        if (managed.find(hex.str() + ",") != std::string::npos) return std::stoul(id);
    }
    return 0;
}

std::string windowName(unsigned long w) {
    return shell("xdotool getwindowname " + std::to_string(w) + " 2>/dev/null");
}

// "Position: X,Y (screen: 0)" and "Geometry: WxH" of the client window.
std::string geometry(unsigned long w) {
    return shell("xdotool getwindowgeometry " + std::to_string(w) + " | grep -v '^Window'");
}

int visibleWindows(qint64 pid) {
    const std::string out =
        shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | wc -l");
    return std::stoi(out.empty() ? "0" : out);
}

// Opens the tray icon's menu with a right click, then presses `keys` in it.
void trayMenu(Program& p, const std::string& keys) {
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty()) << p.stderrText();
    const int before = visibleWindows(p.pid());
    shell("xdotool mousemove " + std::to_string(tray.center().x()) + " " +
          std::to_string(tray.center().y()) + " click 3");
    ASSERT_TRUE(eventually([&] { return visibleWindows(p.pid()) > before; }, 5000));
    sleepMs(150);
    shell("xdotool key --delay 60 " + keys);
}

// Menu: Add, Delete, Center, Show/Hide, Options -> Font -> (Arial, MS Sans Serif, Tahoma) ...
// Close, ReplayGain ->.
const std::string kCloseKeys = "Up Up Return";
const std::string kTahomaKeys = "Down Down Down Down Down Right Right Down Down Return";

std::string iniValue(const std::string& ini, const std::string& key) {
    std::istringstream lines(ini);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<missing>";
}

class SettingsE2e : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(SettingsE2e, AMovedResizedWindowWithTahomaComesBackAsLeftAfterARestart) {
    e2e::writeUtf8List(dir / "tarvena.list", 3);
    std::string before;
    QRect outerBefore;
    QMargins frame;
    {
        Program p(dir.path());
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
        const std::string id = std::to_string(p.window());
        sleepMs(500); // the program's own settling after the first show is over
        const std::string initial = geometry(p.window());
        const auto position = [](const std::string& g) { return g.substr(0, g.find('\n')); };
        shell("xdotool windowsize " + id + " 420 180");
        shell("xdotool windowmove " + id + " 150 210");
        ASSERT_TRUE(eventually([&] {
            const std::string g = geometry(p.window());
            return g.find("Geometry: 420x180") != std::string::npos &&
                   position(g) != position(initial);
        })) << geometry(p.window());
        sleepMs(300); // the user's move settles (snapping, window manager)
        before = geometry(p.window());
        outerBefore = e2e::outerRect(p.window());
        frame = e2e::frameExtents(p.window());
        trayMenu(p, kTahomaKeys);
        sleepMs(300);
        trayMenu(p, kCloseKeys);
        ASSERT_EQ(p.waitExit(), 0);
        EXPECT_EQ(p.errorLog(), "");
    }
    const std::string first = e2e::readFile(dir / "tarvena.ini");
    EXPECT_EQ(iniValue(first, "font"), "Tahoma") << first;
    // The outer rectangle: the 420 x 180 client with its frame.
    EXPECT_EQ(iniValue(first, "width"), std::to_string(420 + frame.left() + frame.right()))
        << first;
    EXPECT_EQ(iniValue(first, "height"), std::to_string(180 + frame.top() + frame.bottom()))
        << first;
    EXPECT_EQ(iniValue(first, "left"), std::to_string(outerBefore.left())) << first;
    EXPECT_EQ(iniValue(first, "top"), std::to_string(outerBefore.top())) << first;

    Program again(dir.path());
    ASSERT_TRUE(again.waitMapped()) << again.stderrText();
    ASSERT_TRUE(eventually([&] { return again.window() != 0; }));
    EXPECT_TRUE(eventually([&] { return geometry(again.window()) == before; }))
        << geometry(again.window()) << "\nleft as\n"
        << before;
    EXPECT_EQ(e2e::outerRect(again.window()), outerBefore);
    trayMenu(again, kCloseKeys);
    ASSERT_EQ(again.waitExit(), 0);
    // Nothing drifted: the second close writes what the first one wrote.
    EXPECT_EQ(e2e::readFile(dir / "tarvena.ini"), first);
}

TEST_F(SettingsE2e, AStoredPositionIsTheOuterRectangleAndWithoutAFrameOuterIsClient) {
    testsupport::writeFile(dir / "tarvena.ini",
                           "[position]\nleft=100\ntop=120\nwidth=400\nheight=150\n");
    {
        Program p(dir.path());
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
        EXPECT_TRUE(eventually([&] {
            return e2e::outerRect(p.window()) == QRect(100, 120, 400, 150);
        })) << geometry(p.window());
    }

    // An X server without a window manager: no frame, the client is the outer size.
    int n = 150;
    // Appended, not "literal" + string: GCC 12 takes that for an overlapping copy (-Wrestrict).
    auto lockFile = [](int display) {
        std::string path = "/tmp/.X";
        path += std::to_string(display);
        path += "-lock";
        return path;
    };
    while (std::filesystem::exists(lockFile(n)))
        ++n;
    std::string display = ":";
    display += std::to_string(n);
    QProcess server;
    server.start("Xvfb", {QString::fromStdString(display), "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp"});
    ASSERT_TRUE(server.waitForStarted());
    ASSERT_TRUE(eventually([&] {
        return shell("xdpyinfo -display " + display + " >/dev/null 2>&1 && echo up") == "up";
    }));
    std::filesystem::remove(dir / "tarvena.ini");
    {
        Program p(dir.path(), "dummy", {QString::fromStdString("DISPLAY=" + display)});
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        unsigned long w = 0;
        ASSERT_TRUE(eventually([&] {
            const std::string id =
                shell("DISPLAY=" + display + " xdotool search --all --pid " +
                      std::to_string(p.pid()) + " --name '^tarvena 1.40 - by Dovrel$' 2>/dev/null");
            return (w = std::strtoul(id.c_str(), nullptr, 10)) != 0;
        }));
        EXPECT_TRUE(e2e::frameExtents(w, display).isNull());
        EXPECT_EQ(e2e::outerRect(w, display), QRect(512 - 163, 384, 326, 129));
    }
    server.terminate();
    server.waitForFinished(3000);
}

TEST_F(SettingsE2e, ABadColourIsReportedAndStopsStartUpButTheWindowOpens) {
    e2e::writeUtf8List(dir / "tarvena.list", 3);
    testsupport::writeFile(dir / "tarvena.ini", "[position]\nwidth=400\nheight=150\n"
                                                "[colors]\nmainlistBackcolorOdd=102030\n"
                                                "mainlistBackcolorEven=1E1EZZ\n");
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    EXPECT_EQ(p.errorLog(), "'$ZZ' is not a valid integer value.\n");
    unsigned long w = 0;
    ASSERT_TRUE(eventually([&] { return (w = managedWindow(p.pid())) != 0; }));
    // The geometry before the bad key is applied (the outer size), and the
    // caption, which no step can fail to set, is there.
    EXPECT_TRUE(eventually([&] { return e2e::outerRect(w).size() == QSize(400, 150); }))
        << geometry(w);
    EXPECT_EQ(windowName(w), "tarvena 1.40 - by Dovrel");
    // The hotkeys were never registered: Ctrl+Alt+F leaves the caption alone.
    shell("xdotool key ctrl+alt+f");
    sleepMs(300);
    EXPECT_NE(windowName(w), "tarvena 1.40 JumpToFile mode");
    ::kill(static_cast<pid_t>(p.pid()), SIGKILL);
}

TEST_F(SettingsE2e, ASettingsFileThatCannotBeWrittenFailsTheCloseAndTheWindowStays) {
    // A folder in the file's place: opening it for writing fails, even for root.
    std::filesystem::create_directory(dir / "tarvena.ini");
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    trayMenu(p, kCloseKeys);
    const std::string expected = "Unable to write to " + (dir / "tarvena.ini").string() + ".\n";
    EXPECT_TRUE(eventually([&] { return p.errorLog() == expected; })) << p.errorLog();
    sleepMs(500);
    EXPECT_EQ(p.waitExit(300), -1); // still running
    EXPECT_TRUE(p.isMapped());
    EXPECT_TRUE(std::filesystem::exists(dir / "tarvena.list")); // saved before the settings
    ::kill(static_cast<pid_t>(p.pid()), SIGKILL);
}

TEST_F(SettingsE2e, TheEndOfTheSessionAlsoSavesTheSettings) {
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    // Resized again at every look: the program's own settling after the first
    // show (a frame the window manager told late) may come after the first one.
    ASSERT_TRUE(eventually([&] {
        shell("xdotool windowsize " + std::to_string(p.window()) + " 360 150");
        return geometry(p.window()).find("Geometry: 360x150") != std::string::npos;
    }));
    // The program may not have read the resize yet (a slow build): the end of
    // the session would save the size it knew before.
    ASSERT_TRUE(e2e::caughtUp(p.window())) << "the window does not answer";
    const QSize outer = e2e::outerRect(p.window()).size();
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    ASSERT_EQ(p.waitExit(), 0);
    const std::string ini = e2e::readFile(dir / "tarvena.ini");
    EXPECT_EQ(ini.substr(0, ini.find('\n')), "[position]") << ini;
    EXPECT_EQ(iniValue(ini, "width"), std::to_string(outer.width())) << ini;
    EXPECT_EQ(iniValue(ini, "height"), std::to_string(outer.height())) << ini;
    EXPECT_EQ(iniValue(ini, "mainlistFont"), "969696") << ini;
}

// Ended the moment its window maps, before the window manager has settled the
// frame: the stored position is still where the window was put.
TEST_F(SettingsE2e, AnEndRightAfterStartUpStoresTheWindowWhereItIs) {
    for (int round = 0; round < 3; ++round) {
        testsupport::writeFile(dir / "tarvena.ini", "[position]\nleft=100\ntop=120\n");
        Program p(dir.path());
        ASSERT_TRUE(p.waitExposed()) << p.stderrText();
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        ASSERT_EQ(p.waitExit(), 0);
        const std::string ini = e2e::readFile(dir / "tarvena.ini");
        EXPECT_EQ(iniValue(ini, "left"), "100") << "round " << round << ":\n" << ini;
        EXPECT_EQ(iniValue(ini, "top"), "120") << "round " << round << ":\n" << ini;
    }
}

// --- jump-to-file -----------------------------------------------------------

// The dominant frequency of the last 0.2 s the disk driver wrote, from the
// left channel's rising zero crossings (0 when silent).
double playingHz(const std::filesystem::path& raw) {
    const std::vector<std::int16_t> s = testsupport::readS16(raw);
    const size_t frames = 8820;
    if (s.size() < frames * 2) return 0;
    int crossings = 0, loud = 0;
    for (size_t i = s.size() - frames * 2 + 2; i < s.size(); i += 2) {
        if (s[i - 2] < 0 && s[i] >= 0) ++crossings;
        loud += std::abs(s[i]) > 3000;
    }
    return loud > 1000 ? crossings / 0.2 : 0;
}

class JumpToFileE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // Rock: 440, 880 Hz; Jazz: 660, 1100 Hz.
        const std::pair<const char*, int> tones[] = {
            {"Music/Rock/one.wav", 440},
            {"Music/Jazz/two.wav", 660},
            {"Music/Rock/three.wav", 880},
            {"Music/Jazz/four.wav", 1100},
        };
        std::filesystem::create_directories(dir / "Music/Rock");
        std::filesystem::create_directories(dir / "Music/Jazz");
        std::string list;
        for (const auto& [name, hz] : tones) {
            testsupport::makeTone(dir / name, 20, hz);
            list += (dir / name).string() + "\n";
        }
        testsupport::writeFile(dir / "tarvena.list", list);
        testsupport::useDiskAudio(dir / "out.raw");
    }
    void TearDown() override { unsetenv("SDL_DISKAUDIOFILE"); }
    bool hears(int hz) {
        return eventually([&] { return std::abs(playingHz(dir / "out.raw") - hz) < 40; }, 6000);
    }
    testsupport::TempDir dir;
};

TEST_F(JumpToFileE2e, TheHotkeyTypedTextEnterAndArrowsPlayTheMatchesAndTheQueryStays) {
    Program p(dir.path(), "disk");
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    const unsigned long w = p.window();

    shell("xdotool key ctrl+alt+f");
    ASSERT_TRUE(eventually([&] { return windowName(w) == "tarvena 1.40 JumpToFile mode"; }))
        << windowName(w);
    sleepMs(200);
    // Typed in upper case: the box takes it in lower case and finds "Jazz".
    shell("xdotool type --delay 60 JAZZ");
    sleepMs(300);
    shell("xdotool key Return"); // the first result, without any arrow key
    EXPECT_TRUE(hears(660)) << playingHz(dir / "out.raw");
    EXPECT_EQ(windowName(w), "tarvena 1.40 JumpToFile mode"); // playing keeps the mode

    // Down selects the first row and moves to the list; Down there, then Enter.
    shell("xdotool key --delay 100 Down Down Return");
    EXPECT_TRUE(hears(1100)) << playingHz(dir / "out.raw");
    shell("xdotool key --delay 100 Up Return");
    EXPECT_TRUE(hears(660)) << playingHz(dir / "out.raw");

    shell("xdotool key ctrl+alt+f");
    EXPECT_TRUE(eventually([&] { return windowName(w) == "tarvena 1.40 - by Dovrel"; }))
        << windowName(w);
    // Back in the playlist view: play the first entry there by Enter on it.
    shell("xdotool key Home Return");
    EXPECT_TRUE(hears(440)) << playingHz(dir / "out.raw");

    // Entered again, the query "jazz" is still there: Enter plays its first result.
    shell("xdotool key ctrl+alt+f");
    ASSERT_TRUE(eventually([&] { return windowName(w) == "tarvena 1.40 JumpToFile mode"; }));
    sleepMs(200);
    shell("xdotool key Return");
    EXPECT_TRUE(hears(660)) << playingHz(dir / "out.raw");
    EXPECT_EQ(p.errorLog(), "");
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
}

} // namespace
