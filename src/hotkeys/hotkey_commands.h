// WMHotKey: the command behind each hotkey id, followed by a status refresh.
#pragma once

#include "player.h"
#include "playlist.h"

#include <chrono>
#include <cstdint>
#include <functional>

namespace tarvena {

// Polls `busy` until it returns false or `limit` has passed; false on timeout.
bool waitWhileBounded(const std::function<bool()>& busy, std::chrono::milliseconds limit);

// What the hotkeys need of the main window.
class HotkeyWindow {
public:
    virtual ~HotkeyWindow() = default;
    virtual void trayClick() = 0;              // show the window, or hide it to the tray
    virtual void TarvenaTransparentar() = 0;   // translucency on or off
    virtual bool jumpToFileActive() const = 0; // JTFActive: jump-to-file mode is on
    virtual void ModoJumpToFile(bool enter) = 0;
};

class HotkeyCommands {
public:
    HotkeyCommands(Player& player, Playlist& playlist, HotkeyWindow& window);

    // Runs the command of hotkey `id` (none for an unknown id), then
    // ActualizarGUI. A TarvenaError of a command propagates to the caller
    // (who shows the error report); the refresh is then skipped.
    void WMHotKey(std::uint32_t id);

    static constexpr float kShortSeek = 5.0f;
    static constexpr float kLongSeek = 60.0f;
    static constexpr int kVolumeStep = 5;
    static constexpr int kDipVolume = 1;        // channel volume during the short seek
    static constexpr DWORD kDipDownMs = 15;     // slide down before it
    static constexpr DWORD kDipUpMs = 30;       // slide back to 100 after it
    static constexpr int kDipWaitLimitMs = 100; // longest wait for the slide down

private:
    void seekBack(float seconds);
    void seekForward(float seconds);
    void seekForwardFaded();
    void volumeUp();
    void volumeDown();
    void previousEntry();
    void nextEntry();
    void currentEntryAgain();
    void jumpToFile();

    Player& player_;
    Playlist& playlist_;
    HotkeyWindow& window_;
};

} // namespace tarvena
