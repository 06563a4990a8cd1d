// System-wide hotkeys behind a small interface, so that other platforms
// (the Wayland desktop portal, Windows) can be added beside X11.
#pragma once

#include "hotkey_table.h"

#include <QObject>
#include <QString>

#include <memory>

namespace tarvena {

inline constexpr const char* kHotkeyFailureMessage =
    "Cannot assign one or more needed hotkeys.\r\nClosing down.";

class HotkeyBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes `key` system-wide. On failure returns false, holds nothing of
    // `key`, and sets `whyNot` to a sentence naming the combination.
    virtual bool registerKey(const Hotkey& key, QString* whyNot) = 0;
    // Gives back every key this backend holds.
    virtual void unregisterAll() = 0;

signals:
    // A registered key was pressed; emitted from the UI thread's event loop,
    // once per press (auto-repeat included).
    void pressed(int id);
};

// The backend of the platform Qt runs on: X11 on "xcb"; elsewhere one whose
// every registration fails and says why.
std::unique_ptr<HotkeyBackend> createHotkeyBackend(QObject* parent = nullptr);

struct HotkeyRegistration {
    int failedId = 0; // 0: all fourteen are held
    QString reason;   // why `failedId` could not be had
    bool ok() const { return failedId == 0; }
};

// Registers the table in id order, all or nothing: at the first failure the
// remaining ids are not tried, every key already taken is given back, and the
// reason goes to stderr as "tarvena: <reason>". The caller then shows
// kHotkeyFailureMessage and ends the process with status 0.
HotkeyRegistration registerHotkeyTable(HotkeyBackend& backend);

} // namespace tarvena
