// The real build/tarvena as a child process on the test display, in a working
// folder of its own, with reports going to a log file instead of dialogs.
#pragma once

#include <QProcess>
#include <QRect>
#include <QString>

#include <filesystem>
#include <string>

namespace e2e {

std::string shell(const std::string& command);
std::string readFile(const std::filesystem::path& p);
// Writes `entries` as UTF-8 lines without a mark (the program rewrites it as UTF-16).
void writeUtf8List(const std::filesystem::path& p, int count);

class Program {
public:
    // Starts tarvena in `workDir` with SDL_AUDIODRIVER=`audioDriver`.
    Program(const std::filesystem::path& workDir, const QString& audioDriver = "dummy");
    ~Program();

    qint64 pid() const { return process_.processId(); }
    // Waits for the window to be mapped; false on a timeout or an early exit.
    bool waitMapped(int ms = 10000);
    // The tray icon's place as the program reports it; empty on a timeout.
    QRect trayGeometry(int ms = 10000);
    // The X id of the main window (0: none).
    unsigned long window();
    bool isMapped();
    // Waits for the process to end; its exit code, or -1 on a timeout or a crash.
    int waitExit(int ms = 10000);
    std::string errorLog() const { return readFile(log_); }
    std::string stderrText();

private:
    bool waitForLine(const QString& prefix, QString* line, int ms);
    QProcess process_;
    std::filesystem::path log_;
    unsigned long window_ = 0;
    QString stderr_;
};

} // namespace e2e
