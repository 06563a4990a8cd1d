// Helpers for the window tests: one QApplication for the program, collected
// error reports, a temporary working folder, and X properties read with xprop.
#pragma once

#include "errorreport.h"
#include "fixtures.h"
#include "player.h"
#include "tform1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace apptest {

// The application object, created once with the test display.
QApplication& app();

// Processes events until `done` holds or `ms` pass; returns `done()`.
bool waitFor(const std::function<bool()>& done, int ms = 3000);
// Processes events for `ms`.
void pump(int ms);
// Processes events until the open `player` has under way was played or given up.
bool settled(const tarvena::Player& player);
// Processes events until the sound output of a window whose start-up completed
// is open: start-up opens it at the window's first paint, or a second later
// when the window is not shown.
bool outputOpened(const tarvena::TForm1& form);

// Runs `f` from the application's own event loop. A nested loop inside it (a
// message box, a drag) then runs even after a close of an earlier test has
// asked the application to quit, which makes nested loops return at once.
void inEventLoop(const std::function<void()>& f);

// Collects every error report while it lives, instead of a dialog.
class ErrorCollector {
public:
    ErrorCollector();
    ~ErrorCollector();
    QStringList reports;
};

// Makes a fresh temporary folder the working directory while it lives.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    std::filesystem::path operator/(const std::string& name) const { return dir_ / name; }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    testsupport::TempDir dir_;
    std::filesystem::path previous_;
};

// Writes `entries` as a playlist file (UTF-16LE with its mark, CR LF).
void writePlaylist(const std::filesystem::path& file, const QStringList& entries);

using testsupport::shell;
// `xprop -id <window> <property>` output.
std::string xprop(unsigned long window, const std::string& property);

} // namespace apptest
