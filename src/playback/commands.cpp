#include "commands.h"

#include "channel_time.h"
#include "entry_input.h"
#include "playlist_import.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace tarvena {

bool waitWhileBounded(const std::function<bool()>& busy, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (busy()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return true;
}

PlaybackState PlayerCommands::state() const {
    switch (BASS_ChannelIsActive(player_.StreamHandle)) {
    case BASS_ACTIVE_PLAYING:
    case BASS_ACTIVE_STALLED:
        return PlaybackState::Playing;
    case BASS_ACTIVE_PAUSED:
        return PlaybackState::Paused;
    default:
        return PlaybackState::Stopped;
    }
}

bool PlayerCommands::canSeek() const {
    const QWORD length = BASS_ChannelGetLength(player_.StreamHandle);
    return length != BASS_NO_POSITION && length > 0;
}

namespace {

qint64 microseconds(HSTREAM h, QWORD bytes) {
    const auto seconds = channelSeconds(h, bytes);
    return seconds ? static_cast<qint64>(*seconds * 1e6) : -1;
}

} // namespace

qint64 PlayerCommands::positionUs() const {
    return microseconds(player_.StreamHandle, BASS_ChannelGetPosition(player_.StreamHandle));
}

qint64 PlayerCommands::lengthUs() const {
    if (!canSeek()) return -1;
    return microseconds(player_.StreamHandle, BASS_ChannelGetLength(player_.StreamHandle));
}

// With no open channel the position read fails and nothing is sought.
void PlayerCommands::seekBack(float seconds) {
    const HSTREAM h = player_.StreamHandle;
    const QWORD position = BASS_ChannelGetPosition(h);
    const QWORD step = channelBytes(h, seconds);
    if (position == BASS_NO_POSITION || step == BASS_NO_POSITION) return;
    if (BASS_ChannelSetPosition(h, position > step ? position - step : 0)) emit player_.seeked();
}

// A target past the end is handed to the engine, which ends the track there.
void PlayerCommands::seekForward(float seconds) {
    const HSTREAM h = player_.StreamHandle;
    const QWORD position = BASS_ChannelGetPosition(h);
    const QWORD step = channelBytes(h, seconds);
    if (position == BASS_NO_POSITION || step == BASS_NO_POSITION) return;
    if (BASS_ChannelSetPosition(h, position + step)) emit player_.seeked();
}

namespace {

// Dips the channel almost to silence around `jump`. The wait for the dip is
// bounded, so a slide that never ends (or an engine that keeps reporting one)
// cannot hold the UI thread.
template <class Jump> void dipped(HSTREAM h, Jump&& jump) {
    BASS_ChannelSlideAttributes(h, kKeepFrequency, PlayerCommands::kDipVolume, kKeepPan,
                                PlayerCommands::kDipDownMs);
    waitWhileBounded([h] { return BASS_ChannelIsSliding(h) != 0; },
                     std::chrono::milliseconds(PlayerCommands::kDipWaitLimitMs));
    jump();
    BASS_ChannelSlideAttributes(h, kKeepFrequency, 100, kKeepPan, PlayerCommands::kDipUpMs);
}

} // namespace

void PlayerCommands::seekForwardFaded() {
    dipped(player_.StreamHandle, [this] { seekForward(kShortSeek); });
}

// Backwards below the start goes to the start; past the end ends the track.
void PlayerCommands::seekFadedBy(qint64 offsetUs) {
    if (!canSeek()) return;
    const HSTREAM h = player_.StreamHandle;
    dipped(h, [&] {
        const qint64 position = positionUs();
        if (position < 0) return;
        // Saturates: an offset near the type's limit is simply past the end.
        qint64 target = 0;
        if (__builtin_add_overflow(position, offsetUs, &target))
            target = offsetUs > 0 ? std::numeric_limits<qint64>::max() : 0;
        target = std::max<qint64>(0, target);
        if (BASS_ChannelSetPosition(h, channelBytes(h, double(target) / 1e6)))
            emit player_.seeked();
    });
}

// A target outside the track is ignored.
void PlayerCommands::seekFadedTo(qint64 targetUs) {
    const qint64 length = lengthUs();
    if (length < 0 || targetUs < 0 || targetUs > length) return;
    const HSTREAM h = player_.StreamHandle;
    dipped(h, [&] {
        if (BASS_ChannelSetPosition(h, channelBytes(h, double(targetUs) / 1e6)))
            emit player_.seeked();
    });
}

// No upper bound here: the engine takes anything above 100 as 100.
void PlayerCommands::volumeUp() {
    BASS_SetVolume(DWORD(BASS_GetVolume() + kVolumeStep));
}

void PlayerCommands::volumeDown() {
    if (BASS_GetVolume() > kVolumeStep)
        BASS_SetVolume(DWORD(BASS_GetVolume() - kVolumeStep));
    else
        BASS_SetVolume(0);
}

void PlayerCommands::setVolume(int volume) {
    BASS_SetVolume(DWORD(std::clamp(volume, 0, 100)));
}

void PlayerCommands::previousEntry() {
    if (canGoPrevious()) player_.PlayItem(player_.targetIndex() - 1);
}

// With CurrentIndex -1 (a playlist refilled since it was emptied) this plays entry 0.
void PlayerCommands::nextEntry() {
    if (canGoNext()) player_.PlayItem(player_.targetIndex() + 1);
}

// Guarded by the entry count only: with CurrentIndex -1, PlayItem refuses the
// position with "List index out of bounds (-1)".
void PlayerCommands::currentEntryAgain() {
    if (playlist_.count() > 0) player_.PlayItem(playlist_.CurrentIndex);
}

void PlayerCommands::play() {
    switch (state()) {
    case PlaybackState::Playing:
        return;
    case PlaybackState::Paused:
        // Only the pause command pauses a channel, and it sets the flag.
        player_.Paused = true;
        player_.TarvenaPausar();
        return;
    case PlaybackState::Stopped:
        if (playlist_.count() == 0 || player_.opening()) return;
        player_.PlayItem(std::clamp(playlist_.CurrentIndex, 0, playlist_.count() - 1));
        return;
    }
}

void PlayerCommands::pause() {
    if (state() != PlaybackState::Playing) return;
    // The flag may still be set from a pause before the entry changed: this
    // command pauses what plays, whatever the flag says.
    player_.Paused = false;
    player_.TarvenaPausar();
}

void PlayerCommands::playPause() {
    if (state() == PlaybackState::Playing)
        pause();
    else
        play();
}

void PlayerCommands::openEntries(const QStringList& given, qsizetype played) {
    if (played < 0 || played >= given.size()) return;
    // A playlist file gives the entries it lists and refused entries are left
    // out; `played` names the first entry kept from the one it named on (or
    // the last one kept).
    QStringList entries;
    qsizetype playedKept = -1;
    for (qsizetype i = 0; i < given.size(); ++i) {
        if (i == played) playedKept = entries.size();
        for (const QString& entry : expandPlaylistFiles({given[i]}))
            if (isStorableEntry(entry)) entries.append(entry);
    }
    if (entries.isEmpty()) return;
    played = std::min(playedKept, entries.size() - 1);
    const int first = playlist_.count();
    playlist_.append(entries);
    playlist_.CheckIndice();
    player_.PlayItem(first + int(played));
}

} // namespace tarvena
