// The end of the session: SIGTERM, SIGHUP and SIGINT, and the session
// manager's request to save, reach the UI thread as one signal.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace tarvena {

class SessionEnd : public QObject {
    Q_OBJECT
public:
    // Installs the handlers for the three Unix signals (self-pipe).
    explicit SessionEnd(QObject* parent = nullptr);
    ~SessionEnd() override;

signals:
    // A Unix signal asked the process to end (UI thread).
    void terminateRequested(int signalNumber);
    // The session manager asks for the data to be saved (UI thread).
    void commitDataRequested();

private:
    void readSignal();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tarvena
