// The program as a desktop citizen: MPRIS driven by the real playerctl on a
// private session bus, the media keys pressed with xdotool, and files named
// on the command line (also handed from a second copy to the first). Each
// command is checked on the bus's answer and on the sound written through
// SDL's disk driver.
#include "audio.h"
#include "fixtures.h"
#include "http_server.h"
#include "program.h"
#include "xdnd.h"

#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;
using e2e::DiskSound;
using e2e::eventually;
using e2e::PrivateBus;
using e2e::Program;
using e2e::settles;
using e2e::shell;
using e2e::sleepMs;

// What the monitor saw of the player's signals on the bus.
class SignalLog {
public:
    // Starts dbus-monitor on the private bus, filtered to signals from the player's object path,
    // and returns only after the monitor has printed something, so no signal the test triggers
    // later can pass before the monitor is listening.
    explicit SignalLog(const PrivateBus& bus) {
        monitor_.start("dbus-monitor", {"--address", QString::fromStdString(bus.address()),
                                        "type='signal',path='/org/mpris/MediaPlayer2'"});
        monitor_.waitForStarted();
        // The monitor is listening once it has said anything (its own NameAcquired).
        eventually([&] { return !text().empty(); }, 5000);
    }
    // Kills the monitor and waits up to 3 s for it to exit, so no dbus-monitor outlives the test's
    // bus.
    ~SignalLog() {
        monitor_.kill();
        monitor_.waitForFinished(3000);
    }
    // Waits up to 20 ms for new output and appends it to out_, so the returned text only grows;
    // callers can keep a byte offset into it (a mark) and search from there later.
    std::string text() {
        monitor_.waitForReadyRead(20);
        out_ += monitor_.readAllStandardOutput().toStdString();
        return out_;
    }
    // Searches the whole accumulated log, not just new output, so a match that arrived before the
    // call also counts; the check is repeated through eventually with a 5000 ms bound.
    bool saw(const std::string& what) {
        return eventually([&] { return text().find(what) != std::string::npos; }, 5000);
    }

private:
    // The dbus-monitor child process, owned by this log for its whole lifetime.
    QProcess monitor_;
    // Everything the monitor has printed so far; text() only ever appends to it.
    std::string out_;
};

// Entry 0: 60 s, 440 Hz up to 20 s, 660 Hz up to 34 s, 880 Hz after; tagged.
// Entries 1 and 2: steady tones. The tone heard tells the entry and the place.
const std::vector<double> kTones{440, 660, 880, 330, 550};
// Reading the expression at t = 25: lt(25,20) is false and lt(25,34) is true, so the tone is 660
// Hz, which is kTones[1]; at t = 40 both tests fail and 880 Hz (kTones[2]) sounds.
constexpr const char* kSegments =
    "0.5*sin(2*PI*t*if(lt(t\\,20)\\,440\\,if(lt(t\\,34)\\,660\\,880)))";

// Each test gets its own private bus, temporary folder and captured sound file; the program under
// test is started in that folder, so its list and state files stay inside it.
class Mpris : public ::testing::Test {
protected:
    // Every test talks to the player over this bus, so a bus that failed to come up stops the test
    // before anything else runs.
    void SetUp() override { ASSERT_TRUE(bus.ok()); }

    // Writes three entries in a fixed order, so entry 0 is the 60 s tagged file, entry 1 sounds at
    // 330 Hz (kTones[3]) and entry 2 at 550 Hz (kTones[4]); the tests rely on these indices.
    void writePlaylist() {
        testsupport::makeSignal(dir / "segments.mp3", 60, kSegments,
                                "-c:a libmp3lame -b:a 128k -metadata title='Tagged Title' "
                                "-metadata artist='Tag Artist' -metadata album='Tag Album'");
        testsupport::makeTone(dir / "tone330.mp3", 30, 330);
        testsupport::makeTone(dir / "tone550.mp3", 30, 550);
        std::ofstream(dir / "tarvena.list") << (dir / "segments.mp3").string() << "\n"
                                            << (dir / "tone330.mp3").string() << "\n"
                                            << (dir / "tone550.mp3").string() << "\n";
    }
    // The bus variables plus SDL_DISKAUDIOFILE, so the player writes its sound into the file that
    // sound reads.
    QStringList environment() const {
        return {bus.environment(),
                "SDL_DISKAUDIOFILE=" + QString::fromStdString(sound.file().string())};
    }
    // Every playerctl command names the tarvena player, so it acts on the program under test and
    // never on another player.
    std::string playerctl(const std::string& args) const {
        return bus.run("playerctl -p tarvena " + args);
    }
    std::string status() const { return playerctl("status"); }
    // Polls the status for up to 10 s until it equals the wanted word exactly.
    bool statusBecomes(const std::string& wanted) {
        return eventually([&] { return status() == wanted; }, 10000);
    }
    // Turns playerctl's answer into a number; empty or non-numeric output makes std::stod throw,
    // and -1 is returned instead, which fails every lower-bound check. For example, the length
    // line gives microseconds, so 60000000 becomes 60 s once divided by 1e6.
    double number(const std::string& args) const {
        try {
            return std::stod(playerctl(args));
        } catch (...) {
            return -1;
        }
    }
    // The argument is an index into kTones, not a frequency: plays(3) asks for 330 Hz, which is
    // entry 1 of the written playlist.
    bool plays(int tone) {
        return settles([&] { return sound.dominant(kTones) == tone; });
    }
    // A level below 50 counts as silence, the same bound expectsNothingPlaying uses.
    bool silent() {
        return settles([&] { return sound.level() < 50; });
    }
    // Builds a failure message from the current level, dominant tone index and status, so a failed
    // expectation shows what was actually audible.
    std::string heard() const {
        return "level " + std::to_string(sound.level()) + ", tone " +
               std::to_string(sound.dominant(kTones)) + ", status " + status();
    }

