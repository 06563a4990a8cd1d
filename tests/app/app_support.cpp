#include "app_support.h"

#include "settings_path.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdlib>

namespace apptest {

QApplication& app() {
    static int argc = 1;
    static char name[] = "tarvena_app_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        // Playing in tests makes no sound; a missing runtime folder only warns.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        auto* a = new QApplication(argc, argv);
        QApplication::setApplicationName(QStringLiteral("tarvena"));
        QApplication::setQuitOnLastWindowClosed(false);
        return a;
    }();
    return *instance;
}

bool waitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool settled(const tarvena::Player& player) {
    return waitFor([&] { return !player.opening(); }, 20000);
}

bool outputOpened(const tarvena::TForm1& form) {
    return waitFor([&] { return BASS_GetVolume() >= 0 && !form.engineStillOpening(); });
}

void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

void inEventLoop(const std::function<void()>& f) {
    QTimer::singleShot(0, [&] {
        f();
        // Not quit(): that first asks every visible window to close, the main
        // window refuses (it goes to the tray), and the loop would run on.
        QCoreApplication::exit(0);
    });
    QCoreApplication::exec();
}

ErrorCollector::ErrorCollector() {
    tarvena::setErrorReportHook([this](const QString& text) { reports << text; });
}
ErrorCollector::~ErrorCollector() {
    tarvena::setErrorReportHook(nullptr);
}

WorkDir::WorkDir() : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
    // Where to resume is kept in the test's folder, never the user's.
    setenv("XDG_STATE_HOME", (dir_.path() / "state").c_str(), 1);
    // Every test starts from the first-start settings.
    std::error_code ec;
    std::filesystem::remove(
        tarvena::SettingsFilePath(QCoreApplication::applicationFilePath()).toStdString(), ec);
}
WorkDir::~WorkDir() {
    std::filesystem::current_path(previous_);
}

void writePlaylist(const std::filesystem::path& file, const QStringList& entries) {
    QByteArray bytes("\xFF\xFE", 2);
    for (const QString& e : entries) {
        const QString line = e + QStringLiteral("\r\n");
        bytes.append(reinterpret_cast<const char*>(line.utf16()), line.size() * 2);
    }
    testsupport::writeFile(file, bytes.toStdString());
}

std::string xprop(unsigned long window, const std::string& property) {
    return shell("xprop -id " + std::to_string(window) + " " + property + " 2>&1");
}

} // namespace apptest
