// The real build/tarvena as a child process on the test display, in a working
// folder of its own, with reports going to a log file instead of dialogs.
#pragma once

#include "fixtures.h"

#include <QMargins>
#include <QProcess>
#include <QRect>
#include <QString>

#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace e2e {

using testsupport::readFile;
using testsupport::shell;

// Writes `entries` as UTF-8 lines without a mark (the program rewrites it as UTF-16).
void writeUtf8List(const std::filesystem::path& p, int count);

void sleepMs(int ms);

// The frame the window manager reports around `window` (_NET_FRAME_EXTENTS;
// zero when none), and the window's outer rectangle: its client area on the
// screen grown by that frame. `display` empty: the test display.
QMargins frameExtents(unsigned long window, const std::string& display = {});
QRect outerRect(unsigned long window, const std::string& display = {});
// Polls `done` until it holds or `ms` pass; returns `done()`.
bool eventually(const std::function<bool()>& done, int ms = 8000);

// Holds once reached and still holds a moment later: a reading taken across a
// change (half old, half new sound) cannot pass by chance.
bool settles(const std::function<bool()>& done, int ms = 8000);

// Another X client with a connection of its own, as another program would be.
class XClient {
public:
    XClient();
    ~XClient();
    bool ok() const { return symbols_ != nullptr; }
    // Grabs the key on the root window (without lock variants); false when
    // another client holds it for some keycode of the key.
    bool grab(std::uint16_t modifiers, std::uint32_t keysym);
    void ungrab(std::uint16_t modifiers, std::uint32_t keysym);
    // True when nobody else holds the key: the grab is taken and given back.
    bool isFree(std::uint16_t modifiers, std::uint32_t keysym);

private:
    void forEachKeycode(std::uint32_t keysym, const std::function<void(std::uint8_t)>& f);
    xcb_connection_t* c_;
    std::uint32_t root_ = 0;
    xcb_key_symbols_t* symbols_ = nullptr;
};

// A session bus of the test's own (dbus-daemon --session), stopped with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    bool ok() const { return !address_.empty() && pid_ > 0; }
    const std::string& address() const { return address_; }
    // "DBUS_SESSION_BUS_ADDRESS=...", for a Program's environment.
    QString environment() const;
    // Runs a shell command that talks to this bus; its stdout and stderr.
    std::string run(const std::string& command) const;

private:
    std::string address_;
    int pid_ = -1;
};

// An X server with a window manager (openbox, as the tests configure it) and
// no tray host, as a bare desktop has; stopped with the object.
class BareDisplay {
public:
    BareDisplay();
    ~BareDisplay();
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; } // ":N"
    // Runs a shell command on this display; its stdout.
    std::string run(const std::string& command) const;

private:
    QProcess server_, windowManager_;
    std::string name_;
    bool ok_ = false;
};

// Asks the window manager of `display` (empty: the test display) to close
// `window`, as its close button does (_NET_CLOSE_WINDOW).
void requestClose(unsigned long window, const std::string& display = {});

class Program {
public:
    // Starts tarvena in `workDir` with SDL_AUDIODRIVER=`audioDriver`.
    Program(const std::filesystem::path& workDir, const QString& audioDriver = "dummy");
    // The same, with further "NAME=value" settings of its environment ("-NAME"
    // removes NAME).
    Program(const std::filesystem::path& workDir, const QString& audioDriver,
            const QStringList& extraEnv);
    // The same, with command-line arguments.
    // `runIn`, when given, is the working folder instead of `workDir` (which
    // still holds the executable's copy and the error log).
    Program(const std::filesystem::path& workDir, const QString& audioDriver,
            const QStringList& extraEnv, const QStringList& arguments,
            const std::filesystem::path& runIn = {});
    ~Program();

    qint64 pid() const { return process_.processId(); }
    // Waits for the window to be mapped and to stand where it stays (the
    // program puts it back where it asked for once the window manager has
    // placed it, within 0.1 s: a click before then may land elsewhere);
    // false on a timeout or an early exit.
    bool waitMapped(int ms = 10000);
    // Waits for the window's first expose only.
    bool waitExposed(int ms = 10000);
    // The tray icon's place as the program reports it; empty on a timeout.
    QRect trayGeometry(int ms = 10000);
    // The X id of the main window (0: none).
    unsigned long window();
    bool isMapped();
    // Whether the process is still running (it has neither exited nor crashed).
    bool running();
    // Waits for the process to end; its exit code, or -1 on a timeout or a crash.
    int waitExit(int ms = 10000);
    std::string errorLog() const { return readFile(log_); }
    std::string stderrText();
    // Waits until stderr holds `text`; false on a timeout or an early exit.
    bool waitForStderr(const std::string& text, int ms = 10000);

private:
    bool waitForLine(const QString& prefix, QString* line, int ms);
    QProcess process_;
    std::filesystem::path log_;
    unsigned long window_ = 0;
    QString stderr_;
};

// The sound a program writes through SDL's disk driver (raw s16 stereo at
// 44.1 kHz), read while the file grows.
class DiskSound {
public:
    explicit DiskSound(std::filesystem::path file) : file_(std::move(file)) {}
    const std::filesystem::path& file() const { return file_; }
    // The left channel of the last `frames` frames written (fewer at the start).
    std::vector<std::int16_t> tail(int frames = 4096) const;
    // Of the tail: its RMS level, and which of `candidates` (Hz) dominates it,
    // or -1 when it is silent (RMS below `silence`) or no candidate stands out.
    double level() const;
    int dominant(const std::vector<double>& candidates, double silence = 100) const;

private:
    std::filesystem::path file_;
};

// The power of `hz` in `samples` at 44.1 kHz (Goertzel), scaled like a squared amplitude.
double tonePower(const std::vector<std::int16_t>& samples, double hz);
double rms(const std::vector<std::int16_t>& samples);

} // namespace e2e
