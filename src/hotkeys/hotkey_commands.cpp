/*
 * Maps each of the fourteen hotkey ids, and no other, to a player command or a main-window action,
 * then refreshes the status. The ids follow the hotkey table: 1 and 2 are the short seeks, and 12
 * and 13 are the long seeks with Shift.
 */
#include "hotkey_commands.h"

namespace tarvena {

HotkeyCommands::HotkeyCommands(Player& player, Playlist& playlist, HotkeyWindow& window)
    : player_(player), playlist_(playlist), window_(window), commands_(player, playlist) {}

void HotkeyCommands::WMHotKey(std::uint32_t id) {
    switch (id) {
    case 1:
        commands_.seekBack(PlayerCommands::kShortSeek);
        break;
    case 2:
        commands_.seekForwardFaded();
        break;
    case 3:
        commands_.volumeUp();
        break;
    case 4:
        commands_.volumeDown();
        break;
    case 5:
        commands_.previousEntry();
        break;
    case 6:
        commands_.nextEntry();
        break;
    case 7:
        commands_.currentEntryAgain();
        break;
    case 8:
        commands_.stop();
        break;
    case 9:
        commands_.pauseResume();
        break;
    case 10:
        window_.trayClick();
        break;
    case 11:
        window_.TarvenaTransparentar();
        break;
    case 12:
        commands_.seekBack(PlayerCommands::kLongSeek);
        break;
    case 13:
        commands_.seekForward(PlayerCommands::kLongSeek);
        break;
    case 14:
        jumpToFile();
        break;
    default:
        break;
    }
    // Also reached for ids outside 1..14, which run nothing.
    player_.ActualizarGUI();
}

// Enters the mode over a non-empty playlist; otherwise leaves it, which also
// restores the normal view when the playlist is empty.
void HotkeyCommands::jumpToFile() {
    // Works as a toggle: when the mode is active, or the playlist is empty, the argument is false.
    // Only an inactive mode over, say, three entries enters.
    window_.ModoJumpToFile(!window_.jumpToFileActive() && playlist_.count() > 0);
}

} // namespace tarvena
