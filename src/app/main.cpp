// tarvena: a compact always-on-top audio player.
#include "desktop_integration.h"
#include "entry_input.h"
#include "session_bus.h"
#include "sessionend.h"
#include "startupprobe.h"
#include "tform1.h"

#include <QApplication>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

bool waylandSession() {
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// In a Wayland session the window runs through XWayland: a Wayland client can
// neither place itself nor stay on top. A platform the user chose is kept.
void choosePlatform() {
    if (!waylandSession() || qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return;
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland"); // wayland if XWayland does not answer
}

void noteNativeWayland() {
    if (waylandSession() && QGuiApplication::platformName() == QLatin1String("wayland"))
        std::fprintf(stderr, "tarvena: running as a native Wayland window (no XWayland): the "
                             "window cannot stay on top, take its stored position or snap to "
                             "the screen edges\n");
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

} // namespace

int main(int argc, char** argv) {
    tarvena::probe::stamp("main");
    const tarvena::CommandLine line = tarvena::parseCommandLine(argumentsOf(argc, argv));
    if (line.action == tarvena::CommandLine::Action::Help) {
        std::fputs(qPrintable(tarvena::commandLineHelp()), stdout);
        return 0;
    }
    if (line.action == tarvena::CommandLine::Action::Version) {
        std::printf("tarvena %s\n", TARVENA_VERSION);
        return 0;
    }
    for (const QString& refused : line.refused)
        std::fprintf(stderr, "tarvena: %s\n", refused.toLocal8Bit().constData());

    choosePlatform();
    // fontconfig reads its configuration and caches (about 10 ms here) while
    // QApplication loads its plugins and connects to the display; the
    // window's first font would otherwise wait for that alone.
    std::jthread fontConfig([] { FcInit(); });
    tarvena::preventBusAutolaunch();
    // Qt takes its own options (-platform, -style, -stylesheet, …) from anywhere
    // in argv: it gets the program's name alone, so a file name is only a file.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    tarvena::probe::stamp("application");
    noteNativeWayland();
    QApplication::setApplicationName(QStringLiteral("tarvena"));
    // The window hides to the tray; only an allowed close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    // Files and addresses to play go to the copy that already runs, if any;
    // only this case asks the bus anything before the window is up.
    const QStringList& entries = line.entries;
    if (!entries.isEmpty()) {
        if (const auto bus = tarvena::sessionBusIfAny()) {
            switch (tarvena::openInRunningCopy(*bus, entries)) {
            case tarvena::Handover::NoneRunning:
                break;
            case tarvena::Handover::Handed:
                return 0;
            case tarvena::Handover::NoAnswer:
                std::fprintf(stderr,
                             "tarvena: the running copy did not answer within %d s; the files "
                             "were not handed to it\n",
                             tarvena::kHandoverTimeoutMs / 1000);
                return 0;
            }
        }
    }

    fontConfig.join();
    tarvena::TForm1 Form1;
    tarvena::probe::stamp("window");
    const auto startup = Form1.FormCreate();
    if (startup == tarvena::TForm1::Startup::Fatal) return 0;

    tarvena::SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &tarvena::SessionEnd::terminateRequested, &Form1,
                     &tarvena::TForm1::endSession);
    QObject::connect(&sessionEnd, &tarvena::SessionEnd::commitDataRequested, &Form1,
                     &tarvena::TForm1::commitSessionData);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &Form1,
                     &tarvena::TForm1::saveBeforeQuit);

    // A start-up stopped by an error never opened the output: nothing is played then.
    tarvena::DesktopIntegration desktop(
        Form1, startup == tarvena::TForm1::Startup::Completed ? entries : QStringList());
    Form1.show();
    tarvena::probe::stamp("shown");
    QApplication::exec();
    // An output still being opened (a hung sound server) cannot be waited for,
    // and is left behind. Otherwise the engine closes at exit (BASS_Init set
    // that up), once the window and the player's workers, which may still be
    // freeing channels, are gone.
    if (Form1.engineStillOpening()) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