    PrivateBus bus;
    testsupport::TempDir dir;
    // Declared after dir so it is built after dir; its file lies inside the temporary folder.
    DiskSound sound{dir / "out.raw"};
};

// Drives one player session end to end: play, pause, seeks, volume, track changes, a hotkey, stop,
// then Raise and Quit. Each step checks both playerctl's answer and the sound written to disk.
TEST_F(Mpris, PlayerctlSteersThePlayerAndSeesWhatItDoes) {
    writePlaylist();
    // The monitor is started before the program, so even the first signals the program sends are
    // logged.
    SignalLog busSignals(bus);
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    // Waiting for Stopped confirms the player has registered on the bus before any command is sent
    // to it.
    ASSERT_TRUE(statusBecomes("Stopped")) << status() << p.stderrText();
    EXPECT_EQ(bus.run("playerctl -l"), "tarvena");

    ASSERT_EQ(playerctl("play-pause"), "");
    EXPECT_TRUE(statusBecomes("Playing")) << heard();
    EXPECT_TRUE(plays(0)) << heard();
    EXPECT_TRUE(busSignals.saw("Playing"));
    EXPECT_EQ(playerctl("metadata --format '{{xesam:url}}|{{mpris:trackid}}'"),
              "file://" + (dir / "segments.mp3").string() + "|'/org/tarvena/track/0'");
    EXPECT_EQ(playerctl("metadata --format '{{title}}|{{artist}}|{{album}}'"),
              "Tagged Title|Tag Artist|Tag Album");
    // mpris:length is in microseconds; the 60 s file must report between 59.9 and 60.2 s.
    const double length = number("metadata mpris:length") / 1e6;
    EXPECT_GT(length, 59.9);
    EXPECT_LT(length, 60.2);

    ASSERT_EQ(playerctl("play-pause"), "");
    EXPECT_TRUE(statusBecomes("Paused")) << heard();
    EXPECT_TRUE(silent()) << heard();
    ASSERT_EQ(playerctl("play-pause"), "");
    EXPECT_TRUE(statusBecomes("Playing")) << heard();
    EXPECT_TRUE(plays(0)) << heard();

    // Absolute, then relative seeks: the answer and the segment heard agree.
    ASSERT_EQ(playerctl("position 30"), "");
    // Position 30 falls between 20 and 34 s, where the segments file plays 660 Hz, so plays(1)
    // confirms the seek was actually heard.
    EXPECT_TRUE(plays(1)) << heard();
    const double at = number("position");
    EXPECT_GT(at, 29.5);
    EXPECT_LT(at, 33.5);
    EXPECT_TRUE(busSignals.saw("member=Seeked"));
    // Seeking 5 s forward from about 30 s lands past 34 s, where the file switches to 880 Hz
    // (index 2).
    ASSERT_EQ(playerctl("position 5+"), "");
    EXPECT_TRUE(plays(2)) << heard();
    EXPECT_GT(number("position"), 34.5);

    // Volume: the answer and the level follow; above 1 is 1.
    const double full = sound.level();
    // The full-volume level is the reference for the ratio checks that follow; a near-silent
    // reference would make those ratios meaningless.
    ASSERT_GT(full, 1000);
    ASSERT_EQ(playerctl("volume 0.5"), "");
    EXPECT_EQ(playerctl("volume"), "0.500000");
    // The level is expected to scale linearly with volume: with full at 8000, a level between 3760
    // and 4240 passes.
    EXPECT_TRUE(settles([&] { return std::abs(sound.level() / full - 0.5) < 0.03; })) << heard();
    EXPECT_TRUE(busSignals.saw("Volume"));
    // A requested volume of 1.5 must read back as 1.000000, and the level must return to full.
    playerctl("volume 1.5");
    EXPECT_EQ(playerctl("volume"), "1.000000");
    EXPECT_TRUE(settles([&] { return std::abs(sound.level() / full - 1) < 0.03; })) << heard();

    ASSERT_EQ(playerctl("next"), "");
    // Next moves from entry 0 to entry 1, which sounds at 330 Hz (kTones[3]); its title is the
    // file name because that file carries no tags.
    EXPECT_TRUE(plays(3)) << heard();
    EXPECT_EQ(playerctl("metadata --format '{{title}}|{{mpris:trackid}}'"),
              "tone330.mp3|'/org/tarvena/track/1'");
    ASSERT_EQ(playerctl("previous"), "");
    EXPECT_TRUE(plays(0)) << heard();

    // A hotkey is seen on the bus as well.
    e2e::shell("xdotool key ctrl+alt+Insert");
    EXPECT_TRUE(statusBecomes("Paused")) << heard();
    e2e::shell("xdotool key ctrl+alt+Insert");
    EXPECT_TRUE(statusBecomes("Playing")) << heard();

    ASSERT_EQ(playerctl("stop"), "");
    EXPECT_TRUE(statusBecomes("Stopped")) << heard();
    EXPECT_TRUE(silent()) << heard();
    EXPECT_TRUE(busSignals.saw("Stopped"));
    // The whole log is searched, so any PropertiesChanged signal seen during the session counts.
    EXPECT_NE(busSignals.text().find("member=PropertiesChanged"), std::string::npos);

    // Raise shows the hidden window; Quit is the tray's Close, which saves.
    ASSERT_TRUE(eventually([&] { return p.window() != 0 && p.isMapped(); }));
    // Ctrl+Alt+S hides the window; Raise must then map it again.
    e2e::shell("xdotool key ctrl+alt+s");
    ASSERT_TRUE(eventually([&] { return !p.isMapped(); }));
    const std::string call = "dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena "
                             "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.";
    bus.run(call + "Raise");
    EXPECT_TRUE(eventually([&] { return p.isMapped(); }));
    bus.run(call + "Quit");
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
    // The list file written as plain lines at the start must now begin with the two bytes the
    // message names, showing that Quit saved it.
    EXPECT_EQ(e2e::readFile(dir / "tarvena.list").substr(0, 2), "\xFF\xFE") << "saved as UTF-16";
}

