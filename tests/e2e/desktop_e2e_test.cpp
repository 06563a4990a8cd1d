// The program on a desktop as a user meets it: started a second time,
// minimised, on a desktop without a tray, started from a folder that cannot
// hold its list, ended; each on the real window under Xvfb and openbox.
#include "fixtures.h"
#include "program.h"
#include "xdnd.h"

#include <QString>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fstream>

namespace {

using e2e::eventually;
using e2e::Program;
using e2e::shell;
using e2e::sleepMs;

std::string point(QPoint p) {
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

int visibleWindows(qint64 pid, const std::string& display = {}) {
    const std::string out =
        shell((display.empty() ? "" : "DISPLAY=" + display + " ") +
              "xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | wc -l");
    return std::stoi(out.empty() ? "0" : out);
}

// The program's main window on `display` (found by its caption), or 0.
unsigned long mainWindowOn(const e2e::BareDisplay& display, qint64 pid) {
    return std::strtoul(display
                            .run("xdotool search --all --pid " + std::to_string(pid) +
                                 " --name '^tarvena 1.40 - by Dovrel$' 2>/dev/null")
                            .c_str(),
                        nullptr, 10);
}

// The brightest channel value in the window's image: 0 for a window that
// was mapped but never drawn (all black).
int brightest(unsigned long window) {
    const std::string out = shell("import -window " + std::to_string(window) +
                                  " -format '%[fx:int(255*maxima)]' info: 2>/dev/null");
    return out.empty() ? -1 : std::atoi(out.c_str());
}

bool above(unsigned long window) {
    return shell("xprop -id " + std::to_string(window) + " _NET_WM_STATE")
               .find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

class Desktop : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(Desktop, ASecondCopyShowsTheHiddenWindowOfTheFirstAndEndsQuietly) {
    e2e::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    std::filesystem::create_directories(dir / "first");
    std::filesystem::create_directories(dir / "second");
    Program first(dir / "first", "dummy", {bus.environment()});
    ASSERT_TRUE(first.waitMapped()) << first.stderrText();
    ASSERT_TRUE(eventually([&] { return first.window() != 0; }));
    // Its MPRIS name is taken once the window is up.
    ASSERT_TRUE(
        eventually([&] { return bus.run("playerctl -l").find("tarvena") != std::string::npos; }));
    shell("xdotool key ctrl+alt+s"); // hidden, as closing the window does
    ASSERT_TRUE(eventually([&] { return !first.isMapped(); }));

    Program second(dir / "second", "dummy", {bus.environment()});
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(second.errorLog(), "");
    EXPECT_EQ(second.stderrText().find("Cannot assign"), std::string::npos) << second.stderrText();
    EXPECT_TRUE(eventually([&] { return first.isMapped(); }));
    EXPECT_TRUE(first.running());
    EXPECT_EQ(first.errorLog(), "");
}

TEST_F(Desktop, MinimiseHidesToTheTrayAndTheWindowComesBackDrawnAndOnTop) {
    e2e::writeUtf8List(dir / "tarvena.list", 4);
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty());
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    const unsigned long w = p.window();
    ASSERT_TRUE(eventually([&] { return brightest(w) > 0; })) << "never drawn";
    for (int round = 0; round < 3; ++round) {
        shell("xdotool windowminimize " + std::to_string(w));
        // Off the screen, and it stays off (no undrawn window mapped again).
        EXPECT_TRUE(e2e::settles([&] { return !p.isMapped(); }, 5000)) << "round " << round;
        sleepMs(500);
        EXPECT_FALSE(p.isMapped()) << "round " << round;
        shell("xdotool mousemove " + point(tray.center()) + " click 1");
        EXPECT_TRUE(eventually([&] { return p.isMapped(); }, 5000)) << "round " << round;
        EXPECT_TRUE(eventually([&] { return brightest(w) > 0 && above(w); }, 5000))
            << "round " << round << ": " << brightest(w);
        sleepMs(600); // no double click across rounds
    }
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Desktop, WithoutATrayTheWindowOffersTheMenuAndItsCloseButtonSavesAndEnds) {
    e2e::BareDisplay display;
    ASSERT_TRUE(display.ok());
    const QStringList env{QString::fromStdString("DISPLAY=" + display.name())};
    e2e::writeUtf8List(dir / "tarvena.list", 2);
    {
        Program p(dir.path(), "dummy", env);
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        unsigned long w = 0;
        ASSERT_TRUE(eventually([&] { return (w = mainWindowOn(display, p.pid())) != 0; }));
        const std::string note = "tarvena: no system tray";
        p.waitForStderr(note); // said once the window is up
        const std::string err = p.stderrText();
        ASSERT_NE(err.find(note), std::string::npos) << err;
        EXPECT_EQ(err.find(note, err.find(note) + 1), std::string::npos) << "said once";

        // A right-click in the window opens the menu; Up Up picks "Close", the
        // entry before the last ("ReplayGain").
        const int before = visibleWindows(p.pid(), display.name());
        display.run("xdotool mousemove --window " + std::to_string(w) + " 60 20 click 3");
        ASSERT_TRUE(eventually([&] { return visibleWindows(p.pid(), display.name()) > before; }))
            << "no menu";
        display.run("xdotool key Escape");
        EXPECT_TRUE(eventually([&] { return visibleWindows(p.pid(), display.name()) == before; }));
        // The Menu key opens it too. The window takes the keyboard focus
        // itself first (an activation alone, just after the popup, sometimes
        // left it elsewhere), and the key is pressed again, as a user would,
        // if no menu came.
        bool menuShown = false;
        for (int tries = 0; tries < 3 && !menuShown; ++tries) {
            display.run("xdotool windowactivate --sync " + std::to_string(w) +
                        " windowfocus --sync " + std::to_string(w) + " key Menu");
            menuShown =
                eventually([&] { return visibleWindows(p.pid(), display.name()) > before; }, 2000);
        }
        ASSERT_TRUE(menuShown) << "no menu from the Menu key";
        display.run("xdotool key Up Up Return");
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(p.errorLog(), "");
    }
    // Saved by "Close": the list is rewritten as UTF-16.
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list").substr(0, 2), "\xFF\xFE");

    e2e::writeUtf8List(dir / "tarvena.list", 2);
    Program p(dir.path(), "dummy", env);
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    unsigned long w = 0;
    ASSERT_TRUE(eventually([&] { return (w = mainWindowOn(display, p.pid())) != 0; }));
    // The title bar's close button; asked again while the window manager may
    // not have taken the window in yet.
    int status = -1;
    for (int tries = 0; tries < 5 && status == -1; ++tries) {
        e2e::requestClose(w, display.name());
        status = p.waitExit(1500);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list").substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Desktop, AWorkingFolderThatCannotHoldTheListKeepsItInTheDataFolder) {
    const std::filesystem::path data = dir / "data";
    const std::filesystem::path list = data / "tarvena" / "tarvena.list";
    testsupport::makeTone(dir / "tone.wav", 1, 440, "-c:a pcm_s16le");
    const QStringList env{QString::fromStdString("XDG_DATA_HOME=" + data.string())};
    {
        Program p(dir.path(), "dummy", env, {}, "/proc");
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
        ASSERT_TRUE(e2e::dropFiles(p.window(), {(dir / "tone.wav").string()}));
        sleepMs(300);
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(p.errorLog(), "");
    }
    const std::string saved = e2e::readFile(list);
    ASSERT_NE(saved.find(std::string("t\0o\0n\0e\0.\0w\0a\0v\0", 16)), std::string::npos) << saved;
    EXPECT_FALSE(std::filesystem::exists("/proc/tarvena.list"));
    {
        // Loaded from there and saved back whole.
        Program p(dir.path(), "dummy", env, {}, "/proc");
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(e2e::readFile(list), saved);
    }
    // Nowhere to save at all: "Close" names the full path it tried.
    Program p(dir.path(), "dummy", {"XDG_DATA_HOME=/proc/self/fdinfo"}, {}, "/proc");
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty());
    shell("xdotool mousemove " + point(tray.center()) + " click 3");
    sleepMs(400);
    shell("xdotool key Up Up Return");
    EXPECT_TRUE(eventually([&] {
        return p.errorLog().rfind("Cannot create file \"/proc/self/fdinfo/tarvena/tarvena.list\". ",
                                  0) == 0;
    })) << p.errorLog();
    EXPECT_TRUE(p.running());
}

// The monotonic clock, as the program's probe stamps it.
long long nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

TEST_F(Desktop, TheProgramEndsPromptlyAfterItsSaveAndStartsNoBusOfItsOwn) {
    // No session bus anywhere in reach: nothing may start one (D-Bus's
    // autolaunch would leave a dbus-daemon behind and note it under $HOME).
    testsupport::makeTone(dir / "tone.wav", 30, 440, "-c:a pcm_s16le");
    std::ofstream(dir / "tarvena.list") << (dir / "tone.wav").string() << "\n";
    std::filesystem::create_directories(dir / "home");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    const auto daemons = [] { return shell("pgrep -c -f '[d]bus-launch --autolaunch'"); };
    const std::string daemonsBefore = daemons();
    Program p(dir.path(), "dummy",
              {"-DBUS_SESSION_BUS_ADDRESS",
               QString::fromStdString("HOME=" + (dir / "home").string()),
               QString::fromStdString("XDG_RUNTIME_DIR=" + (dir / "run").string())});
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }));
    shell("xdotool mousemove --window " + std::to_string(p.window()) + " 40 8 click --repeat 2 1");
    sleepMs(1500); // playing: the engine's threads run
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    ASSERT_TRUE(p.waitForStderr("tarvena-probe saved "));
    const std::string err = p.stderrText();
    const long long saved = std::atoll(err.c_str() + err.find("tarvena-probe saved ") + 20);
    EXPECT_EQ(p.waitExit(), 0);
    const long long ended = nowNs();
    EXPECT_LT(ended - saved, 500'000'000LL)
        << "ended " << (ended - saved) / 1e6 << " ms after the save";
    EXPECT_FALSE(std::filesystem::exists(dir / "home" / ".dbus"));
    EXPECT_EQ(daemons(), daemonsBefore);
}

} // namespace
