// The system-wide hotkeys of the real program: pressed with xdotool while
// another window has the focus and the main window is hidden, observed on the
// sound written through SDL's disk driver and on the X server's key grabs.
// In a Wayland session they come from the desktop portal instead: the real
// xdg-desktop-portal on a private bus, with a small backend of ours standing
// in for the desktop's (portal_bus.h).
#include "audio.h"
#include "fixtures.h"
#include "portal_bus.h"
#include "program.h"

#include <QJsonArray>
#include <QProcess>
#include <QProcessEnvironment>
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
        return jumps([&] { press(keys); }, jump);
    }
    bool jumps(const std::function<void()>& command, double jump) {
        const double before = heardSeconds();
        if (before < 0) return false;
        const auto t0 = std::chrono::steady_clock::now();
        command();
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

// --- Wayland sessions: the hotkeys through the desktop portal ---------------

// The shortcuts the program binds, in id order, with their preferred triggers.
const std::pair<const char*, const char*> kPortalShortcuts[] = {
    {"seek-back-5s", "CTRL+ALT+Left"},
    {"seek-forward-5s", "CTRL+ALT+Right"},
    {"volume-up", "CTRL+ALT+Up"},
    {"volume-down", "CTRL+ALT+Down"},
    {"previous", "CTRL+ALT+Page_Up"},
    {"next", "CTRL+ALT+Page_Down"},
    {"play-current", "CTRL+ALT+Home"},
    {"stop", "CTRL+ALT+End"},
    {"pause", "CTRL+ALT+Insert"},
    {"show-hide", "CTRL+ALT+s"},
    {"translucency", "CTRL+ALT+a"},
    {"seek-back-60s", "CTRL+ALT+SHIFT+Left"},
    {"seek-forward-60s", "CTRL+ALT+SHIFT+Right"},
    {"jump-to-file", "CTRL+ALT+f"},
};

// The answer to the binding reaches the program a moment after the backend
// gave it: the first command is asked again until its effect shows.
bool activateUntil(const e2e::PortalBus& bus, const std::string& id,
                   const std::function<bool()>& done) {
    for (int tries = 0; tries < 10; ++tries) {
        bus.activate(id);
        if (done()) return true;
    }
    return false;
}

std::string windowName(unsigned long w) {
    return shell("xprop -id " + std::to_string(w) + " WM_NAME");
}

TEST_F(Hotkeys, PortalBindsTheFourteenAndEachActivationRunsItsCommand) {
    writeTonePlaylist();
    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "ok");
    ASSERT_TRUE(bus.ready()) << bus.portalLog();
    Program p(dir.path(), "disk", diskAudio() + bus.env());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return p.window() != 0 && p.isMapped(); }));

    ASSERT_TRUE(eventually([&] { return !bus.call("BindShortcuts").isEmpty(); }, 15000))
        << p.stderrText();
    const QJsonArray bound = bus.call("BindShortcuts").value("shortcuts").toArray();
    ASSERT_EQ(bound.size(), std::size(kPortalShortcuts));
    for (std::size_t i = 0; i < std::size(kPortalShortcuts); ++i) {
        const QJsonArray shortcut = bound[int(i)].toArray();
        EXPECT_EQ(shortcut[0].toString().toStdString(), kPortalShortcuts[i].first);
        const QJsonObject props = shortcut[1].toObject();
        EXPECT_EQ(props.value("preferred_trigger").toString().toStdString(),
                  kPortalShortcuts[i].second);
        EXPECT_FALSE(props.value("description").toString().isEmpty()) << kPortalShortcuts[i].first;
    }
    // The keys themselves stay free for the desktop: nothing is grabbed on X11.
    XClient probe;
    ASSERT_TRUE(probe.ok());
    for (const Combination& key : kHotkeys)
        EXPECT_TRUE(probe.isFree(key.modifiers, key.keysym)) << key.name << " was grabbed";

    ASSERT_TRUE(activateUntil(bus, "play-current", [&] {
        return settles([&] { return sound.dominant(kTones) == 0; }, 2000);
    })) << heard();
    const double full = sound.level();
    ASSERT_GT(full, 1000);
    const unsigned long w = p.window();
    const std::string opacity = "xprop -id " + std::to_string(w) + " _NET_WM_WINDOW_OPACITY";
    struct Step {
        std::vector<std::string> ids;
        std::function<bool()> then;
        const char* what;
    };
    const Step steps[] = {
        {{"next"}, [&] { return plays(1); }, "next plays entry 1"},
        {{"previous"}, [&] { return plays(0); }, "previous plays entry 0"},
        {{"next", "next"}, [&] { return plays(2); }, "next twice plays entry 2"},
        {{"volume-down", "volume-down", "volume-down", "volume-down"},
         [&] { return levelSettlesAt(full, 0.80); },
         "four volume steps down: 80 %"},
        {{"volume-up", "volume-up", "volume-up", "volume-up"},
         [&] { return levelSettlesAt(full, 1.0); },
         "four steps up: full volume"},
        {{"pause"}, [&] { return silent(); }, "pause fades out"},
        {{"pause"}, [&] { return plays(2); }, "pause again resumes entry 2"},
        {{"stop"}, [&] { return silent(); }, "stop"},
        {{"play-current"}, [&] { return plays(2); }, "the current entry from its start"},
        {{"seek-forward-60s"}, [&] { return plays(3); }, "60 s forward ends entry 2"},
        {{"show-hide"}, [&] { return eventually([&] { return !p.isMapped(); }); }, "hide"},
        {{"show-hide"}, [&] { return eventually([&] { return p.isMapped(); }); }, "show"},
        {{"translucency"},
         [&] {
             return eventually(
                 [&] { return shell(opacity).find("1684300900") != std::string::npos; });
         },
         "translucent"},
        {{"translucency"},
         [&] {
             return eventually(
                 [&] { return shell(opacity).find("1684300900") == std::string::npos; });
         },
         "opaque again"},
        {{"jump-to-file"},
         [&] {
             return eventually(
                 [&] { return windowName(w).find("JumpToFile mode") != std::string::npos; });
         },
         "jump-to-file mode"},
        {{"jump-to-file"},
         [&] {
             return eventually(
                 [&] { return windowName(w).find("by Dovrel") != std::string::npos; });
         },
         "the playlist view again"},
    };
    for (const Step& step : steps) {
        for (const std::string& id : step.ids)
            ASSERT_TRUE(bus.activate(id)) << id;
        EXPECT_TRUE(step.then()) << step.what << ": " << heard();
    }

    // The session closes with the program.
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_TRUE(eventually([&] { return !bus.call("Close").isEmpty(); }));
    EXPECT_EQ(bus.call("Close").value("session"), bus.call("CreateSession").value("session"));
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Seeks, PortalSeeksForwardAndBackBy5And60Seconds) {
    testsupport::makeSignal(dir / "glide.mp3", kTrackSeconds, kGlide);
    testsupport::makeTone(dir / "after.mp3", kTrackSeconds, static_cast<int>(kTones[3]));
    std::ofstream(dir / "tarvena.list") << (dir / "glide.mp3").string() << "\n"
                                        << (dir / "after.mp3").string() << "\n";
    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "ok");
    ASSERT_TRUE(bus.ready()) << bus.portalLog();
    Program p(dir.path(), "disk", diskAudio() + bus.env());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(activateUntil(bus, "play-current", [&] {
        return settles([&] { return heardSeconds() >= 0 && heardSeconds() < 4; }, 2000);
    })) << heardSeconds();

    auto activate = [&](const char* id) { return [&bus, id] { bus.activate(id); }; };
    EXPECT_TRUE(jumps(activate("seek-forward-5s"), 5)) << heardSeconds();
    EXPECT_TRUE(jumps(activate("seek-forward-5s"), 5)) << heardSeconds();
    EXPECT_TRUE(jumps(activate("seek-back-5s"), -5)) << heardSeconds();
    const double before = heardSeconds();
    ASSERT_GT(before, 3);
    const auto t0 = std::chrono::steady_clock::now();
    bus.activate("seek-back-60s");
    EXPECT_TRUE(settles([&] {
        const double now = heardSeconds();
        return now >= 0 && now < 1 + secondsSince(t0) && now < before - 2;
    })) << heardSeconds();
    bus.activate("seek-forward-60s");
    EXPECT_TRUE(settles([&] { return sound.dominant({kTones[3]}) == 0; })) << heard();

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
}