// The PropertiesChanged signals the log holds from `from` on, one text each.
std::vector<std::string> propertiesChanged(const std::string& log, std::size_t from) {
    // Splits the log at each line that starts with "signal ". For the log "signal A\nsignal B",
    // the first piece runs from 0 up to the newline at 8, the search resumes at 9, and the last
    // piece runs to the end. Only pieces naming PropertiesChanged are kept.
    std::vector<std::string> found;
    std::size_t at = log.find("signal ", from);
    while (at != std::string::npos) {
        const std::size_t next = log.find("\nsignal ", at + 1);
        const std::string one =
            log.substr(at, next == std::string::npos ? std::string::npos : next - at);
        if (one.find("member=PropertiesChanged") != std::string::npos) found.push_back(one);
        // Stepping past the newline makes the next piece begin at its own "signal " word.
        at = next == std::string::npos ? next : next + 1;
    }
    return found;
}

// Checks that a track change arrives as one combined signal with no Stopped in between, that the
// tagged entry keeps its title and length when stopped, and that setting Rate to 0 pauses
// playback.
TEST_F(Mpris, ATrackChangeIsAnnouncedOnceAndAStoppedPlayerKeepsItsEntry) {
    writePlaylist();
    SignalLog busSignals(bus);
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped")) << status() << p.stderrText();
    ASSERT_EQ(playerctl("play"), "");
    ASSERT_TRUE(plays(0)) << heard();
    // Stored as playerctl's raw text, so later checks compare the exact string rather than a
    // rounded value.
    const std::string length = playerctl("metadata mpris:length");

    // Lets the signals from starting playback reach the log first; without this wait they could
    // land after the mark and be counted as part of the track change.
    sleepMs(1200);
    // A byte offset into the growing log; only signals after it are examined.
    const std::size_t mark = busSignals.text().size();
    ASSERT_EQ(playerctl("next"), "");
    ASSERT_TRUE(plays(3)) << heard();
    sleepMs(1200);
    const std::vector<std::string> change = propertiesChanged(busSignals.text(), mark);
    ASSERT_FALSE(change.empty());
    // One signal carries the new entry and Playing; no stop is seen between.
    EXPECT_EQ(change.size(), 1u) << busSignals.text().substr(mark);
    EXPECT_NE(change[0].find("/org/tarvena/track/1"), std::string::npos) << change[0];
    EXPECT_NE(change[0].find("\"Playing\""), std::string::npos) << change[0];
    // Any "Stopped" after the mark would mean the change passed through a stopped state.
    EXPECT_EQ(busSignals.text().find("Stopped", mark), std::string::npos);

    // The tagged entry again, stopped: its title and length stay.
    ASSERT_EQ(playerctl("previous"), "");
    ASSERT_TRUE(plays(0)) << heard();
    EXPECT_EQ(playerctl("metadata mpris:length"), length) << "the length stays as it was";
    ASSERT_EQ(playerctl("stop"), "");
    ASSERT_TRUE(statusBecomes("Stopped"));
    EXPECT_EQ(playerctl("metadata --format '{{title}}|{{mpris:trackid}}'"),
              "Tagged Title|'/org/tarvena/track/0'");
    EXPECT_EQ(playerctl("metadata mpris:length"), length);

    // A rate of 0 pauses, as MPRIS asks of a player.
    ASSERT_EQ(playerctl("play"), "");
    ASSERT_TRUE(statusBecomes("Playing"));
    // A direct property Set, because the check is for the MPRIS rule that Rate 0 pauses.
    bus.run("dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena /org/mpris/MediaPlayer2 "
            "org.freedesktop.DBus.Properties.Set string:org.mpris.MediaPlayer2.Player "
            "string:Rate variant:double:0.0");
    EXPECT_TRUE(statusBecomes("Paused")) << heard();
    EXPECT_TRUE(silent()) << heard();
    EXPECT_EQ(p.errorLog(), "");
}

