/*
 * Holds the fixed table of fourteen hotkeys as compile-time data and turns a hotkey into the text
 * users read. The array index is always the id minus one, which callers rely on to go from a
 * failed index to an id.
 */
#include "hotkey_table.h"

namespace tarvena {

namespace {

// X11 keysyms (X11/keysymdef.h) of the keys in the table.
constexpr std::uint32_t XK_Left = 0xff51;
constexpr std::uint32_t XK_Up = 0xff52;
constexpr std::uint32_t XK_Right = 0xff53;
constexpr std::uint32_t XK_Down = 0xff54;
constexpr std::uint32_t XK_Prior = 0xff55;
constexpr std::uint32_t XK_Next = 0xff56;
constexpr std::uint32_t XK_Home = 0xff50;
constexpr std::uint32_t XK_End = 0xff57;
constexpr std::uint32_t XK_Insert = 0xff63;
// Letters are grabbed by their lower-case keysym, the one on the key's first level.
constexpr std::uint32_t XK_a = 0x61;
constexpr std::uint32_t XK_f = 0x66;
constexpr std::uint32_t XK_s = 0x73;

// These are the same bits as the Windows flags: Ctrl+Alt is 3, and with Shift it is 7.
constexpr unsigned kCtrlAlt = ModControl | ModAlt;
constexpr unsigned kCtrlAltShift = ModControl | ModAlt | ModShift;

// Ids 12 and 13 reuse the arrow keysyms of ids 1 and 2 and differ only by Shift, which
// describeHotkey shows.
constexpr std::array<Hotkey, kHotkeyCount> kTable{{
    {1, kCtrlAlt, XK_Left, "Left"},
    {2, kCtrlAlt, XK_Right, "Right"},
    {3, kCtrlAlt, XK_Up, "Up"},
    {4, kCtrlAlt, XK_Down, "Down"},
    {5, kCtrlAlt, XK_Prior, "Page Up"},
    {6, kCtrlAlt, XK_Next, "Page Down"},
    {7, kCtrlAlt, XK_Home, "Home"},
    {8, kCtrlAlt, XK_End, "End"},
    {9, kCtrlAlt, XK_Insert, "Insert"},
    {10, kCtrlAlt, XK_s, "S"},
    {11, kCtrlAlt, XK_a, "A"},
    {12, kCtrlAltShift, XK_Left, "Left"},
    {13, kCtrlAltShift, XK_Right, "Right"},
    {14, kCtrlAlt, XK_f, "F"},
}};

} // namespace

const std::array<Hotkey, kHotkeyCount>& hotkeyTable() {
    return kTable;
}

// Prefixes always come in the order Ctrl, Alt, Shift, Super, whatever the bit values: ModAlt is 1,
// yet it prints after Ctrl.
QString describeHotkey(const Hotkey& key) {
    QString text;
    if (key.modifiers & ModControl) text += QLatin1String("Ctrl+");
    if (key.modifiers & ModAlt) text += QLatin1String("Alt+");
    if (key.modifiers & ModShift) text += QLatin1String("Shift+");
    if (key.modifiers & ModSuper) text += QLatin1String("Super+");
    return text + QLatin1String(key.keyName);
}

} // namespace tarvena
