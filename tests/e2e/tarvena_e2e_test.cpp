// The real program, started as a user starts it, on Xvfb with openbox and trayer.
#include "fixtures.h"
#include "program.h"

#include <QCoreApplication>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using e2e::eventually;
using e2e::Program;
using e2e::sleepMs;

// These steps are quick: they get a shorter wait than the shared default.
constexpr int kWaitMs = 5000;
using e2e::shell;

// The entries the UTF-8 fixture list holds, as the program writes them back.
std::string utf16List(int count) {
    QString text;
    for (int i = 0; i < count; ++i)
        text += QStringLiteral("/music/pista %1 \u00F1.mp3\r\n").arg(i);
    return std::string("\xFF\xFE", 2) +
           std::string(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

std::string point(QPoint p) {
    return std::to_string(p.x()) + " " + std::to_string(p.y());
}

int visibleWindows(qint64 pid) {
    const std::string out =
        shell("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null | wc -l");
    return std::stoi(out.empty() ? "0" : out);
}

class Tarvena : public ::testing::Test {
protected:
    testsupport::TempDir dir;
};

TEST_F(Tarvena, OpensTopmostOutOfTheTaskbarAndClosesThroughTheTrayMenu) {
    e2e::writeUtf8List(dir / "tarvena.list", 12);
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }, kWaitMs));
    const unsigned long w = p.window();
    const std::string id = std::to_string(w);
    EXPECT_TRUE(eventually(
        [&] {
            const std::string s = shell("xprop -id " + id + " _NET_WM_STATE");
            return s.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
                   s.find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
        },
        kWaitMs))
        << shell("xprop -id " + id + " _NET_WM_STATE");
    EXPECT_NE(shell("xprop -id " + id + " WM_NAME").find("\"tarvena 1.40 - by Dovrel\""),
              std::string::npos);
    // Title bar with the close button only: the Motif functions allow moving,
    // sizing and closing, neither minimising nor maximising.
    const std::string motif = shell("xprop -id " + id + " _MOTIF_WM_HINTS");
    const auto comma = motif.find(", ");
    ASSERT_NE(comma, std::string::npos) << motif;
    const unsigned long functions = std::stoul(motif.substr(comma + 2), nullptr, 16);
    EXPECT_EQ(functions & 0x3e, 0x26u) << motif; // resize 2, move 4, close 0x20
    // The designed 326 x 129 is the outer size, the window manager's frame included.
    EXPECT_FALSE(e2e::frameExtents(w).isNull());
    EXPECT_TRUE(eventually([&] { return e2e::outerRect(w).size() == QSize(326, 129); }, kWaitMs))
        << shell("xwininfo -id " + id) << shell("xprop -id " + id + " _NET_FRAME_EXTENTS");

    // The tray icon's menu opens on a right click; Up Up picks "Close", the entry
    // before the last ("ReplayGain").
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty()) << p.stderrText();
    const int before = visibleWindows(p.pid());
    shell("xdotool mousemove " + point(tray.center()) + " click 3");
    EXPECT_TRUE(eventually([&] { return visibleWindows(p.pid()) > before; }, kWaitMs));
    shell("xdotool key Up Up Return");
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list"), utf16List(12)); // saved as UTF-16
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Tarvena, ShowHideTwiceFromTheTrayReturnsTheWindowWhereItWas) {
    Program p(dir.path());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty());
    ASSERT_TRUE(eventually([&] { return p.window() != 0; }, kWaitMs));
    const std::string id = std::to_string(p.window());
    const std::string where = shell("xdotool getwindowgeometry " + id + " | grep Position");
    for (int round = 0; round < 2; ++round) {
        // Menu: Add, Delete, Center, Show/Hide.
        shell("xdotool mousemove " + point(tray.center()) + " click 3");
        sleepMs(300);
        shell("xdotool key Down Down Down Down Return");
        EXPECT_TRUE(eventually([&] { return !p.isMapped(); }, kWaitMs)) << "round " << round;
        shell("xdotool mousemove " + point(tray.center()) + " click 1"); // a click shows it
        EXPECT_TRUE(eventually([&] { return p.isMapped(); }, kWaitMs)) << "round " << round;
        EXPECT_TRUE(eventually(
            [&] { return shell("xdotool getwindowgeometry " + id + " | grep Position") == where; },
            kWaitMs))
            << shell("xdotool getwindowgeometry " + id) << " vs " << where;
        EXPECT_NE(shell("xprop -id " + id + " _NET_WM_STATE").find("SKIP_TASKBAR"),
                  std::string::npos);
        sleepMs(600); // no double click across rounds
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "tarvena.list")); // nothing saved by hiding
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(Tarvena, TheEndOfTheSessionSavesThePlaylistAndExitsZero) {
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        e2e::writeUtf8List(dir / "tarvena.list", 3);
        Program p(dir.path());
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ::kill(static_cast<pid_t>(p.pid()), sig);
        EXPECT_EQ(p.waitExit(), 0) << "signal " << sig;
        EXPECT_EQ(e2e::readFile(dir / "tarvena.list"), utf16List(3)) << "signal " << sig;
    }
}

TEST_F(Tarvena, NoOutputDeviceShowsTheMessageAndEndsWithStatusZero) {
    e2e::writeUtf8List(dir / "tarvena.list", 2);
    Program p(dir.path(), "nonexistent");
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "Cannot Initialize device.\n");
    EXPECT_NE(p.stderrText().find("Cannot Initialize device."), std::string::npos);
    // Nothing is saved: the list keeps its UTF-8 form.
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list").substr(0, 6), "/music");
}

} // namespace
