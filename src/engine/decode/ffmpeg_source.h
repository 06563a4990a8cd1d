// One FFmpeg input decoded to interleaved 16-bit stereo at the output rate.
// Used by one thread at a time (the creating thread, then the decoder thread),
// except lengthFrames(), which any thread may read.
// Lives in the decode module only; the engine reaches it through decode_api.h.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct AVInputFormat;
struct SwrContext;

class FfmpegSource {
public:
    enum class Kind { LocalFile, Network };

    // Opens `url` with FFmpeg. Local files may use the file protocol only;
    // network addresses http, https, ftp, mmsh, mmst and what they rest on.
    // Every blocking FFmpeg call gets a deadline (kStallSeconds) and also
    // gives up when `*cancel` becomes true. nullptr when nothing decodable.
    // With `fd` (a local file's open descriptor, which stays the caller's and
    // must outlive the source) that descriptor is read, and `url` only names
    // it for FFmpeg's guess of the format.
    static std::unique_ptr<FfmpegSource> open(const std::string& url, Kind kind, int outRate,
                                              const std::atomic<bool>* cancel, int fd = -1);
    ~FfmpegSource();

    // Decodes up to `maxFrames` frames into `out`; fewer only at the end.
    std::size_t read(std::int16_t* out, std::size_t maxFrames);
    bool atEnd() const { return ended_; }
    // Ended by decoding everything (not by a seek past the end): nextFrame() is the length.
    bool decodedToEnd() const { return ended_ && decodedToEnd_; }
    // Repositions so that the next frame read is `frame` (decoding and dropping
    // what lies before it). A frame at or past the end leaves the source ended.
    bool seek(std::uint64_t frame);
    bool seekable() const { return seekable_; }
    // Blocking calls also give up when `*cancel` becomes true.
    void setCancel(const std::atomic<bool>* cancel) { cancel_ = cancel; }

    // 0 = unknown. When the container only estimated it from a bit rate (a
    // VBR MP3 without a Xing/VBRI header), a thread of the source's own counts
    // the file's packets through its own file handle, then replaces it: the
    // decoder's reads and seeks never wait for the count. The count also
    // notes where in the file each half second starts, so that a seek into
    // the counted part goes straight there instead of reading up to it.
    std::uint64_t lengthFrames() const { return length_.load(std::memory_order_relaxed); }
    std::uint64_t dataBytes() const { return dataBytes_; } // 0 = unknown
    // Output frame index of the next frame read() returns.
    std::uint64_t nextFrame() const { return nextFrame_; }
    // Title, artist, album or a ReplayGain figure (a TarvenaTag) from the
    // container's or the stream's tags; or (kTagStreamTitle) the StreamTitle of
    // the ICY metadata received last.
    std::string tag(int which) const;

    static constexpr int kStallSeconds = 5;

private:
    FfmpegSource() = default;
    static int interrupted(void* self);
    static int countInterrupted(void* self);
    void countLength(std::string url, const AVInputFormat* format);
    void armDeadline();
    bool decodeMore();
    bool convert(const AVFrame* in);
    bool setupResampler(const AVFrame* in);
    std::string metadata(const char* key) const;

    AVFormatContext* fmt_ = nullptr;
    AVIOContext* io_ = nullptr; // reads fd_, when given
    int fd_ = -1;
    AVCodecContext* dec_ = nullptr;
    AVPacket* pkt_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* swr_ = nullptr;
    int swrFormat_ = -1, swrRate_ = 0, swrChannels_ = 0;
    int stream_ = -1;
    int outRate_ = 44100;
    std::int64_t startPts_ = 0;
    std::int64_t deadline_ = 0;
    const std::atomic<bool>* cancel_ = nullptr;

    std::vector<std::int16_t> pending_; // converted frames not yet handed out
    std::size_t pendingPos_ = 0;        // in frames
    std::size_t pendingFrames_ = 0;
    std::uint64_t nextFrame_ = 0;
    std::uint64_t seekTarget_ = 0;
    bool seeking_ = false;
    bool draining_ = false;
    bool ended_ = false;
    bool decodedToEnd_ = false;
    bool seekable_ = false;
    bool endsAtLength_ = false; // decoding stops at lengthFrames() (MP4)
    std::atomic<std::uint64_t> length_{0};
    std::atomic<bool> stopCounting_{false};
    std::thread counter_; // counts an estimated length; joined first on destruction
    struct Place {
        std::int64_t pos, dts;
    };
    std::mutex countedLock_;
    std::vector<Place> counted_;     // guarded by countedLock_
    std::size_t countedIndexed_ = 0; // of counted_, added to the decoder's seek index
    std::uint64_t dataBytes_ = 0;
};
