// The program as a desktop citizen: the entries named on the command line,
// the media keys and the MPRIS service. All of it starts once the window has
// first been mapped, so nothing of it delays the window.
#pragma once

#include "hotkey_backend.h"
#include "mpris_service.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace tarvena {

class TForm1;

class DesktopIntegration : public QObject, public MprisHost {
    Q_OBJECT
public:
    // `entries`: what the command line asked to play.
    DesktopIntegration(TForm1& form, QStringList entries, QObject* parent = nullptr);
    ~DesktopIntegration() override;

    // MprisHost
    void raiseWindow() override;
    void quit() override;
    void run(const std::function<void()>& command) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start();

    TForm1& form_;
    QStringList entries_;
    bool started_ = false;
    std::unique_ptr<HotkeyBackend> mediaKeys_;
    std::unique_ptr<MprisService> mpris_;
};

} // namespace tarvena
