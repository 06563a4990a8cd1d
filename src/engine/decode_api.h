// The boundary between the engine and its decoder, libtarvena_decode.so: the
// module links FFmpeg, the engine does not, so FFmpeg's libraries are loaded
// only when the first stream is opened. The module exports one C function
// returning this table; a decoder is an opaque pointer passed back to it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct TarvenaDecoder;

struct TarvenaDecodeApi {
    std::uint32_t version; // kTarvenaDecodeApiVersion
    // kind: 0 a local file, 1 a network address. nullptr when nothing decodable.
    // fd >= 0: a local file's open descriptor to read (it stays the caller's
    // and must outlive the decoder); `url` then only names it.
    TarvenaDecoder* (*open)(const char* url, int kind, int outRate, const std::atomic<bool>* cancel,
                            int fd);
    void (*close)(TarvenaDecoder*);
    std::size_t (*read)(TarvenaDecoder*, std::int16_t* out, std::size_t maxFrames);
    bool (*atEnd)(const TarvenaDecoder*);
    bool (*decodedToEnd)(const TarvenaDecoder*);
    bool (*seek)(TarvenaDecoder*, std::uint64_t frame);
    bool (*seekable)(const TarvenaDecoder*);
    void (*setCancel)(TarvenaDecoder*, const std::atomic<bool>* cancel);
    // Any thread: an estimated length is replaced by the exact one once counted.
    std::uint64_t (*lengthFrames)(const TarvenaDecoder*);
    std::uint64_t (*dataBytes)(const TarvenaDecoder*);
    std::uint64_t (*nextFrame)(const TarvenaDecoder*);
    // Tag `which` (a TarvenaTag) as UTF-8 into `out` (at most size - 1 bytes
    // and a NUL); returns the tag's whole length, 0 when it has none. A
    // stream's title is read anew from what the stream sent so far.
    std::size_t (*tag)(TarvenaDecoder*, int which, char* out, std::size_t size);
};

// The gains and peaks are ReplayGain's, as decimal text: gains in dB (an Opus
// file's R128 gains given on ReplayGain's scale), peaks as a fraction of full scale.
enum TarvenaTag : int {
    kTagTitle,
    kTagArtist,
    kTagAlbum,
    kTagStreamTitle,
    kTagTrackGain,
    kTagTrackPeak,
    kTagAlbumGain,
    kTagAlbumPeak,
    kTagCount
};

inline constexpr std::uint32_t kTarvenaDecodeApiVersion = 4;
inline constexpr const char* kTarvenaDecodeEntry = "tarvena_decode_api";
inline constexpr const char* kTarvenaDecodeModuleName = "libtarvena_decode.so";

extern "C" {
using TarvenaDecodeEntry = const TarvenaDecodeApi*();
}