// Two 30 s tones and no tagged file, so index 3 (330 Hz) is entry 0 and index 4 (550 Hz) is entry
// 1.
TEST_F(Mpris, AnEntryThatFollowsWithoutAGapIsAnnouncedOnceWithNoStopBetween) {
    testsupport::makeTone(dir / "tone330.mp3", 30, 330);
    testsupport::makeTone(dir / "tone550.mp3", 30, 550);
    std::ofstream(dir / "tarvena.list") << (dir / "tone330.mp3").string() << "\n"
                                        << (dir / "tone550.mp3").string() << "\n";
    SignalLog busSignals(bus);
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_EQ(playerctl("play"), "");
    ASSERT_TRUE(plays(3)) << heard();
    ASSERT_TRUE(statusBecomes("Playing"));
    // Without this wait, the signals from the start could arrive after the mark and be miscounted
    // as part of the change.
    sleepMs(500); // the signals of the start, whole
    const std::size_t mark = busSignals.text().size();

    // Near its end the second entry is opened ahead, and takes over at the end.
    ASSERT_EQ(playerctl("position 27"), "");
    ASSERT_TRUE(plays(4)) << heard();
    sleepMs(1200);
    // (The first entry's exact length, known once its end is decoded, may be
    // announced before.)
    std::vector<std::string> change = propertiesChanged(busSignals.text(), mark);
    // Drops every signal that does not name entry 1, so the count covers only the announcement of
    // the new entry.
    std::erase_if(change, [](const std::string& one) {
        return one.find("/org/tarvena/track/1") == std::string::npos;
    });
    EXPECT_EQ(change.size(), 1u) << busSignals.text().substr(mark);
    EXPECT_EQ(busSignals.text().find("Stopped", mark), std::string::npos);
    EXPECT_EQ(status(), "Playing");
    EXPECT_EQ(playerctl("metadata --format '{{mpris:trackid}}'"), "'/org/tarvena/track/1'");
    EXPECT_EQ(p.errorLog(), "");
}

// Keysyms of the media keys.
constexpr std::uint32_t kAudioPlay = 0x1008FF14;