TEST_F(Hotkeys, PortalRefusedCancelledOrPartialBindingEndsWithTheHotkeyMessage) {
    e2e::writeUtf8List(dir / "tarvena.list", 2);
    const std::pair<const char*, const char*> cases[] = {
        {"refuse", "the desktop refused the global shortcuts (response 2)"},
        {"cancel", "the global shortcuts were cancelled at the desktop"},
        {"partial", "the desktop did not bind seek-back-5s (Ctrl+Alt+Left)"},
    };
    for (const auto& [mode, reason] : cases) {
        testsupport::TempDir busDir, work;
        e2e::PortalBus bus(busDir.path(), mode);
        ASSERT_TRUE(bus.ready()) << mode;
        Program p(work.path(), "dummy", bus.env());
        EXPECT_EQ(p.waitExit(20000), 0) << mode;
        EXPECT_EQ(p.errorLog(), kHotkeyMessage) << mode;
        const std::string err = p.stderrText();
        EXPECT_NE(err.find(std::string("tarvena: ") + reason), std::string::npos) << err;
    }
}

TEST_F(Hotkeys, PortalTriggersTheUserChoseAreReportedOnceAndALostPortalOnceToo) {
    writeTonePlaylist();
    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "rebind");
    ASSERT_TRUE(bus.ready()) << bus.portalLog();
    Program p(dir.path(), "disk", diskAudio() + bus.env());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    const std::string line = "the desktop bound the hotkeys to other keys: seek-back-5s LOGO+F1, ";
    ASSERT_TRUE(p.waitForStderr(line, 15000)) << p.stderrText();
    EXPECT_NE(p.stderrText().find("jump-to-file LOGO+F14\n"), std::string::npos) << p.stderrText();
    ASSERT_TRUE(activateUntil(bus, "play-current", [&] {
        return settles([&] { return sound.dominant(kTones) == 0; }, 2000);
    })) << heard();
    bus.activate("next");
    EXPECT_TRUE(plays(1)) << heard();

    // The portal goes away: said once, and the music plays on.
    bus.stopPortal();
    const std::string lost = "the desktop portal left the session bus";
    EXPECT_TRUE(p.waitForStderr(lost)) << p.stderrText();
    sleepMs(500);
    EXPECT_TRUE(plays(1)) << heard();
    EXPECT_EQ(p.waitExit(300), -1); // still running
    const std::string err = p.stderrText();
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_EQ(err.find(lost), err.rfind(lost)) << err;
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Hotkeys, PortalThatNeverAnswersLeavesTheWindowUpAndRunning) {
    e2e::writeUtf8List(dir / "tarvena.list", 2);
    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "never");
    ASSERT_TRUE(bus.ready()) << bus.portalLog();
    Program p(dir.path(), "dummy", bus.env());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(eventually([&] { return !bus.call("BindShortcuts").isEmpty(); }, 15000));
    ASSERT_TRUE(eventually([&] { return p.window() != 0 && p.isMapped(); }));
    // Nothing is bound yet: an activation runs no command.
    bus.activate("show-hide");
    sleepMs(1500);
    EXPECT_TRUE(p.isMapped());
    EXPECT_EQ(p.waitExit(300), -1);
    // The event loop runs: a click on the tray icon hides the window, and the
    // end of the session saves the list (in UTF-16 now).
    const QRect tray = p.trayGeometry();
    ASSERT_FALSE(tray.isEmpty()) << p.stderrText();
    shell("xdotool mousemove " + std::to_string(tray.center().x()) + " " +
          std::to_string(tray.center().y()) + " click 1");
    EXPECT_TRUE(eventually([&] { return !p.isMapped(); }));
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_NE(e2e::readFile(dir / "tarvena.list").substr(0, 6), "/music");
    EXPECT_TRUE(eventually([&] { return !bus.call("Close").isEmpty(); }));
    EXPECT_EQ(p.errorLog(), "");
}

