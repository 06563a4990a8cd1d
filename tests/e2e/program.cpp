/*
 * Helpers for end-to-end tests of the real program. They cover polling (eventually, settles), an
 * independent X connection for key grabs, reading window frames and rectangles through xprop and
 * xwininfo, a private session bus, and a throwaway Xvfb display with openbox. They also send
 * _NET_CLOSE_WINDOW to a window manager. Program copies and launches the executable with a
 * controlled environment and reads its "tarvena-probe" lines from stderr, which it accumulates in
 * stderr_ so that any wait also sees earlier output. DiskSound reads the raw file SDL's disk
 * driver grows and judges it by RMS level and Goertzel tone power.
 */
#include "program.h"

#include <QElapsedTimer>
#include <QProcessEnvironment>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {

void writeUtf8List(const std::filesystem::path& p, int count) {
    // Binary mode keeps each line ending a bare LF.
    std::ofstream out(p, std::ios::binary);
    for (int i = 0; i < count; ++i)
        out << "/music/pista " << i << " \xC3\xB1.mp3\n";
}

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Checks every 40 ms; with ms = 8000 that is 200 tries plus one final check after the deadline, so
// a condition that turns true at the very end still counts. The time done() itself takes is not
// counted, so the real wait can exceed ms.
bool eventually(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited < ms; waited += 40) {
        if (done()) return true;
        sleepMs(40);
    }
    return done();
}

// Up to three rounds, each reaching the condition and checking it again 250 ms later; a condition
// that flips back starts another round. The result is false when it is never reached within ms, or
// is still unstable after three rounds.
bool settles(const std::function<bool()>& done, int ms) {
    for (int tries = 0; tries < 3; ++tries) {
        if (!eventually(done, ms)) return false;
        sleepMs(250);
        if (done()) return true;
    }
    return false;
}

// A null display name means the DISPLAY variable. On a failed connection root_ and symbols_ stay
// unset and ok() is false; the destructor still disconnects, as xcb requires for every connection
// it returns.
XClient::XClient() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    symbols_ = xcb_key_symbols_alloc(c_);
}

XClient::~XClient() {
    if (symbols_) xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
}