// Presses each media key through xdotool while another X client holds the Play key. Play must then
// do nothing and must not be reported on stderr.
TEST_F(Mpris, MediaKeysActAndOneHeldElsewhereIsSkippedSilently) {
    writePlaylist();
    // This keyboard also has Pause on the shifted level of the Play key;
    // xdotool would press that instead of the dedicated Pause key.
    struct PlayKeyAlone {
        // A member initializer, so it runs before the constructor body: the current mapping of
        // keycode 172 is saved before it is rebound.
        const std::string was = shell("xmodmap -pke | grep '^keycode 172 ='");
        PlayKeyAlone() { shell("xmodmap -e 'keycode 172 = XF86AudioPlay'"); }
        // Restores the saved mapping only if one was read, leaving the keyboard as it was once the
        // test ends.
        ~PlayKeyAlone() {
            if (!was.empty()) shell("xmodmap -e '" + was + "'");
        }
    } playKeyAlone;
    e2e::XClient holder;
    ASSERT_TRUE(holder.ok());
    // The holder grabs Play before the program starts, so the program finds the key already held.
    ASSERT_TRUE(holder.grab(0, kAudioPlay));

    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped")) << status() << p.stderrText();

    // Next from Stopped starts entry 1 (330 Hz, index 3) and sets the status to Playing.
    shell("xdotool key XF86AudioNext");
    EXPECT_TRUE(plays(3)) << heard();
    EXPECT_TRUE(statusBecomes("Playing"));
    shell("xdotool key XF86AudioPrev");
    EXPECT_TRUE(plays(0)) << heard();
    shell("xdotool key XF86AudioPause");
    EXPECT_TRUE(statusBecomes("Paused")) << heard();
    // Play goes to the holder, so after a second the status must still be Paused.
    shell("xdotool key XF86AudioPlay"); // the other client's
    sleepMs(1000);
    EXPECT_EQ(status(), "Paused");
    shell("xdotool key XF86AudioStop");
    EXPECT_TRUE(statusBecomes("Stopped")) << heard();
    EXPECT_TRUE(silent()) << heard();
    // No stderr line may name a media key, which is what "skipped silently" means here.
    EXPECT_EQ(p.stderrText().find("XF86Audio"), std::string::npos) << p.stderrText();

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

// Checks that files given on the command line start playing, that playlist files expand to their
// entries, and that a second copy hands its files to the running first copy and exits.
TEST_F(Mpris, FilesOnTheCommandLinePlayAndASecondCopyHandsItsOwnToTheFirst) {
    testsupport::makeTone(dir / "a.flac", 30, 440, "-c:a flac -metadata title='FLAC Title'");
    testsupport::makeTone(dir / "b.opus", 30, 660);
    testsupport::TempDir otherDir;
    testsupport::makeTone(otherDir / "c.wav", 30, 880);
    // Playlist files give their entries (relative to their own folder) in their place.
    testsupport::writeFile(dir / "l.m3u", "#EXTM3U\n#EXTINF:30,B\nb.opus\n");
    testsupport::writeFile(otherDir / "o.pls", "[playlist]\nFile1=c.wav\nNumberOfEntries=1\n");

    // Relative to the working folder, as a shell passes them.
    Program first(dir.path(), "disk", environment(), {"a.flac", "l.m3u"});
    ASSERT_TRUE(first.waitMapped()) << first.stderrText();
    EXPECT_TRUE(plays(0)) << heard();
    EXPECT_TRUE(statusBecomes("Playing"));
    EXPECT_EQ(playerctl("metadata --format '{{xesam:url}}|{{title}}'"),
              "file://" + (dir / "a.flac").string() + "|FLAC Title");

    // Handed over together, they play from the first, as a fresh start would;
    // the playlist file gives its entry in its place.
    testsupport::makeTone(otherDir / "d.wav", 30, 550);
    // Runs in otherDir with the dummy driver and only the bus variables, so it can never write to
    // the captured sound file. After the hand-over the entries are a.flac 0, b.opus 1, c.wav 2 and
    // d.wav 3, and c.wav (880 Hz, index 2) plays as track 2.
    Program second(otherDir.path(), "dummy", {bus.environment()}, {"o.pls", "d.wav"});
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_EQ(second.stderrText().find("tarvena-probe window"), std::string::npos)
        << "the second copy made a window: " << second.stderrText();
    EXPECT_EQ(second.errorLog(), "");
    EXPECT_TRUE(plays(2)) << heard();
    EXPECT_EQ(playerctl("metadata --format '{{xesam:url}}|{{mpris:trackid}}'"),
              "file://" + (otherDir / "c.wav").string() + "|'/org/tarvena/track/2'");

    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_EQ(first.errorLog(), "");
    // All four were kept, in order.
    const std::string list = e2e::readFile(dir / "tarvena.list");
    std::string ascii;
    // The list is saved as UTF-16; removing every NUL byte leaves the ASCII of these paths, which
    // is all the search needs.
    for (char ch : list)
        if (ch != '\0') ascii += ch;
    // Found as a substring, because the first path is checked only from "a.flac" on and a leading
    // byte-order mark may precede it.
    EXPECT_NE(ascii.find("a.flac\r\n" + (dir / "b.opus").string() + "\r\n" +
                         (otherDir / "c.wav").string() + "\r\n" + (otherDir / "d.wav").string()),
              std::string::npos)
        << ascii;
    // The playlist files themselves must not appear; only the entries they named are saved.
    EXPECT_EQ(ascii.find(".m3u"), std::string::npos) << ascii;
    EXPECT_EQ(ascii.find(".pls"), std::string::npos) << ascii;
}

// Where to resume: the state file in the test's folder (Program's XDG_STATE_HOME).
class Resume : public Mpris {
protected:
    // Lies under the test folder because the program's XDG_STATE_HOME points there.
    std::filesystem::path stateFile() const { return dir / "state/tarvena/state"; }
    // After a start: nothing plays until asked, the stored entry is current.
    void expectsNothingPlaying() {
        // The status is checked again 500 ms later, along with silence, so a start that comes
        // after the first Stopped still fails the test.
        EXPECT_TRUE(statusBecomes("Stopped")) << heard();
        e2e::sleepMs(500);
        EXPECT_EQ(status(), "Stopped");
        EXPECT_LT(sound.level(), 50) << heard();
    }
};

// Plays the tagged entry to the 660 Hz segment and ends it with SIGTERM. A fresh start must then
// stay stopped, yet the first play resumes near the same place.
TEST_F(Resume, AfterSigtermThePlayCommandStartsTheEntryWhereItWas) {
    writePlaylist();
    {
        // Scoped, so this first copy is gone before the second starts in the same folder.
        Program p(dir.path(), "disk", environment());
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        ASSERT_TRUE(statusBecomes("Stopped"));
        ASSERT_EQ(playerctl("play"), "");
        ASSERT_TRUE(plays(0)) << heard();
        ASSERT_EQ(playerctl("position 22"), "");
        ASSERT_TRUE(plays(1)) << heard();
        ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
        ASSERT_EQ(p.waitExit(), 0);
    }
    ASSERT_TRUE(std::filesystem::exists(stateFile()));

    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    expectsNothingPlaying();
    EXPECT_EQ(playerctl("metadata mpris:trackid"), "'/org/tarvena/track/0'");
    ASSERT_EQ(playerctl("play"), "");
    EXPECT_TRUE(plays(1)) << heard(); // 660 Hz: between 20 and 34 s
    // The seek was to 22 s and about a second played before SIGTERM, so the resume is expected
    // near 23 s, within 1.5 s.
    EXPECT_NEAR(number("position"), 23, 1.5);
    // Played again (Ctrl+Alt+Home): from the start.
    e2e::shell("xdotool key ctrl+alt+Home");
    EXPECT_TRUE(plays(0)) << heard();
    EXPECT_LT(number("position"), 3);
    EXPECT_EQ(p.errorLog(), "");
}

// Starts from a deliberately damaged state file, plays for about 12.5 s, then SIGKILLs the player,
// which leaves it no chance to save on exit. The restart must resume no more than 10.5 s earlier
// than where playback stood.
TEST_F(Resume, AfterSigkillAtMostTenSecondsAreLostAndADamagedStateFileIsIgnored) {
    writePlaylist();
    std::filesystem::create_directories(stateFile().parent_path());
    // The file also names entry 1; since play then yields 440 Hz (index 0) and not 330 Hz, that
    // line was not taken.
    testsupport::writeFile(stateFile(), "\xff\xfe garbage\ncurrent\t1\n");
    double killedAt = 0;
    {
        Program p(dir.path(), "disk", environment());
        ASSERT_TRUE(p.waitMapped()) << p.stderrText();
        expectsNothingPlaying();
        ASSERT_EQ(playerctl("play"), "");
        ASSERT_TRUE(plays(0)) << heard();
        e2e::sleepMs(12500);
        killedAt = number("position");
        ASSERT_GT(killedAt, 10.5);
        ::kill(static_cast<pid_t>(p.pid()), SIGKILL);
        p.waitExit();
        EXPECT_EQ(p.errorLog(), "");
    }
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    expectsNothingPlaying();
    ASSERT_EQ(playerctl("play"), "");
    EXPECT_TRUE(plays(0)) << heard();
    const double at = number("position");
    // If killedAt is 12.6, the resume point must lie between 2.1 and 14.1 s, and above 1.5 s by
    // the next check.
    EXPECT_GT(at, killedAt - 10.5);
    EXPECT_LT(at, killedAt + 1.5);
    EXPECT_GT(at, 1.5) << "nothing was kept";
}

// A first copy that does not answer (stopped here) holds the second one 3 s,
// not the 25 s of D-Bus's default, and it says so in one line.
TEST_F(Mpris, ASecondCopyGivesUpOnAFirstThatDoesNotAnswer) {
    // The dummy driver suffices because this test checks only timing and messages.
    Program first(dir.path(), "dummy", {bus.environment()});
    ASSERT_TRUE(first.waitMapped()) << first.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped"));
    ::kill(static_cast<pid_t>(first.pid()), SIGSTOP);

    testsupport::TempDir otherDir;
    const auto started = std::chrono::steady_clock::now();
    // SIGSTOP leaves the first copy's bus name in place but stops it from answering, so the
    // hand-over call hangs until the second copy gives up.
    Program second(otherDir.path(), "dummy", {bus.environment()}, {"c.wav"});
    EXPECT_EQ(second.waitExit(15000), 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // At least 2.9 s shows the 3 s wait ran in full; under 6 s shows D-Bus's much longer default
    // was not used.
    EXPECT_GE(seconds, 2.9);
    EXPECT_LT(seconds, 6);
    std::istringstream lines(second.stderrText());
    std::string said;
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("tarvena-probe ")) said += line + "\n";
    EXPECT_EQ(said, "tarvena: the running copy did not answer within 3 s; the files were not "
                    "handed to it\n");
    EXPECT_EQ(second.errorLog(), "");

    ::kill(static_cast<pid_t>(first.pid()), SIGCONT);
    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    // SIGCONT comes first because a stopped process does not act on SIGTERM until it is resumed.
    EXPECT_EQ(first.waitExit(), 0);
}

// What a remote caller hands over: only URIs, none that would split the
// playlist file, and a seek offset at the type's limit.
TEST_F(Mpris, OpenUriRefusesWhatIsNoUriOrWouldSplitTheListAndSeekSaturates) {
    // Two distinct tones: a.wav is index 0 (440 Hz) and b.mp3 is index 1 (660 Hz).
    testsupport::makeTone(dir / "a.wav", 30, 440);
    testsupport::makeTone(dir / "b.mp3", 30, 660);
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped"));
    const std::string call = "dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena "
                             "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Player.";
    const std::string base = "file://" + dir.path().string();
    // Refused: an encoded NUL, an encoded line feed that would split a line of the list file, a
    // relative name, a bare path, and a scheme other than file. Each must get InvalidArgs.
    for (const std::string& uri : {base + "/b.mp3%00.wav", base + "/b%0A.mp3", "b.mp3"s,
                                   dir.path().string() + "/b.mp3", "gopher://example/x.mp3"s}) {
        EXPECT_NE(bus.run(call + "OpenUri string:'" + uri + "'")
                      .find("org.freedesktop.DBus.Error.InvalidArgs"),
                  std::string::npos)
            << uri;
    }
    // No refused call may start playback.
    EXPECT_EQ(status(), "Stopped");
    bus.run(call + "OpenUri string:'" + base + "/a.wav'");
    bus.run(call + "OpenUri string:'" + base + "/b.mp3'");
    // The later OpenUri plays right away, so b.mp3 (660 Hz) is heard; previous then returns to
    // a.wav.
    EXPECT_TRUE(plays(1)) << heard();
    ASSERT_EQ(playerctl("previous"), "");
    EXPECT_TRUE(plays(0)) << heard();

    // Far past the end: the entry ends and the next one plays.
    bus.run(call + "Seek int64:9223372036854775807");
    EXPECT_TRUE(plays(1)) << heard();
    EXPECT_TRUE(p.running());

    bus.run("dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena "
            "/org/mpris/MediaPlayer2 org.mpris.MediaPlayer2.Quit");
    EXPECT_EQ(p.waitExit(), 0);
    std::string ascii;
    for (char ch : e2e::readFile(dir / "tarvena.list"))
        if (ch != '\0') ascii += ch;
    // Unlike the earlier substring check, this compares the whole file: the two-byte mark followed
    // by exactly the two accepted paths, each ending in CRLF.
    EXPECT_EQ(ascii,
              "\xFF\xFE" + (dir / "a.wav").string() + "\r\n" + (dir / "b.mp3").string() + "\r\n");
}

// Properties: a value of another type than the property's, a read-only or
// unknown property and an unknown interface each get the standard error; a
// value of the right type is taken, and both interfaces read in full.
TEST_F(Mpris, PropertiesAnswerAWrongTypeWithInvalidArgsAndTheRightOneIsTaken) {
    Program p(dir.path(), "dummy", {bus.environment()});
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped"));
    const std::string properties =
        "dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena /org/mpris/MediaPlayer2 "
        "org.freedesktop.DBus.Properties.";
    const std::string player = "string:org.mpris.MediaPlayer2.Player ";
    // Each refused call is paired with the error name suffix its reply must contain.
    const struct {
        std::string call, error;
    } refused[] = {
        {"Set " + player + "string:Volume variant:string:loud", "InvalidArgs"},
        {"Set " + player + "string:Volume variant:int32:1", "InvalidArgs"},
        {"Set " + player + "string:Rate variant:boolean:false", "InvalidArgs"},
        {"Set " + player + "string:PlaybackStatus variant:string:Playing", "PropertyReadOnly"},
        {"Set " + player + "string:Loudness variant:double:1", "UnknownProperty"},
        {"Get " + player + "string:Loudness", "UnknownProperty"},
        {"Get string:org.example.None string:Volume", "UnknownInterface"},
        {"GetAll string:org.example.None", "UnknownInterface"},
    };
    for (const auto& [call, error] : refused)
        EXPECT_NE(bus.run(properties + call).find("org.freedesktop.DBus.Error." + error),
                  std::string::npos)
            << call;
    // None of the refused Sets may have changed the volume.
    EXPECT_EQ(playerctl("volume"), "1.000000");

    EXPECT_EQ(
        bus.run(properties + "Set " + player + "string:Volume variant:double:0.25").find("Error"),
        std::string::npos);
    EXPECT_EQ(playerctl("volume"), "0.250000");
    EXPECT_NE(bus.run(properties + "Get " + player + "string:Volume").find("double 0.25"),
              std::string::npos);
    const std::string root = bus.run(properties + "GetAll string:org.mpris.MediaPlayer2");
    // The spacing matches dbus-send's printed layout of a dictionary entry.
    EXPECT_NE(root.find("string \"Identity\"\n         variant             string \"tarvena\""),
              std::string::npos)
        << root;
    const std::string all = bus.run(properties + "GetAll string:");
    for (const char* name : {"Identity", "PlaybackStatus", "Volume", "Metadata", "CanSeek"})
        EXPECT_NE(all.find("\"" + std::string(name) + "\""), std::string::npos) << name;

    // The interface is listed once, as Qt D-Bus lists it.
    const std::string xml =
        bus.run("dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena "
                "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Introspectable.Introspect");
    const std::string listed = "<interface name=\"org.freedesktop.DBus.Properties\">";
    // A second search starting after the first match must find nothing, so the interface appears
    // exactly once.
    const std::size_t first = xml.find(listed);
    EXPECT_NE(first, std::string::npos) << xml;
    EXPECT_EQ(xml.find(listed, first + 1), std::string::npos) << xml;
    EXPECT_NE(xml.find("<property name=\"Volume\" type=\"d\" access=\"readwrite\"/>"),
              std::string::npos)
        << xml;

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
}

// 2,000 OpenUri calls sent as fast as a client can: the window answers
// throughout, and every entry is appended once, in order.
TEST_F(Mpris, AFloodOfOpenUriCallsLeavesTheWindowAnsweringAndAppendsEachOnce) {
    constexpr int kCalls = 2000;
    Program p(dir.path(), "dummy", {bus.environment()});
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    // The window and a Stopped status both show the player is up and answering before the flood
    // starts.
    ASSERT_TRUE(eventually([&] { return p.window() != 0 && status() == "Stopped"; }, 10000));
    // The script sends OpenUri calls without waiting for replies, ending with one Get whose answer
    // marks that every earlier call has been taken.
    const fs::path script = dir / "flood.py";
    std::ofstream(script) << R"(import dbus, sys
bus = dbus.bus.BusConnection(sys.argv[1])
player = bus.get_object('org.mpris.MediaPlayer2.tarvena', '/org/mpris/MediaPlayer2')
for i in range(int(sys.argv[2])):
    player.OpenUri('file://%s/n%04d.mp3' % (sys.argv[3], i),
                   dbus_interface='org.mpris.MediaPlayer2.Player', ignore_reply=True)
# Answered once every call before it on this connection has been taken.
player.Get('org.mpris.MediaPlayer2.Player', 'PlaybackStatus',
           dbus_interface='org.freedesktop.DBus.Properties')
)";
    QProcess flood;
    flood.start("/usr/bin/python3",
                {QString::fromStdString(script.string()), QString::fromStdString(bus.address()),
                 QString::number(kCalls), QString::fromStdString(dir.path().string())});
    ASSERT_TRUE(flood.waitForStarted());
    // Pings the window for as long as the flood process is running; waitForFinished(0) checks
    // without blocking. The result is the longest round trip in ms, and a negative value means no
    // answer.
    const int longest = e2e::longestPing(p.window(), [&] {
        return flood.state() != QProcess::NotRunning && !flood.waitForFinished(0);
    });
    flood.waitForFinished(30000);
    std::printf("%d OpenUri calls: longest ping round trip %d ms\n", kCalls, longest);
    EXPECT_EQ(flood.exitCode(), 0) << flood.readAllStandardError().toStdString();
    EXPECT_GE(longest, 0) << "the window did not answer";
    // Above 100 ms the window counts as blocked by the flood.
    EXPECT_LT(longest, 100);

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    ASSERT_EQ(p.waitExit(), 0);
    const std::string saved = e2e::readFile(dir / "tarvena.list");
    // The +1 and -1 skip the first UTF-16 unit, the byte-order mark: a 10-byte file gives 5 units,
    // of which 4 are read.
    const QStringList entries =
        QString::fromUtf16(reinterpret_cast<const char16_t*>(saved.data()) + 1,
                           qsizetype(saved.size() / 2) - 1)
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(entries.size(), kCalls);
    for (int i = 0; i < kCalls; ++i)
        ASSERT_EQ(entries[i], QString::fromStdString((dir / "n").string()) +
                                  QStringLiteral("%1.mp3").arg(i, 4, 10, QLatin1Char('0')))
            << i;
}

