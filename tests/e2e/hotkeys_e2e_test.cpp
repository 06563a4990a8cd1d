// The system-wide hotkeys of the real program: pressed with xdotool while
// another window has the focus and the main window is hidden, observed on the
// sound written through SDL's disk driver and on the X server's key grabs.
#include "audio.h"
#include "fixtures.h"
#include "program.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

namespace {

using e2e::DiskSound;
using e2e::eventually;
using e2e::Program;
using e2e::settles;
using e2e::shell;
using e2e::sleepMs;
using e2e::XClient;

constexpr const char* kHotkeyMessage =
    "Cannot assign one or more needed hotkeys.\r\nClosing down.\n";
// Entry i of the playlist is a steady tone of kTones[i] Hz, long enough that no
// entry ends by itself while a test steps through the keys.
const std::vector<double> kTones{330, 550, 770, 990};
constexpr double kTrackSeconds = 30;

void press(const std::string& keys) {
    shell("xdotool key " + keys);
}

// A window of another program (xev) that takes the keyboard focus and logs
// every key that reaches it.
class OtherWindow {
public:
    OtherWindow() {
        xev_.start("stdbuf", {"-oL", "xev", "-name", "tarvena-e2e-other", "-event", "keyboard"});
        xev_.waitForStarted();
    }
    ~OtherWindow() {
        xev_.kill();
        xev_.waitForFinished(3000);
    }
    bool focus() {
        std::string id;
        if (!eventually([&] {
                id = shell("xdotool search --name '^tarvena-e2e-other$' 2>/dev/null | head -1");
                return !id.empty();
            }))
            return false;
        return eventually([&] {
            shell("xdotool windowactivate --sync " + id + " 2>/dev/null");
            return shell("xdotool getwindowfocus") == id;
        });
    }
    // What xev printed so far.
    std::string keys() {
        xev_.waitForReadyRead(20);
        out_ += xev_.readAllStandardOutput().toStdString();
        return out_;
    }

private:
    QProcess xev_;
    std::string out_;
};

constexpr std::uint16_t kCtrlAlt = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
constexpr std::uint16_t kCtrlAltShift = kCtrlAlt | XCB_MOD_MASK_SHIFT;

// The fourteen combinations as the X server knows them.
struct Combination {
    std::uint16_t modifiers;
    xcb_keysym_t keysym;
    const char* name;
};
const Combination kHotkeys[] = {
    {kCtrlAlt, 0xff51, "Ctrl+Alt+Left"},
    {kCtrlAlt, 0xff53, "Ctrl+Alt+Right"},
    {kCtrlAlt, 0xff52, "Ctrl+Alt+Up"},
    {kCtrlAlt, 0xff54, "Ctrl+Alt+Down"},
    {kCtrlAlt, 0xff55, "Ctrl+Alt+Page Up"},
    {kCtrlAlt, 0xff56, "Ctrl+Alt+Page Down"},
    {kCtrlAlt, 0xff50, "Ctrl+Alt+Home"},
    {kCtrlAlt, 0xff57, "Ctrl+Alt+End"},
    {kCtrlAlt, 0xff63, "Ctrl+Alt+Insert"},
    {kCtrlAlt, 's', "Ctrl+Alt+S"},
    {kCtrlAlt, 'a', "Ctrl+Alt+A"},
    {kCtrlAltShift, 0xff51, "Ctrl+Alt+Shift+Left"},
    {kCtrlAltShift, 0xff53, "Ctrl+Alt+Shift+Right"},
    {kCtrlAlt, 'f', "Ctrl+Alt+F"},
};

class Hotkeys : public ::testing::Test {
protected:
    // The playlist file of the tones, as UTF-8 lines.
    void writeTonePlaylist() {
        std::ofstream list(dir / "tarvena.list", std::ios::binary);
        for (std::size_t i = 0; i < kTones.size(); ++i) {
            const auto file = dir / ("tone" + std::to_string(i) + ".mp3");
            testsupport::makeTone(file, kTrackSeconds, static_cast<int>(kTones[i]));
            list << file.string() << "\n";
        }
    }
    QStringList diskAudio() const {
        return {"SDL_DISKAUDIOFILE=" + QString::fromStdString(sound.file().string())};
    }
    bool plays(int entry) {
        return settles([&] { return sound.dominant(kTones) == entry; });
    }
    bool silent() {
        return settles([&] { return sound.level() < 50; });
    }
    // The level settles at `ratio` of `full`, within 2 %.
    bool levelSettlesAt(double full, double ratio) {
        return settles([&] { return std::abs(sound.level() / full - ratio) < 0.02; });
    }
    std::string heard() {
        return "level " + std::to_string(sound.level()) + ", tone " +
               std::to_string(sound.dominant(kTones));
    }

