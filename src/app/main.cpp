// tarvena: a compact always-on-top audio player.
#include "engine.h"
#include "sessionend.h"
#include "startupprobe.h"
#include "tform1.h"

#include <QApplication>

int main(int argc, char** argv) {
    tarvena::probe::stamp("main");
    QApplication app(argc, argv);
    tarvena::probe::stamp("application");
    QApplication::setApplicationName(QStringLiteral("tarvena"));
    // The window hides to the tray; only an allowed close ends the program.
    QApplication::setQuitOnLastWindowClosed(false);

    tarvena::TForm1 Form1;
    tarvena::probe::stamp("window");
    if (Form1.FormCreate() == tarvena::TForm1::Startup::Fatal) return 0;
    tarvena::probe::stamp("created");

    tarvena::SessionEnd sessionEnd;
    QObject::connect(&sessionEnd, &tarvena::SessionEnd::terminateRequested, &Form1,
                     &tarvena::TForm1::endSession);
    QObject::connect(&sessionEnd, &tarvena::SessionEnd::commitDataRequested, &Form1,
                     &tarvena::TForm1::commitSessionData);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &Form1,
                     &tarvena::TForm1::saveBeforeQuit);

    Form1.show();
    QApplication::exec();
    // The engine's threads end before the process does.
    BASS_Free();
    return 0;
}