// A radio server speaking ICY: the stream's bytes with a metadata block after
// every kMetaInt of them, titled "First Song" for its first `switch` seconds
// and "Second Song" after; sent at twice the rate of a 128 kbit/s stream.
constexpr const char* kIcyServer = R"(import socket, sys, time
path, port, switch = sys.argv[1], int(sys.argv[2]), float(sys.argv[3])
data = open(path, 'rb').read()
METAINT = 8000
def block(title):
    body = ("StreamTitle='%s';StreamUrl='';" % title).encode()
    n = (len(body) + 15) // 16
    return bytes([n]) + body.ljust(n * 16, b'\0')
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', port))
srv.listen(8)
while True:
    conn, _ = srv.accept()
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            chunk = conn.recv(4096)
            if not chunk:
                raise ConnectionError()
            request += chunk
        icy = b'icy-metadata: 1' in request.lower()
        conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n' +
                     (b'icy-metaint: %d\r\n' % METAINT if icy else b'') + b'\r\n')
        start, offset = time.monotonic(), 0
        while True:
            piece = (data + data)[offset:offset + METAINT]
            offset = (offset + METAINT) % len(data)
            title = 'First Song' if time.monotonic() - start < switch else 'Second Song'
            conn.sendall(piece + (block(title) if icy else b''))
            time.sleep(METAINT / 32000)
    except (ConnectionError, OSError):
        conn.close()
)";

