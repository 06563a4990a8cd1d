// The keyboard's media keys (XF86AudioPlay, Pause, Stop, Next, Prev), taken
// without modifiers where they are free. Unlike the fourteen hotkeys they are
// optional: a key another program holds (a desktop's media-key daemon, which
// then forwards it over MPRIS) is skipped without a word.
#pragma once

#include "commands.h"
#include "hotkey_backend.h"

#include <array>

namespace tarvena {

inline constexpr int kMediaKeyCount = 5;
// Ids 101..105, apart from the hotkey table's 1..14.
const std::array<Hotkey, kMediaKeyCount>& mediaKeyTable();

// Registers each media key it can on `backend`; returns how many it got.
int registerMediaKeys(HotkeyBackend& backend);

// Runs the command of media key `id` (none for other ids); false for other ids.
bool runMediaKey(int id, PlayerCommands& commands);

} // namespace tarvena
