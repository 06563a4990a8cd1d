// System-wide hotkeys behind a small interface: X11 key grabs, or the desktop
// portal's GlobalShortcuts in a Wayland session.
#pragma once

#include "hotkey_table.h"

#include <QObject>
#include <QString>

#include <memory>
#include <span>

namespace tarvena {

class HotkeyBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Takes `key` system-wide. On failure returns false, holds nothing of
    // `key`, and sets `whyNot` to a sentence naming the combination.
    virtual bool registerKey(const Hotkey& key, QString* whyNot) = 0;
    // Registers `keys` in order, as registerKey does each, up to the first
    // that fails: returns its index (its reason in `whyNot`; nothing of it
    // or of the keys after it is held), or -1 when every key is held.
    virtual int registerKeys(std::span<const Hotkey> keys, QString* whyNot);
    // Gives back every key this backend holds.
    virtual void unregisterAll() = 0;
    // Called once every key is registered. A backend that binds the whole
    // table at once, and may wait for the user's consent to do so, starts
    // that here and answers later: with refused() if it cannot have them all.
    // Others hold their keys already and do nothing.
    virtual void submit() {}

signals:
    // A registered key was pressed; emitted from the UI thread's event loop,
    // once per press (auto-repeat included).
    void pressed(int id);
    // After submit(): the keys registered cannot all be had (the reason is
    // on stderr already). The caller then ends as when a registration fails.
    void refused(const QString& reason);
};

// The backend for this session, chosen once at start-up: in a Wayland
// session (WAYLAND_DISPLAY set) with a session bus, the desktop portal's
// global shortcuts, which fall back to X11 grabs when the portal lacks them;
// otherwise X11 grabs on "xcb", and off "xcb" a backend whose every
// registration fails and says why.
std::unique_ptr<HotkeyBackend> createHotkeyBackend(QObject* parent = nullptr);

struct HotkeyRegistration {
    int failedId = 0; // 0: all fourteen are held
    QString reason;   // why `failedId` could not be had
    bool ok() const { return failedId == 0; }
};

// Registers the table in id order, all or nothing: at the first failure the
// remaining ids are not tried, every key already taken is given back, and the
// reason goes to stderr as "tarvena: <reason>". The caller then shows its
// hotkey failure message and ends the process with status 0. When every key is
// registered the table is submitted; a later refused() is the same failure.
HotkeyRegistration registerHotkeyTable(HotkeyBackend& backend);

} // namespace tarvena
