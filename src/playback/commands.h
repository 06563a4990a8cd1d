// The player's commands, shared by the hotkeys, the media keys and MPRIS: each
// command's guards live here once, whoever runs it.
#pragma once

#include "player.h"
#include "playlist.h"

#include <QStringList>

#include <chrono>
#include <functional>

namespace tarvena {

// Polls `busy` until it returns false or `limit` has passed; false on timeout.
bool waitWhileBounded(const std::function<bool()>& busy, std::chrono::milliseconds limit);

enum class PlaybackState { Stopped, Playing, Paused };

// Stateless: any number of them may act on the same player.
class PlayerCommands {
public:
    PlayerCommands(Player& player, Playlist& playlist) : player_(player), playlist_(playlist) {}

    static constexpr float kShortSeek = 5.0f;
    static constexpr float kLongSeek = 60.0f;
    static constexpr int kVolumeStep = 5;
    static constexpr int kDipVolume = 1;        // channel volume during a faded seek
    static constexpr DWORD kDipDownMs = 15;     // slide down before it
    static constexpr DWORD kDipUpMs = 30;       // slide back to 100 after it
    static constexpr int kDipWaitLimitMs = 100; // longest wait for the slide down

    // The channel's real state: Playing also while it waits for stream data.
    PlaybackState state() const;
    // Whether the current channel has a length to seek in (not a live stream).
    bool canSeek() const;
    // Position and length of the current channel in microseconds (-1: none).
    qint64 positionUs() const;
    qint64 lengthUs() const;

    // Relative seeks without a fade. A target before the start goes to the
    // start; one past the end ends the track (the next entry starts).
    void seekBack(float seconds);
    void seekForward(float seconds);
    // A seek dipped almost to silence around the jump so it does not click.
    void seekForwardFaded(); // kShortSeek ahead
    void seekFadedBy(qint64 offsetUs);
    void seekFadedTo(qint64 positionUs);

    void volumeUp();
    void volumeDown();
    void setVolume(int volume); // clamped to 0..100

    // Previous and next count from the entry being opened while an open is
    // under way, as they would once it has opened.
    void previousEntry();
    void nextEntry();
    void currentEntryAgain();
    bool canGoPrevious() const { return player_.targetIndex() > 0; }
    bool canGoNext() const { return player_.targetIndex() < playlist_.LastIndex; }

    void stop() { player_.TarvenaDetener(); }
    void pauseResume() { player_.TarvenaPausar(); } // by the Paused flag, whatever the state
    // By the channel's real state: resumes a paused channel, starts the
    // current entry (or the first) when stopped, and leaves a playing one be,
    // as it does an entry being opened.
    void play();
    void pause(); // a playing channel only
    void playPause();

    // Appends `entries` (local paths or stream addresses; a playlist file gives
    // the entries it lists) and plays the one at `played` among them (or the
    // first after it that opens). Entries isStorableEntry refuses are left out.
    void openEntries(const QStringList& entries, qsizetype played = 0);

private:
    void seekFadedToBytes(QWORD target);

    Player& player_;
    Playlist& playlist_;
};

} // namespace tarvena
