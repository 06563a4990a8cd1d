#include "hotkey_commands.h"

#include <chrono>
#include <thread>

namespace tarvena {

namespace {

constexpr int kKeepFrequency = -1;
constexpr int kKeepPan = -101;

} // namespace

bool waitWhileBounded(const std::function<bool()>& busy, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (busy()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

HotkeyCommands::HotkeyCommands(Player& player, Playlist& playlist, HotkeyWindow& window)
    : player_(player), playlist_(playlist), window_(window) {}

void HotkeyCommands::WMHotKey(std::uint32_t id) {
    switch (id) {
    case 1:
        seekBack(kShortSeek);
        break;
    case 2:
        seekForwardFaded();
        break;
    case 3:
        volumeUp();
        break;
    case 4:
        volumeDown();
        break;
    case 5:
        previousEntry();
        break;
    case 6:
        nextEntry();
        break;
    case 7:
        currentEntryAgain();
        break;
    case 8:
        player_.TarvenaDetener();
        break;
    case 9:
        player_.TarvenaPausar();
        break;
    case 10:
        window_.trayClick();
        break;
    case 11:
        window_.TarvenaTransparentar();
        break;
    case 12:
        seekBack(kLongSeek);
        break;
    case 13:
        seekForward(kLongSeek);
        break;
    case 14:
        jumpToFile();
        break;
    default:
        break;
    }
    player_.ActualizarGUI();
}

// A target before the start of the track goes to its start. With no open
// channel the position read fails and nothing is sought.
void HotkeyCommands::seekBack(float seconds) {
    const HSTREAM h = player_.StreamHandle;
    const QWORD position = BASS_ChannelGetPosition(h);
    const QWORD step = BASS_ChannelSeconds2Bytes(h, seconds);
    if (position == BASS_NO_POSITION || step == BASS_NO_POSITION) return;
    BASS_ChannelSetPosition(h, position > step ? position - step : 0);
}

// A target past the end is handed to the engine, which ends the track there.
void HotkeyCommands::seekForward(float seconds) {
    const HSTREAM h = player_.StreamHandle;
    const QWORD position = BASS_ChannelGetPosition(h);
    const QWORD step = BASS_ChannelSeconds2Bytes(h, seconds);
    if (position == BASS_NO_POSITION || step == BASS_NO_POSITION) return;
    BASS_ChannelSetPosition(h, position + step);
}

// Dips the channel almost to silence around the jump so it does not click.
// The wait for the dip is bounded, so a slide that never ends (or an engine
// that keeps reporting one) cannot hold the UI thread.
void HotkeyCommands::seekForwardFaded() {
    const HSTREAM h = player_.StreamHandle;
    BASS_ChannelSlideAttributes(h, kKeepFrequency, kDipVolume, kKeepPan, kDipDownMs);
    waitWhileBounded([h] { return BASS_ChannelIsSliding(h) != 0; },
                     std::chrono::milliseconds(kDipWaitLimitMs));
    seekForward(kShortSeek);
    BASS_ChannelSlideAttributes(h, kKeepFrequency, 100, kKeepPan, kDipUpMs);
}

// No upper bound here: the engine takes anything above 100 as 100.
void HotkeyCommands::volumeUp() {
    BASS_SetVolume(DWORD(BASS_GetVolume() + kVolumeStep));
}

void HotkeyCommands::volumeDown() {
    if (BASS_GetVolume() > kVolumeStep)
        BASS_SetVolume(DWORD(BASS_GetVolume() - kVolumeStep));
    else
        BASS_SetVolume(0);
}

void HotkeyCommands::previousEntry() {
    if (playlist_.CurrentIndex > 0) player_.PlayItem(playlist_.CurrentIndex - 1);
}

// With CurrentIndex -1 (a playlist refilled since it was emptied) this plays entry 0.
void HotkeyCommands::nextEntry() {
    if (playlist_.CurrentIndex < playlist_.LastIndex) player_.PlayItem(playlist_.CurrentIndex + 1);
}

// Guarded by the entry count only: with CurrentIndex -1, PlayItem refuses the
// position with "List index out of bounds (-1)".
void HotkeyCommands::currentEntryAgain() {
    if (playlist_.count() > 0) player_.PlayItem(playlist_.CurrentIndex);
}

// Enters the mode over a non-empty playlist; otherwise leaves it, which also
// restores the normal view when the playlist is empty.
void HotkeyCommands::jumpToFile() {
    window_.ModoJumpToFile(!window_.jumpToFileActive() && playlist_.count() > 0);
}

} // namespace tarvena
