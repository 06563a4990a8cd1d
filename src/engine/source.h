// One input decoded to interleaved 16-bit stereo at the output rate, by the
// decode module (libtarvena_decode.so, FFmpeg), loaded on the first open.
// Used by one thread at a time (the creating thread, then the decoder thread),
// except lengthFrames(), which any thread may read.
#pragma once

#include "decode_api.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class Source {
public:
    enum class Kind { LocalFile, Network };

    // Opens `url`. Local files may use the file protocol only; network
    // addresses http, https, ftp, mmsh, mmst and what they rest on. Every
    // blocking call gets a deadline (kStallSeconds) and also gives up when
    // `*cancel` becomes true. nullptr when nothing decodable, or when the
    // decode module cannot be loaded (said once on stderr). With `fd` (a
    // local file's open descriptor, which the source then owns and closes)
    // that descriptor is read, and `url` only names it.
    static std::unique_ptr<Source> open(const std::string& url, Kind kind, int outRate,
                                        const std::atomic<bool>* cancel, int fd = -1);
    ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    // Decodes up to `maxFrames` frames into `out`; fewer only at the end.
    std::size_t read(std::int16_t* out, std::size_t maxFrames) {
        return api_->read(d_, out, maxFrames);
    }
    bool atEnd() const { return api_->atEnd(d_); }
    // Ended by decoding everything (not by a seek past the end): nextFrame() is the length.
    bool decodedToEnd() const { return api_->decodedToEnd(d_); }
    // Repositions so that the next frame read is `frame`. A frame at or past
    // the end leaves the source ended.
    bool seek(std::uint64_t frame) { return api_->seek(d_, frame); }
    bool seekable() const { return api_->seekable(d_); }
    // Blocking calls also give up when `*cancel` becomes true.
    void setCancel(const std::atomic<bool>* cancel) { api_->setCancel(d_, cancel); }

    // 0 = unknown. A length estimated from a bit rate is counted exactly in
    // the background (its own thread and file handle) and then replaced.
    std::uint64_t lengthFrames() const { return api_->lengthFrames(d_); }
    std::uint64_t dataBytes() const { return api_->dataBytes(d_); } // 0 = unknown
    // Output frame index of the next frame read() returns.
    std::uint64_t nextFrame() const { return api_->nextFrame(d_); }
    // Tag `which` (a TarvenaTag) as UTF-8; empty when there is none.
    std::string tag(int which);

    static constexpr int kStallSeconds = 5;

private:
    Source(const TarvenaDecodeApi* api, TarvenaDecoder* d, int fd) : api_(api), d_(d), fd_(fd) {}
    const TarvenaDecodeApi* api_;
    TarvenaDecoder* d_;
    int fd_; // read by the decoder until it is closed
};
