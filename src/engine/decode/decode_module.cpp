// The decode module's one export: FfmpegSource behind a table of C functions.
#include "decode_api.h"
#include "ffmpeg_source.h"

#include <algorithm>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The handle is the FfmpegSource pointer itself, cast both ways, so these casts hold only for
// handles that open() below gave out.
FfmpegSource* self(TarvenaDecoder* d) {
    return reinterpret_cast<FfmpegSource*>(d);
}
const FfmpegSource* self(const TarvenaDecoder* d) {
    return reinterpret_cast<const FfmpegSource*>(d);
}

// Kind 0 opens a local file and any other value a network stream; a failed open gives a null
// handle, and a good one is owned by the caller until the table's delete entry.
TarvenaDecoder* open(const char* url, int kind, int outRate, const std::atomic<bool>* cancel,
                     int fd) {
    auto source = FfmpegSource::open(
        url, kind == 0 ? FfmpegSource::Kind::LocalFile : FfmpegSource::Kind::Network, outRate,
        cancel, fd);
    return reinterpret_cast<TarvenaDecoder*>(source.release());
}

// Aggregate order must match TarvenaDecodeApi's fields, the version first.
const TarvenaDecodeApi api{
    kTarvenaDecodeApiVersion,
    open,
    [](TarvenaDecoder* d) { delete self(d); },
    [](TarvenaDecoder* d, std::int16_t* out, std::size_t n) { return self(d)->read(out, n); },
    [](const TarvenaDecoder* d) { return self(d)->atEnd(); },
    [](const TarvenaDecoder* d) { return self(d)->decodedToEnd(); },
    [](TarvenaDecoder* d, std::uint64_t frame) { return self(d)->seek(frame); },
    [](const TarvenaDecoder* d) { return self(d)->seekable(); },
    [](TarvenaDecoder* d, const std::atomic<bool>* cancel) { self(d)->setCancel(cancel); },
    [](const TarvenaDecoder* d) { return self(d)->lengthFrames(); },
    [](const TarvenaDecoder* d) { return self(d)->dataBytes(); },
    [](const TarvenaDecoder* d) { return self(d)->nextFrame(); },
    [](TarvenaDecoder* d, int which, char* out, std::size_t size) {
        // Returns the tag's full length, snprintf-style: a 10-character title with size 4 copies 3
        // characters plus the terminator and returns 10, so the caller can retry with 11.
        const std::string text = self(d)->tag(which);
        if (out && size > 0) {
            const std::size_t n = std::min(text.size(), size - 1);
            text.copy(out, n);
            out[n] = '\0';
        }
        return text.size();
    },
};

} // namespace

extern "C" __attribute__((visibility("default"))) const TarvenaDecodeApi* tarvena_decode_api() {
    // Broken input is refused with handle 0; FFmpeg's own complaints only clutter stderr.
    av_log_set_level(AV_LOG_FATAL);
    return &api;
}
