// ReplayGain: the gain each entry is played at, from its tags and the mode.
#pragma once

#include "engine.h"

#include <QHashFunctions>
#include <QString>

#include <mutex>
#include <optional>
#include <unordered_map>

namespace tarvena {

enum class ReplayGainMode { Off, Track, Album, Auto };

// "off", "track", "album", "auto"; anything else reads as Off.
ReplayGainMode replayGainModeFromText(const QString& text);
QString replayGainModeText(ReplayGainMode mode);

struct ReplayGainSettings {
    ReplayGainMode mode = ReplayGainMode::Off;
    double preampDb = 0;   // added to a tagged file's gain
    double untaggedDb = 0; // the gain of a file without ReplayGain tags
};

struct ReplayGainTags {
    std::optional<double> trackGain, trackPeak, albumGain, albumPeak; // dB; fraction of full scale
};

// The channel's tags as the engine reads them.
ReplayGainTags replayGainTagsOf(HSTREAM channel);

// The linear gain for a file with `tags`; `albumRun`: its neighbours in the
// playlist share its album (what Auto goes by). The album's figures where the
// mode asks for them (the track's when the file has none, and the other way
// round); clipping prevention keeps the gain times the peak at or below 1.
double replayGainFactor(const ReplayGainSettings& settings, const ReplayGainTags& tags,
                        bool albumRun);

// The gain of each channel the player opens, by the current settings. Asked
// on the open workers: it reads the album tags of an entry's neighbours for
// Auto (remembering them), so an open never waits on the UI thread for them.
class ReplayGain {
public:
    ReplayGainSettings settings() const;
    void setSettings(const ReplayGainSettings& settings);
    // The gain for `channel`, just opened for `entry`; `previous` and `next`:
    // the entries around it in the playlist (empty for none). Any thread.
    float gainFor(HSTREAM channel, const QString& entry, const QString& previous,
                  const QString& next);

private:
    QString albumOf(const QString& entry); // empty for none or unknown
    void remember(const QString& entry, const QString& album);

    mutable std::mutex m_;
    ReplayGainSettings settings_;
    std::unordered_map<QString, QString> albums_; // entry -> album tag, as read
};

} // namespace tarvena
