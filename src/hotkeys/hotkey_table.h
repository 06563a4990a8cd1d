// The fourteen fixed system-wide hotkeys: id, modifiers and key.
#pragma once

#include <QString>

#include <array>
#include <cstdint>

namespace tarvena {

// Modifier bits of a hotkey (the same values as the Windows MOD_* flags).
enum HotkeyModifier : unsigned {
    ModAlt = 1,
    ModControl = 2,
    ModShift = 4,
    ModSuper = 8,
};

struct Hotkey {
    int id;               // 1..14, handed back with every press
    unsigned modifiers;   // HotkeyModifier bits
    std::uint32_t keysym; // X11 keysym of the key
    const char* keyName;  // the key as a user reads it: "Left", "Page Down", "F"
};

inline constexpr int kHotkeyCount = 14;

// Ids 1..14 in order: hotkeyTable()[id - 1].id == id.
const std::array<Hotkey, kHotkeyCount>& hotkeyTable();

// "Ctrl+Alt+Left", "Ctrl+Alt+Shift+Right".
QString describeHotkey(const Hotkey& key);

} // namespace tarvena
