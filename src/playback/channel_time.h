// Channel time: the engine counts positions and lengths in bytes of the
// output format; playback speaks seconds. One place for the conversion and
// its guards (a failed read, a NaN, an absurd figure); each caller rounds as
// it needs.
#pragma once

#include "engine.h"

#include <optional>

namespace tarvena {

// Seconds of `bytes` of channel `h`: none for BASS_NO_POSITION, or when the
// engine gives no usable figure (a NaN, below 0, beyond 10^12 s).
inline std::optional<double> channelSeconds(HSTREAM h, QWORD bytes) {
    if (bytes == BASS_NO_POSITION) return std::nullopt;
    const double seconds = BASS_ChannelBytes2Seconds(h, bytes);
    if (!(seconds >= 0) || seconds > 1e12) return std::nullopt;
    return seconds;
}

// Bytes of channel `h` for `seconds` (0 for a negative or NaN time).
inline QWORD channelBytes(HSTREAM h, double seconds) {
    return BASS_ChannelSeconds2Bytes(h, static_cast<float>(seconds));
}

} // namespace tarvena