    testsupport::TempDir dir;
    DiskSound sound{dir / "out.raw"};
};

// A glide of 20 Hz a second up from 300 Hz: the pitch heard tells where in the
// entry playback is.
constexpr const char* kGlide = "0.125*sin(2*PI*(300*t+10*t*t))";

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class Seeks : public Hotkeys {
protected:
    // The position in the glide that is playing now, in seconds; -1 when
    // something else (or nothing) plays.
    double heardSeconds() const {
        const std::vector<std::int16_t> t = sound.tail();
        const double level = e2e::rms(t);
        if (level < 100) return -1;
        double bestHz = 0, best = 0;
        for (double hz = 280; hz <= 920; hz += 4) {
            const double power = e2e::tonePower(t, hz);
            if (power > best) best = power, bestHz = hz;
        }
        return best > 0.5 * level * level ? (bestHz - 300) / 20 : -1;
    }
    // Presses `keys` and waits until the position heard has moved by `jump`
    // seconds (within 1.5 s) beyond what playing on would have brought.
    bool jumps(const std::string& keys, double jump) {
        const double before = heardSeconds();
        if (before < 0) return false;
        const auto t0 = std::chrono::steady_clock::now();
        press(keys);
        return settles([&] {
            const double now = heardSeconds();
            return now >= 0 && std::abs(now - before - secondsSince(t0) - jump) < 1.5;
        });
    }
};

TEST_F(Hotkeys, SteerTheHiddenPlayerWhileAnotherWindowHasTheFocus) {
    writeTonePlaylist();
    Program p(dir.path(), "disk", diskAudio());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0 && p.isMapped(); }));
    press("ctrl+alt+s");
    ASSERT_TRUE(eventually([&] { return !p.isMapped(); })) << "Ctrl+Alt+S hides the window";
    OtherWindow other;
    ASSERT_TRUE(other.focus());
    EXPECT_TRUE(silent()) << "nothing plays before it is asked: " << heard();

    // Entry 0 is current at start-up: next plays entry 1.
    press("ctrl+alt+Next");
    EXPECT_TRUE(plays(1)) << heard();
    press("ctrl+alt+Prior");
    EXPECT_TRUE(plays(0)) << heard();
    press("ctrl+alt+Next ctrl+alt+Next");
    EXPECT_TRUE(plays(2)) << heard();

    // Ctrl+Shift+Left is no hotkey: it reaches the focused window; the
    // hotkeys never do.
    press("ctrl+shift+Left");
    EXPECT_TRUE(eventually([&] { return other.keys().find("0xff51, Left)") != std::string::npos; }))
        << other.keys();
    EXPECT_EQ(other.keys().find("Next)"), std::string::npos) << other.keys();
    EXPECT_EQ(other.keys().find("Prior)"), std::string::npos) << other.keys();
    EXPECT_EQ(sound.dominant(kTones), 2);

    // Master volume in steps of 5: the written level follows.
    const double full = sound.level();
    ASSERT_GT(full, 1000);
    press("ctrl+alt+Down ctrl+alt+Down ctrl+alt+Down ctrl+alt+Down");
    EXPECT_TRUE(levelSettlesAt(full, 0.80)) << heard() << " of " << full;
    press("ctrl+alt+Up ctrl+alt+Up");
    EXPECT_TRUE(levelSettlesAt(full, 0.90)) << heard() << " of " << full;
    press("ctrl+alt+Up ctrl+alt+Up");
    EXPECT_TRUE(levelSettlesAt(full, 1.0)) << heard() << " of " << full;

    // Pause fades out and holds; the same key resumes the same entry.
    press("ctrl+alt+Insert");
    EXPECT_TRUE(silent()) << heard();
    press("ctrl+alt+Insert");
    EXPECT_TRUE(plays(2)) << heard();
    EXPECT_TRUE(levelSettlesAt(full, 1.0)) << heard();

    // Stop releases the channel; "again" opens the current entry anew.
    press("ctrl+alt+End");
    EXPECT_TRUE(silent()) << heard();
    press("ctrl+alt+Home");
    EXPECT_TRUE(plays(2)) << heard();
    // The keypad's Home with NumLock off is the same key.
    press("ctrl+alt+End");
    EXPECT_TRUE(silent()) << heard();
    press("ctrl+alt+KP_Home");
    EXPECT_TRUE(plays(2)) << heard();
    // From near its start, 60 s forward is past the end of the 30 s entry:
    // the next one starts well before this one could have ended by itself.
    press("ctrl+alt+shift+Right");
    EXPECT_TRUE(plays(3)) << heard();

    // Ctrl+Alt+S shows the hidden window and hides it again; Ctrl+Alt+A
    // turns translucency (opacity 100/255) on and off.
    press("ctrl+alt+s");
    EXPECT_TRUE(eventually([&] { return p.isMapped(); }));
    const std::string opacity =
        "xprop -id " + std::to_string(p.window()) + " _NET_WM_WINDOW_OPACITY";
    press("ctrl+alt+a");
    EXPECT_TRUE(eventually([&] { return shell(opacity).find("1684300900") != std::string::npos; }))
        << shell(opacity);
    press("ctrl+alt+a");
    EXPECT_TRUE(eventually([&] { return shell(opacity).find("1684300900") == std::string::npos; }))
        << shell(opacity);
    press("ctrl+alt+s");
    EXPECT_TRUE(eventually([&] { return !p.isMapped(); }));

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Seeks, StepThroughTheEntryABackwardSeekBelowItsStartGoesToTheStart) {
    testsupport::makeSignal(dir / "glide.mp3", kTrackSeconds, kGlide);
    testsupport::makeTone(dir / "after.mp3", kTrackSeconds, static_cast<int>(kTones[3]));
    std::ofstream(dir / "tarvena.list") << (dir / "glide.mp3").string() << "\n"
                                        << (dir / "after.mp3").string() << "\n";
    Program p(dir.path(), "disk", diskAudio());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();

    press("ctrl+alt+Home"); // the current entry, 0, from its start
    ASSERT_TRUE(settles([&] { return heardSeconds() >= 0 && heardSeconds() < 4; }))
        << heardSeconds();
    EXPECT_TRUE(jumps("ctrl+alt+Right", 5)) << heardSeconds();
    EXPECT_TRUE(jumps("ctrl+alt+Right", 5)) << heardSeconds();
    EXPECT_TRUE(jumps("ctrl+alt+Left", -5)) << heardSeconds();
    // 60 s back from a few seconds in: the start, and playing on.
    const double before = heardSeconds();
    ASSERT_GT(before, 3);
    const auto t0 = std::chrono::steady_clock::now();
    press("ctrl+alt+shift+Left");
    EXPECT_TRUE(settles([&] {
        const double now = heardSeconds();
        return now >= 0 && now < 1 + secondsSince(t0) && now < before - 2;
    })) << heardSeconds();
    // 60 s forward is past the end: the next entry starts.
    press("ctrl+alt+shift+Right");
    EXPECT_TRUE(settles([&] { return sound.dominant({kTones[3]}) == 0; })) << heard();

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Hotkeys, ASecondCopyGivesUpWithTheHotkeyMessageAndTheFirstKeepsAllItsKeys) {
    writeTonePlaylist();
    Program first(dir.path(), "disk", diskAudio());
    ASSERT_TRUE(first.waitMapped()) << first.stderrText();

    testsupport::TempDir otherDir;
    Program second(otherDir.path());
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(second.errorLog(), kHotkeyMessage);
    EXPECT_NE(second.stderrText().find("Ctrl+Alt+Left is held by another program"),
              std::string::npos)
        << second.stderrText();

    XClient probe;
    ASSERT_TRUE(probe.ok());
    for (const Combination& key : kHotkeys)
        EXPECT_FALSE(probe.isFree(key.modifiers, key.keysym)) << key.name << " was given up";

    OtherWindow other;
    ASSERT_TRUE(other.focus());
    press("ctrl+alt+Next");
    EXPECT_TRUE(plays(1)) << heard();
    press("ctrl+alt+Prior");
    EXPECT_TRUE(plays(0)) << heard();
    press("ctrl+alt+End");
    EXPECT_TRUE(silent()) << heard();

    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_EQ(first.errorLog(), "");
}

TEST_F(Hotkeys, AnotherProgramHoldingCtrlAltFMakesStartUpFailAtThatKey) {
    e2e::writeUtf8List(dir / "tarvena.list", 2);
    XClient holder;
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE(holder.grab(kCtrlAlt, 'f'));

    Program p(dir.path());
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), kHotkeyMessage);
    const std::string err = p.stderrText();
    EXPECT_NE(err.find("Ctrl+Alt+F is held by another program"), std::string::npos) << err;
    // Ids 1 to 13 were had: Ctrl+Alt+F is the only combination named.
    EXPECT_EQ(err.find("held by"), err.rfind("held by")) << err;
    // Nothing is saved: the list keeps its UTF-8 form.
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list").substr(0, 6), "/music");
    // What the failed start took is free again.
    for (const Combination& key : kHotkeys) {
        if (std::string(key.name) != "Ctrl+Alt+F") {
            EXPECT_TRUE(holder.isFree(key.modifiers, key.keysym)) << key.name;
        }
    }
}

} // namespace