// A keysym can map to several keycodes, and each is grabbed separately. The checked request makes
// a grab already held by another client come back as an error, counted as refused. A keysym with
// no keycode gives false, and grabs taken before a refusal stay held until ungrab.
bool XClient::grab(std::uint16_t modifiers, std::uint32_t keysym) {
    int codes = 0, refused = 0;
    forEachKeycode(keysym, [&](std::uint8_t code) {
        ++codes;
        xcb_generic_error_t* error =
            xcb_request_check(c_, xcb_grab_key_checked(c_, 1, root_, modifiers, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        if (error) ++refused;
        std::free(error);
    });
    return codes > 0 && refused == 0;
}

void XClient::ungrab(std::uint16_t modifiers, std::uint32_t keysym) {
    // Unchecked requests get no reply, so the flush is what sends them to the server.
    forEachKeycode(keysym, [&](std::uint8_t code) { xcb_ungrab_key(c_, code, root_, modifiers); });
    xcb_flush(c_);
}

bool XClient::isFree(std::uint16_t modifiers, std::uint32_t keysym) {
    // The ungrab runs even after a partial success, so no keycode stays grabbed.
    const bool got = grab(modifiers, keysym);
    ungrab(modifiers, keysym);
    return got;
}

void XClient::forEachKeycode(std::uint32_t keysym, const std::function<void(std::uint8_t)>& f) {
    // Returns an allocated list ended by XCB_NO_SYMBOL, or null when the keysym has no keycode; it
    // is freed after the walk.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols_, keysym);
    for (const xcb_keycode_t* k = codes; k && *k != XCB_NO_SYMBOL; ++k)
        if (*k != 0) f(*k);
    std::free(codes);
}

namespace {

std::string onDisplay(const std::string& display) {
    // With an empty name the command inherits the test's DISPLAY; otherwise it gets an assignment
    // prefix such as "DISPLAY=:151 ".
    return display.empty() ? std::string() : "DISPLAY=" + display + " ";
}

// The number after `label` in `text`, or 0.
int numberAfter(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    // atoi skips the blank after the label, so "Width: 326" gives 326; a missing label gives 0.
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + label.size());
}

} // namespace

QMargins frameExtents(unsigned long window, const std::string& display) {
    // "_NET_FRAME_EXTENTS(CARDINAL) = 1, 1, 20, 5": left, right, top, bottom.
    const std::string text =
        shell(onDisplay(display) + "xprop -id " + std::to_string(window) + " _NET_FRAME_EXTENTS");
    // xprop prints left, right, top, bottom, while QMargins takes left, top, right, bottom, hence
    // the reordering below. Output without "= ", such as a missing property, or fewer than four
    // numbers, yields null margins.
    int l = 0, r = 0, t = 0, b = 0;
    const auto eq = text.find("= ");
    if (eq == std::string::npos ||
        std::sscanf(text.c_str() + eq + 2, "%d, %d, %d, %d", &l, &r, &t, &b) != 4)
        return {};
    return QMargins(l, t, r, b);
}

QRect outerRect(unsigned long window, const std::string& display) {
    const std::string info = shell(onDisplay(display) + "xwininfo -id " + std::to_string(window));
    // xwininfo gives the client area in root coordinates. For example, a client at (101, 140)
    // sized 398 x 125 with a frame of 1, 1, 20, 5 becomes the outer rectangle (100, 120) sized 400
    // x 150.
    const QRect client(numberAfter(info, "Absolute upper-left X:"),
                       numberAfter(info, "Absolute upper-left Y:"), numberAfter(info, "Width:"),
                       numberAfter(info, "Height:"));
    return client.marginsAdded(frameExtents(window, display));
}

PrivateBus::PrivateBus() {
    // --fork returns once the daemon is up; the address is read from the first output line and the
    // pid after it. If either is missing, pid_ stays -1 and ok() is false.
    std::istringstream out(shell("dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::getline(out, address_);
    out >> pid_;
}

PrivateBus::~PrivateBus() {
    // The daemon runs detached, so only a pid that was read can be signalled.
    if (pid_ > 0) ::kill(pid_, SIGTERM);
}

QString PrivateBus::environment() const {
    return "DBUS_SESSION_BUS_ADDRESS=" + QString::fromStdString(address_);
}

std::string PrivateBus::run(const std::string& command) const {
    // The address is quoted because it contains characters such as ';' and '='; stderr is merged
    // so errors reach the caller.
    return shell("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' " + command + " 2>&1");
}

BareDisplay::BareDisplay() {
    // Scans upward from :150 past any display that has a lock file or socket, so a running server
    // is never reused.
    int n = 150;
    while (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
           std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        ++n;
    name_ = ":" + std::to_string(n);
    server_.start(
        "Xvfb", {QString::fromStdString(name_), "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    if (!server_.waitForStarted() ||
        !eventually([&] { return run("xdpyinfo >/dev/null 2>&1 && echo up") == "up"; }))
        return;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QString::fromStdString(name_));
    windowManager_.setProcessEnvironment(env);
    windowManager_.start("openbox", {"--config-file", TARVENA_OPENBOX_RC});
    // ok_ holds only after openbox has set _NET_SUPPORTING_WM_CHECK on the root window, which an
    // EWMH window manager does once it manages the screen.
    ok_ =
        windowManager_.waitForStarted() && eventually([&] {
            return run("xprop -root _NET_SUPPORTING_WM_CHECK").find("window") != std::string::npos;
        });
}

BareDisplay::~BareDisplay() {
    // The window manager is stopped before the X server it is a client of.
    for (QProcess* p : {&windowManager_, &server_}) {
        p->terminate();
        if (!p->waitForFinished(3000)) p->kill();
    }
}

std::string BareDisplay::run(const std::string& command) const {
    return shell("DISPLAY=" + name_ + " " + command);
}

void requestClose(unsigned long window, const std::string& display) {
    xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), nullptr);
    // xcb_disconnect returns void, so a failed connection is released and the function ends in one
    // statement.
    if (xcb_connection_has_error(c)) return xcb_disconnect(c);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const char name[] = "_NET_CLOSE_WINDOW";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (atom) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = static_cast<xcb_window_t>(window);
        event.type = atom->atom;
        event.data.data32[0] = XCB_CURRENT_TIME;
        event.data.data32[1] = 2; // from a pager or taskbar, as a user's request
        // Checked: the reply is a round trip, so the server has taken the
        // request before the connection closes (a request still unread when
        // the server sees the close is dropped with it).
        std::free(
            xcb_request_check(c, xcb_send_event_checked(c, 0, root,
                                                        XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT |
                                                            XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                                        reinterpret_cast<const char*>(&event))));
        std::free(atom);
    }
    xcb_disconnect(c);
}

Program::Program(const std::filesystem::path& workDir, const QString& audioDriver)
    : Program(workDir, audioDriver, QStringList()) {}

Program::Program(const std::filesystem::path& workDir, const QString& audioDriver,
                 const QStringList& extraEnv)
    : Program(workDir, audioDriver, extraEnv, QStringList()) {}

// Overrides from extraEnv come after SDL_AUDIODRIVER and XDG_STATE_HOME, so tests can change or
// remove them, but before the log, probe and ASan settings, which always apply. "A=b=c" sets A to
// "b=c", because section('=', 1) runs to the end of the string.
Program::Program(const std::filesystem::path& workDir, const QString& audioDriver,
                 const QStringList& extraEnv, const QStringList& arguments,
                 const std::filesystem::path& runIn)
    : log_(workDir / "errors.log") {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("SDL_AUDIODRIVER", audioDriver);
    // The state file (where to resume) stays in the test's folder unless a test names one.
    env.insert("XDG_STATE_HOME", QString::fromStdString((workDir / "state").string()));
    for (const QString& setting : extraEnv) {
        if (setting.startsWith('-'))
            env.remove(setting.mid(1));
        else
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
    }
    env.insert("TARVENA_ERROR_LOG", QString::fromStdString(log_.string()));
    // Makes the program print the "tarvena-probe" lines that waitForLine looks for.
    env.insert("TARVENA_STARTUP_PROBE", "1");
    // In a sanitizer build the whole program's exit would also be judged by
    // LeakSanitizer, which then reports what Qt's own threads and caches still
    // hold (their stacks end inside Qt's frames); leaks are checked in-process
    // by the window tests, here the exit status must be the program's own.
    const QString asan = env.value("ASAN_OPTIONS");
    // Appending keeps any options the caller already set.
    env.insert("ASAN_OPTIONS", asan.isEmpty() ? QStringLiteral("detect_leaks=0")
                                              : asan + QStringLiteral(":detect_leaks=0"));
    process_.setProcessEnvironment(env);
    process_.setWorkingDirectory(
        QString::fromStdString((runIn.empty() ? workDir : runIn).string()));
    // A copy of the program in the working folder, so its settings file lies there too.
    const std::filesystem::path exe = workDir / "tarvena";
    std::error_code ec;
    // Errors go to ec instead of throwing; a failed copy then shows up when start fails below.
    std::filesystem::copy_file(TARVENA_EXE, exe, std::filesystem::copy_options::overwrite_existing,
                               ec);
    process_.start(QString::fromStdString(exe.string()), arguments);
    if (!process_.waitForStarted())
        std::fprintf(stderr, "cannot start %s: %s\n", qPrintable(process_.program()),
                     qPrintable(process_.errorString()));
}

Program::~Program() {
    // SIGKILL: the test is done with the process and its exit status is no longer checked.
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

std::string Program::stderrText() {
    // readAllStandardError returns only bytes not yet read, so they are appended and the whole
    // history is returned.
    stderr_ += QString::fromLocal8Bit(process_.readAllStandardError());
    return stderr_.toStdString();
}

// All of stderr is split again on each pass, so a line printed before the call matches too. Lines
// are checked before the exit test, so output from a process that has just ended is still found.
bool Program::waitForLine(const QString& prefix, QString* line, int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        stderrText();
        for (const QString& l : stderr_.split('\n'))
            if (l.startsWith(prefix)) {
                *line = l;
                return true;
            }
        if (process_.state() == QProcess::NotRunning) return false;
        process_.waitForReadyRead(50);
    }
    return false;
}

bool Program::waitForStderr(const std::string& text, int ms) {
    QElapsedTimer t;
    t.start();
    while (stderrText().find(text) == std::string::npos) {
        if (t.elapsed() >= ms || process_.state() == QProcess::NotRunning) return false;
        process_.waitForReadyRead(50);
    }
    return true;
}

bool Program::waitMapped(int ms) {
    QString line;
    // The "settled" probe line marks the window mapped and put back where the program asked.
    return waitForLine("tarvena-probe settled ", &line, ms);
}

bool Program::waitExposed(int ms) {
    QString line;
    // The "mapped" probe line comes at the first expose, before any settling.
    return waitForLine("tarvena-probe mapped ", &line, ms);
}

QRect Program::trayGeometry(int ms) {
    QString line;
    if (!waitForLine("tarvena-probe tray ", &line, ms)) return {};
    const QStringList f = line.split(' ');
    // "tarvena-probe tray 990 0 24 24" splits into six fields and gives QRect(990, 0, 24, 24); any
    // other field count gives an empty rectangle.
    return f.size() == 6 ? QRect(f[2].toInt(), f[3].toInt(), f[4].toInt(), f[5].toInt()) : QRect();
}

// Only a found id is cached; 0 is not, so later calls search again.
unsigned long Program::window() {
    if (window_) return window_;
    // The main window is the one of ours the window manager manages (the tray
    // icon's window is embedded in the tray instead).
    const std::string managed = shell("xprop -root _NET_CLIENT_LIST");
    std::istringstream ids(shell("xdotool search --pid " + std::to_string(pid()) +
                                 " --name '^tarvena 1.40 - by Dovrel$' 2>/dev/null"));
    // xdotool prints decimal ids and xprop hex ones such as "0x1a00004, 0x1c00003". The comma
    // after each id, added to the last one here, keeps 0x1a0000 from matching 0x1a00004.
    for (std::string id; ids >> id;) {
        std::ostringstream hex;
        hex << "0x" << std::hex << std::stoul(id);
        if ((managed + ",").find(hex.str() + ",") != std::string::npos)
            return window_ = std::stoul(id);
    }
    return 0;
}

bool Program::isMapped() {
    // xwininfo reports the map state "IsViewable" only for a mapped window whose ancestors are
    // mapped too.
    return shell("xwininfo -id " + std::to_string(window())).find("IsViewable") !=
           std::string::npos;
}

bool Program::running() {
    // waitForFinished(0) processes a pending exit first, so the state read afterwards is current.
    return !process_.waitForFinished(0) && process_.state() == QProcess::Running;
}

int Program::waitExit(int ms) {
    if (!process_.waitForFinished(ms)) return -1;
    // A crash (CrashExit) gives -1, the same as a timeout.
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
}

std::vector<std::int16_t> DiskSound::tail(int frames) const {
    // The file grows while it is read; ate opens it at the end, so tellg gives its current size.
    std::ifstream in(file_, std::ios::binary | std::ios::ate);
    if (!in) return {};
    const std::streamoff size = in.tellg() / 4 * 4; // whole frames only
    // For example, 10003 bytes round down to 10000, and with 4096 frames all 10000 are read,
    // starting at offset 0.
    const std::streamoff bytes = std::min<std::streamoff>(size, std::streamoff(frames) * 4);
    std::string raw(static_cast<std::size_t>(bytes), '\0');
    in.seekg(size - bytes);
    in.read(raw.data(), bytes);
    std::vector<std::int16_t> left;
    left.reserve(raw.size() / 4);
    // Each 4-byte frame starts with the left sample, little-endian.
    for (std::size_t i = 0; i + 3 < raw.size(); i += 4)
        left.push_back(static_cast<std::int16_t>(static_cast<unsigned char>(raw[i]) |
                                                 static_cast<unsigned char>(raw[i + 1]) << 8));
    return left;
}

double DiskSound::level() const {
    return rms(tail());
}

int DiskSound::dominant(const std::vector<double>& candidates, double silence) const {
    const std::vector<std::int16_t> t = tail();
    // Fewer than 1024 samples are too few to judge a tone.
    if (t.size() < 1024 || rms(t) < silence) return -1;
    // A clean tone puts nearly all its power at its own frequency: the
    // winner must hold most of the signal's power, not just beat the others.
    const double total = rms(t) * rms(t);
    int best = -1;
    double bestPower = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const double p = tonePower(t, candidates[i]);
        if (p > bestPower) best = static_cast<int>(i), bestPower = p;
    }
    // For a pure sine of amplitude A, the total is A²/2 and its tone power is about A²/2, which
    // passes. For two equal tones each holds half the total and fails, so the result is -1. Ties
    // go to the earlier candidate because the comparison is strict.
    return bestPower > 0.5 * total ? best : -1;
}

double tonePower(const std::vector<std::int16_t>& samples, double hz) {
    if (samples.empty()) return 0;
    // The sample rate is fixed at the disk driver's 44.1 kHz; w is the tone's angle per sample,
    // for example about 0.0627 radians for 440 Hz.
    const double w = 2 * M_PI * hz / 44100.0;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::int16_t x : samples) {
        const double s0 = x + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The squared magnitude of the DFT term at hz, from the last two states of the recurrence.
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    const double n = static_cast<double>(samples.size());
    // A sine of amplitude A gives about (A * n / 2)^2; scaled to A^2 / 2, its mean square.
    return 2 * power / (n * n);
}

double rms(const std::vector<std::int16_t>& samples) {
    // Empty input gives 0, avoiding a division by zero; the sum is kept in double so the squares
    // of thousands of samples cannot overflow.
    if (samples.empty()) return 0;
    double sum = 0;
    for (std::int16_t x : samples)
        sum += double(x) * x;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

} // namespace e2e