// Serves a looping tone as an ICY stream whose title changes after 10 s, and checks that the MPRIS
// title follows the change and that the stream reports it cannot seek.
TEST_F(Mpris, AStreamsIcyTitleIsItsTitleAndFollowsTheStream) {
    testsupport::makeTone(dir / "radio.mp3", 20, 440);
    testsupport::writeFile(dir / "icy.py", kIcyServer);
    const int port = testsupport::freePort();
    // The script sends 8000 bytes every 0.25 s, or 32000 bytes/s, which is 256 kbit/s. Each title
    // block is padded to a multiple of 16 bytes: "StreamTitle='First Song';StreamUrl='';" is 38
    // bytes, so n = 3 and 48 bytes follow the length byte.
    QProcess server;
    server.start("python3", {QString::fromStdString((dir / "icy.py").string()),
                             QString::fromStdString((dir / "radio.mp3").string()),
                             QString::number(port), "10"});
    // Waits up to 20 s for the server to accept connections, so the player does not meet a closed
    // port.
    ASSERT_TRUE(eventually([&] { return testsupport::canConnect(port); }, 20000));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/radio";
    std::ofstream(dir / "tarvena.list") << url << "\n";
    SignalLog busSignals(bus);
    Program p(dir.path(), "disk", environment());
    ASSERT_TRUE(p.waitMapped()) << p.stderrText();
    ASSERT_TRUE(statusBecomes("Stopped")) << status() << p.stderrText();

    ASSERT_EQ(playerctl("play"), "");
    EXPECT_TRUE(statusBecomes("Playing")) << heard();
    EXPECT_TRUE(plays(0)) << heard();
    EXPECT_EQ(playerctl("metadata xesam:url"), url);
    EXPECT_TRUE(eventually([&] { return playerctl("metadata title") == "First Song"; }))
        << playerctl("metadata");
    // The title switches 10 s after the connection opens; the 20 s bound leaves room for
    // buffering.
    EXPECT_TRUE(eventually([&] { return playerctl("metadata title") == "Second Song"; }, 20000))
        << playerctl("metadata");
    EXPECT_TRUE(busSignals.saw("Second Song"));
    EXPECT_NE(bus.run("dbus-send --print-reply --dest=org.mpris.MediaPlayer2.tarvena "
                      "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get "
                      "string:org.mpris.MediaPlayer2.Player string:CanSeek")
                  .find("boolean false"),
              std::string::npos)
        << "a live stream cannot seek";

    ::kill(static_cast<pid_t>(p.pid()), SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.errorLog(), "");
    // The server loops forever accepting connections, so it has to be killed.
    server.kill();
    server.waitForFinished(3000);
}

} // namespace
