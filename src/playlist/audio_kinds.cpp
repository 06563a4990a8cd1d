/*
 * Holds each extra kind's endings in static arrays and hands them out two ways: as a span over the
 * static table, in the order a folder scan groups them, and through a suffix check that ignores
 * case.
 */
#include "audio_kinds.h"

namespace tarvena {
namespace {

constexpr const char* kFlac[] = {".flac"};
constexpr const char* kOpus[] = {".opus"};
constexpr const char* kOgg[] = {".oga"};
constexpr const char* kMp4[] = {".m4a", ".m4b", ".aac"};
constexpr const char* kAiff[] = {".aif", ".aiff"};
constexpr const char* kWavPack[] = {".wv"};
constexpr const char* kApe[] = {".ape"};
constexpr const char* kMusepack[] = {".mpc"};

// In the order a dropped folder lists them.
constexpr AudioKind kKinds[] = {{kFlac}, {kOpus},    {kOgg}, {kMp4},
                                {kAiff}, {kWavPack}, {kApe}, {kMusepack}};

} // namespace

std::span<const AudioKind> moreAudioKinds() {
    return kKinds;
}

bool hasMoreAudioEnding(const QString& name) {
    // A name matches when any ending of any kind closes it, so "TRACK.FLAC" matches ".flac" while
    // "song.m4a.txt" matches nothing.
    for (const AudioKind& kind : kKinds)
        for (const char* ending : kind.endings)
            if (name.endsWith(QLatin1String(ending), Qt::CaseInsensitive)) return true;
    return false;
}

} // namespace tarvena
