// WMHotKey: the command behind each hotkey id, followed by a status refresh.
#pragma once

#include "commands.h"
#include "player.h"
#include "playlist.h"

#include <cstdint>

namespace tarvena {

// What the hotkeys need of the main window.
class HotkeyWindow {
public:
    virtual ~HotkeyWindow() = default;
    virtual void trayClick() = 0;                // show the window, or hide it to the tray
    virtual void TarvenaTransparentar() = 0;     // translucency on or off
    virtual bool jumpToFileActive() const = 0;   // JTFActive: jump-to-file mode is on
    virtual void ModoJumpToFile(bool enter) = 0; // enter or leave jump-to-file mode
};

class HotkeyCommands {
public:
    HotkeyCommands(Player& player, Playlist& playlist, HotkeyWindow& window);

    // Runs the command of hotkey `id` (none for an unknown id), then
    // ActualizarGUI. A TarvenaError of a command propagates to the caller
    // (who shows the error report); the refresh is then skipped.
    void WMHotKey(std::uint32_t id);

private:
    void jumpToFile();

    Player& player_;
    Playlist& playlist_;
    HotkeyWindow& window_;
    PlayerCommands commands_;
};

} // namespace tarvena
