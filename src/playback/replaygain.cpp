/*
 * Works out the linear gain each opened channel is played at, from its ReplayGain tags and the
 * current settings. replayGainFactor does the arithmetic, and ReplayGain wraps it for the open
 * workers. Under one mutex, ReplayGain holds the settings and a map of entry to album tag. In Auto
 * mode, gainFor records the album of the channel just opened, then compares it with the albums of
 * its neighbours. It gets those albums from the map, or by opening the file briefly.
 */
#include "replaygain.h"

#include "player.h"

#include <algorithm>
#include <cmath>

namespace tarvena {
namespace {

constexpr float kMaxGain = 16.0f; // +24 dB, the engine's bound
// Once the album map reaches this size it is emptied whole rather than trimmed.
constexpr std::size_t kRememberedAlbums = 4096;

// Tags that are absent, not numeric or not finite all come back as nullopt, so the gain falls back
// to the other tag pair or to untaggedDb.
std::optional<double> figure(HSTREAM channel, DWORD tag) {
    const QString text = channelTag(channel, tag);
    bool ok = false;
    const double value = text.toDouble(&ok); // the engine writes them without a locale
    return ok && std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

} // namespace

ReplayGainMode replayGainModeFromText(const QString& text) {
    if (text == QLatin1String("track")) return ReplayGainMode::Track;
    if (text == QLatin1String("album")) return ReplayGainMode::Album;
    if (text == QLatin1String("auto")) return ReplayGainMode::Auto;
    return ReplayGainMode::Off;
}

QString replayGainModeText(ReplayGainMode mode) {
    switch (mode) {
    case ReplayGainMode::Track:
        return QStringLiteral("track");
    case ReplayGainMode::Album:
        return QStringLiteral("album");
    case ReplayGainMode::Auto:
        return QStringLiteral("auto");
    case ReplayGainMode::Off:
        break;
    }
    return QStringLiteral("off");
}

ReplayGainTags replayGainTagsOf(HSTREAM channel) {
    return {figure(channel, BASS_TAG_TRACK_GAIN), figure(channel, BASS_TAG_TRACK_PEAK),
            figure(channel, BASS_TAG_ALBUM_GAIN), figure(channel, BASS_TAG_ALBUM_PEAK)};
}

double replayGainFactor(const ReplayGainSettings& settings, const ReplayGainTags& tags,
                        bool albumRun) {
    if (settings.mode == ReplayGainMode::Off) return 1.0;
    const bool album = settings.mode == ReplayGainMode::Album ||
                       (settings.mode == ReplayGainMode::Auto && albumRun);
    // When the preferred gain or peak is absent, the other kind's figure is taken. Only when both
    // are absent does the value stay nullopt.
    const auto gain = album ? (tags.albumGain ? tags.albumGain : tags.trackGain)
                            : (tags.trackGain ? tags.trackGain : tags.albumGain);
    const auto peak = album ? (tags.albumPeak ? tags.albumPeak : tags.trackPeak)
                            : (tags.trackPeak ? tags.trackPeak : tags.albumPeak);
    // Decibels to a linear factor. A tag of -6 dB with a 0 dB preamp gives 10^(-6/20) ≈ 0.501. An
    // untagged file uses untaggedDb, and the preamp is not added.
    double factor = std::pow(10.0, (gain ? *gain + settings.preampDb : settings.untaggedDb) / 20);
    // The peak limit applies only to tagged gain. With +10 dB (3.16) and a peak of 0.5, the factor
    // becomes 1/0.5 = 2.
    if (gain && peak && *peak > 0) factor = std::min(factor, 1.0 / *peak);
    return std::clamp(factor, 0.0, double(kMaxGain));
}

ReplayGainSettings ReplayGain::settings() const {
    const std::lock_guard lock(m_);
    return settings_;
}

void ReplayGain::setSettings(const ReplayGainSettings& settings) {
    const std::lock_guard lock(m_);
    settings_ = settings;
}

void ReplayGain::remember(const QString& entry, const QString& album) {
    const std::lock_guard lock(m_);
    // An empty album is also stored, so a file without an album tag is not opened again on the
    // next lookup.
    if (albums_.size() >= kRememberedAlbums) albums_.clear();
    albums_[entry] = album;
}

QString ReplayGain::albumOf(const QString& entry) {
    if (entry.isEmpty()) return {};
    {
        const std::lock_guard lock(m_);
        if (const auto found = albums_.find(entry); found != albums_.end()) return found->second;
    }
    // Read once, unlocked: the neighbours of the next entry are mostly known by then.
    QString album;
    // Only local files of kind 1 are opened for their tag. Streams and WMA entries count as having
    // no album.
    if (IsAudioFileName(entry) == 1 && !IsStreamUrl(entry)) {
        const HSTREAM h = BASS_StreamCreateFile(0, reinterpret_cast<const char16_t*>(entry.utf16()),
                                                0, 0, BASS_UNICODE);
        if (h) album = channelTag(h, BASS_TAG_ALBUM);
        BASS_StreamFree(h);
    }
    remember(entry, album);
    return album;
}

float ReplayGain::gainFor(HSTREAM channel, const QString& entry, const QString& previous,
                          const QString& next) {
    // The settings are copied once, so a setSettings call during this one cannot mix two modes in
    // one result.
    const ReplayGainSettings now = settings();
    if (now.mode == ReplayGainMode::Off) return 1.0f;
    bool albumRun = false;
    if (now.mode == ReplayGainMode::Auto) {
        const QString album = channelTag(channel, BASS_TAG_ALBUM);
        // This entry's album is stored so that its neighbours, opened later, find it without
        // reopening this file.
        remember(entry, album);
        // An empty album never makes a run. An empty neighbour name comes back from albumOf as an
        // empty album, which cannot match.
        albumRun = !album.isEmpty() && (albumOf(previous) == album || albumOf(next) == album);
    }
    return float(replayGainFactor(now, replayGainTagsOf(channel), albumRun));
}

} // namespace tarvena
