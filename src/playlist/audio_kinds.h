// The kinds of local audio file the player opens besides the first four (MP3,
// Ogg Vorbis, WMA, WAV): one group per kind, in the order a dropped folder
// lists them after the first four.
#pragma once

#include <QString>

#include <span>

namespace tarvena {

struct AudioKind {
    std::span<const char* const> endings; // with their dot, lower case
};

// FLAC, Opus, Ogg (.oga), MP4 audio, AIFF, WavPack, Monkey's Audio, Musepack.
std::span<const AudioKind> moreAudioKinds();

// True when `name` ends (ignoring case) in an ending of moreAudioKinds().
bool hasMoreAudioEnding(const QString& name);

} // namespace tarvena
