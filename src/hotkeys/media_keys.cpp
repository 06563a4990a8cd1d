/*
 * Registers the five media keys one by one, each independent of the others, and maps their ids to
 * player commands.
 */
#include "media_keys.h"

namespace tarvena {
namespace {

// Numbered from 101, so these ids cannot meet the hotkey table's 1..14 in one pressed() handler.
enum MediaKeyId { kPlay = 101, kPause, kStop, kNext, kPrevious };

} // namespace

const std::array<Hotkey, kMediaKeyCount>& mediaKeyTable() {
    static const std::array<Hotkey, kMediaKeyCount> table{{
        {kPlay, 0, 0x1008FF14, "XF86AudioPlay"},
        {kPause, 0, 0x1008FF31, "XF86AudioPause"},
        {kStop, 0, 0x1008FF15, "XF86AudioStop"},
        {kNext, 0, 0x1008FF17, "XF86AudioNext"},
        {kPrevious, 0, 0x1008FF16, "XF86AudioPrev"},
    }};
    return table;
}

int registerMediaKeys(HotkeyBackend& backend) {
    int held = 0;
    for (const Hotkey& key : mediaKeyTable())
        if (backend.registerKey(key, nullptr)) ++held;
    return held;
}

// Most keyboards have one play key that toggles, so Play pauses what plays.
bool runMediaKey(int id, PlayerCommands& commands) {
    switch (id) {
    case kPlay:
        commands.playPause();
        return true;
    case kPause:
        commands.pause();
        return true;
    case kStop:
        commands.stop();
        return true;
    case kNext:
        commands.nextEntry();
        return true;
    case kPrevious:
        commands.previousEntry();
        return true;
    default:
        // Any id outside 101..105, a hotkey id included, runs nothing.
        return false;
    }
}

} // namespace tarvena
