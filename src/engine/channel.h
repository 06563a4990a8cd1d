// A playing stream: its Source decoded by a thread of its own into a ring,
// read by the mixer (the audio callback). Requests from other threads (play,
// pause, slide, seek) are atomics that the mixer or the decoder applies at
// its next pass; the mixer never blocks, locks or allocates.
#pragma once

#include "ring.h"
#include "source.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class Channel {
public:
    enum State : int { Stopped, Playing, Paused, Ended };

    Channel(std::unique_ptr<Source> source, std::size_t ringFrames, int rate);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // On the creating thread: decodes the first `frames` frames (at most the
    // ring's size). False when the source gives no audio at all. Blocking
    // reads also give up when `*cancel` (when given) becomes true.
    bool prebuffer(std::size_t frames, const std::atomic<bool>* cancel = nullptr);
    void startDecoder();
    void stopDecoder(); // idempotent; joins the decoder thread

    // Any thread.
    bool play();
    bool pause();
    bool stop();
    State state() const { return state_.load(std::memory_order_acquire); }
    void slide(int volume, std::uint32_t ms);
    bool sliding() const;
    bool seek(std::uint64_t frame);
    // Playing, sliding, or a seek not yet taken up by the mixer: the output
    // must run for this channel.
    bool needsOutput() const;
    std::uint64_t position() const;
    std::uint64_t length() const;
    std::uint64_t dataBytes() const { return dataBytes_; }
    // Tag `which` (a TarvenaTag) as last read: the file's at the start, a
    // stream's title as the decoder thread meets it. Never the mixer's business.
    std::string tag(int which) const;

    // The mixer thread: adds `frames` frames of this channel into `acc`.
    // Returns true when the channel ended in this pass.
    bool mix(float* acc, std::size_t frames);

    // Drop-outs of every channel since the process started: mixer passes in
    // which a playing channel had less decoded than the device asked for,
    // before its end and outside the refill after a seek.
    static std::uint64_t underruns() { return underruns_.load(std::memory_order_relaxed); }

private:
    void decodeLoop();
    void wakeDecoder();
    void advanceSlide(std::size_t frames);
    void readTags(int first, int last); // the thread using the source

    mutable std::mutex tagsMutex_;
    std::array<std::string, kTagCount> tags_;
    unsigned chunksSinceTitle_ = 0; // decoder thread
    static constexpr unsigned kChunksPerTitleRead = 8;

    std::unique_ptr<Source> source_;
    FrameRing ring_;
    const int rate_;
    const std::uint64_t dataBytes_;
    std::atomic<std::uint64_t> decodedLength_{0}; // exact, once decoded to the end
    std::atomic<State> state_{Stopped};

    // Decoder thread.
    std::thread decoder_;
    std::atomic<bool> quit_{false};
    std::atomic<std::uint32_t> wake_{0};
    std::unique_ptr<std::int16_t[]> scratch_;
    static constexpr std::size_t kChunkFrames = 4096;

    // End of the data: the ring's write count where it ends (in-band end).
    static constexpr std::uint64_t kNotEnded = ~std::uint64_t{0};
    std::atomic<std::uint64_t> endAt_{kNotEnded};

    // Seek: caller -> decoder (request), decoder -> mixer (flush), mixer -> all (ack).
    std::atomic<std::uint64_t> seekTarget_{0};
    std::atomic<std::uint32_t> seekSerial_{0};
    std::uint32_t seekDone_ = 0;               // decoder's last handled request
    std::uint64_t flushAt_ = 0, flushPos_ = 0; // written by the decoder before flushSerial_
    std::atomic<std::uint32_t> flushSerial_{0};
    std::atomic<std::uint32_t> flushAck_{0};

    // Volume slide: caller packs (serial, volume, ms) into one word.
    std::atomic<std::uint64_t> slideRequest_{0};
    std::atomic<std::uint64_t> slideSeen_{0};
    std::atomic<bool> slideRunning_{false};
    std::atomic<std::uint32_t> slideSerial_{0};

    // Mixer thread only.
    std::atomic<std::uint64_t> position_{0}; // frames handed to the device (read by callers)
    float volume_ = 1.0f;
    float slideStep_ = 0.0f, slideTarget_ = 1.0f;
    std::uint64_t slideLeft_ = 0;
    std::uint32_t flushSeen_ = 0;
    bool refilling_ = false; // a seek's flush emptied the ring; its first data is not in yet
    static std::atomic<std::uint64_t> underruns_;
};
