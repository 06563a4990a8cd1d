/*
 * Holds back the command-line entries, the media keys and the MPRIS service until the window is
 * first exposed. The constructor watches the native window; the first exposed event removes that
 * watch and queues start. start plays the entries once, creates the key backend and, when a
 * session bus exists, the MPRIS service. run executes commands from keys and the bus, updates the
 * GUI after each one and turns an exception into a report queued for later.
 */
#include "desktop_integration.h"

#include "errorreport.h"
#include "media_keys.h"
#include "session_bus.h"
#include "tform1.h"
#include "x11_hotkeys.h"

#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace tarvena {

DesktopIntegration::DesktopIntegration(TForm1& form, QStringList entries, QObject* parent)
    : QObject(parent), form_(form), entries_(std::move(entries)) {
    // winId forces the native window to exist, so windowHandle() below is not null.
    form_.winId(); // the native window exists from here on
    form_.windowHandle()->installEventFilter(this);
}

DesktopIntegration::~DesktopIntegration() = default;

bool DesktopIntegration::eventFilter(QObject* watched, QEvent* event) {
    if (!started_ && watched == form_.windowHandle() && event->type() == QEvent::Expose &&
        form_.windowHandle()->isExposed()) {
        // The flag and the removed filter make sure start is queued only once, even if more Expose
        // events arrive before it runs.
        started_ = true;
        form_.windowHandle()->removeEventFilter(this);
        // After the first paint: this is queued behind it.
        QTimer::singleShot(0, this, &DesktopIntegration::start);
    }
    return QObject::eventFilter(watched, event);
}

void DesktopIntegration::start() {
    PlayerCommands commands(form_.player(), form_.playlist());
    if (!entries_.isEmpty()) {
        run([&] { commands.openEntries(entries_); });
        // The entries are played only once; clearing them drops the list.
        entries_.clear();
    }
    mediaKeys_ = std::make_unique<X11HotkeyBackend>();
    registerMediaKeys(*mediaKeys_);
    connect(mediaKeys_.get(), &HotkeyBackend::pressed, this, [this](int id) {
        PlayerCommands c(form_.player(), form_.playlist());
        // Each key press builds fresh commands over the current player and playlist.
        run([&] { runMediaKey(id, c); });
    });
    if (const auto bus = sessionBusIfAny()) {
        mpris_ = std::make_unique<MprisService>(form_.player(), form_.playlist(), *this);
        // When the service cannot start on the bus, it is dropped and the program runs without
        // MPRIS.
        if (!mpris_->start(*bus)) mpris_.reset();
    }
}

void DesktopIntegration::raiseWindow() {
    // A hidden window (in the tray) comes back through the same path as a tray click.
    if (!form_.isVisible())
        form_.trayClick();
    else
        form_.bringToForeground();
}

void DesktopIntegration::quit() {
    guarded([&] { form_.Cerrar1Click(); });
}

// The report is shown from the event loop, after the caller (a D-Bus method
// call) has had its answer.
void DesktopIntegration::run(const std::function<void()>& command) {
    try {
        command();
        // The GUI is refreshed only after the command succeeded; an exception skips it.
        form_.player().ActualizarGUI();
    } catch (const std::exception& e) {
        const QString text = QString::fromUtf8(e.what());
        // The text is copied into the lambda, because the exception object does not outlive the
        // catch block.
        QTimer::singleShot(0, this, [text] { showErrorReport(text); });
    }
}

} // namespace tarvena