TEST_F(Hotkeys, WithoutAPortalTheHotkeysAreX11GrabsAndTheProgramSaysSo) {
    writeTonePlaylist();
    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "ok", /*withPortal=*/false);
    ASSERT_TRUE(bus.ready());
    Program p(dir.path(), "disk", diskAudio() + bus.env());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    const std::string line = "tarvena: no desktop portal on the session bus: the hotkeys are X11 "
                             "key grabs and work only while an X11 window has the focus\n";
    ASSERT_TRUE(p.waitForStderr(line)) << p.stderrText();
    XClient probe;
    ASSERT_TRUE(probe.ok());
    EXPECT_TRUE(eventually([&] { return !probe.isFree(kCtrlAlt, 0xff56); }));
    press("ctrl+alt+Home");
    EXPECT_TRUE(plays(0)) << heard();
    press("ctrl+alt+Next");
    EXPECT_TRUE(plays(1)) << heard();
    const std::string err = p.stderrText();
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

// A real Wayland session: weston without a screen, which starts Xwayland for
// its X11 clients. The program, given only the session's WAYLAND_DISPLAY and
// DISPLAY, runs as an X11 client of Xwayland and takes its hotkeys from the portal.
TEST_F(Hotkeys, InAWaylandSessionTheWindowRunsThroughXWaylandAndTheHotkeysThroughThePortal) {
    writeTonePlaylist();
    testsupport::TempDir sessionDir;
    const std::filesystem::path run = sessionDir / "run";
    std::filesystem::create_directory(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    QProcess weston;
    QProcessEnvironment westonEnv = QProcessEnvironment::systemEnvironment();
    westonEnv.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
    weston.setProcessEnvironment(westonEnv);
    weston.setStandardOutputFile(QString::fromStdString((sessionDir / "weston.log").string()));
    weston.setStandardErrorFile(QString::fromStdString((sessionDir / "weston.log").string()));
    weston.start("weston", {"--backend=headless-backend.so", "--xwayland", "--socket=tarvena-e2e"});
    ASSERT_TRUE(weston.waitForStarted());
    struct Stop {
        QProcess& p;
        ~Stop() {
            p.terminate();
            if (!p.waitForFinished(5000)) p.kill();
            p.waitForFinished(3000);
        }
    } stopWeston{weston};
    std::string display;
    ASSERT_TRUE(eventually(
        [&] {
            const std::string log = e2e::readFile(sessionDir / "weston.log");
            const std::string mark = "xserver listening on display ";
            const auto at = log.find(mark);
            if (at == std::string::npos) return false;
            display = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
            return true;
        },
        20000))
        << e2e::readFile(sessionDir / "weston.log");

    testsupport::TempDir busDir;
    e2e::PortalBus bus(busDir.path(), "ok");
    ASSERT_TRUE(bus.ready()) << bus.portalLog();
    QStringList env = diskAudio() + bus.env("tarvena-e2e");
    env << "XDG_SESSION_TYPE=wayland"
        << "XDG_RUNTIME_DIR=" + QString::fromStdString(run.string()) << "-QT_QPA_PLATFORM";
    {
        Program p(dir.path(), "disk",
                  env + QStringList{"DISPLAY=" + QString::fromStdString(display)});
        ASSERT_TRUE(p.waitMapped(20000))
            << p.stderrText() << e2e::readFile(sessionDir / "weston.log");
        // The window, with its caption, is a client of Xwayland's display.
        EXPECT_TRUE(eventually([&] {
            return !shell("DISPLAY=" + display + " xdotool search --all --pid " +
                          std::to_string(p.pid()) +
                          " --name '^tarvena 1.40 - by Dovrel$' 2>/dev/null")
                        .empty();
        }));
        ASSERT_TRUE(activateUntil(bus, "play-current", [&] {
            return settles([&] { return sound.dominant(kTones) == 0; }, 2000);
        })) << heard();
        bus.activate("next");
        EXPECT_TRUE(plays(1)) << heard();
        EXPECT_EQ(p.stderrText().find("native Wayland"), std::string::npos) << p.stderrText();
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);
        EXPECT_EQ(p.errorLog(), "");
    }
    // Without XWayland the window is a native Wayland one, and the program
    // says what that costs; the hotkeys still come from the portal.
    {
        Program p(dir.path(), "disk", env + QStringList{"-DISPLAY"});
        const std::string note = "tarvena: running as a native Wayland window (no XWayland): the "
                                 "window cannot stay on top, take its stored position or snap to "
                                 "the screen edges\n";
        EXPECT_TRUE(p.waitForStderr(note, 20000)) << p.stderrText();
        // The entry the first run ended on is current again.
        ASSERT_TRUE(activateUntil(bus, "play-current", [&] {
            return settles([&] { return sound.dominant(kTones) == 1; }, 2000);
        })) << heard();
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);
        const std::string err = p.stderrText();
        EXPECT_EQ(err.find(note), err.rfind(note)) << err;
    }
}

} // namespace
