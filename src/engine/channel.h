// A playing stream: its Source decoded by a thread of its own into a ring,
// read by the mixer (on the output's thread). Requests from other threads (play,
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
    // A fixed gain on the channel's samples besides its volume (ReplayGain):
    // set before the channel plays, it holds from its first sample.
    void setGain(float gain) { gain_.store(gain, std::memory_order_relaxed); }
    bool sliding() const;
    bool seek(std::uint64_t frame);
    // Playing, sliding, or a seek not yet taken up by the mixer: the output
    // must run for this channel.
    bool needsOutput() const;
    std::uint64_t position() const;
    // The mixer's thread: the next `frames` frames can be mixed without
    // running short (decoded, or the end decoded before them), any seek
    // carried out. Always true when not playing.
    bool decodedAhead(std::size_t frames) const;
    std::uint64_t length() const;
    std::uint64_t dataBytes() const { return dataBytes_; }
    // Tag `which` (a TarvenaTag) as last read: the file's at the start, a
    // stream's title as the decoder thread meets it. Never the mixer's business.
    std::string tag(int which) const;

    // The mixer thread: adds `frames` frames of this channel into `acc`.
    // Returns true when the channel ended in this pass.
    bool mix(float* acc, std::size_t frames);
    // The same for an output that may mix its blocks again: notes the state
    // block number `block` starts from, so that rewind(block) can return to it.
    bool mixBlock(float* acc, std::size_t frames, std::uint64_t block);
    // Back to where block `block` started (the play state stays as it is now),
    // for one of the last kHistoryBlocks blocks mixed; a block from before the
    // channel was first mixed is its first one. The mixer thread, or with it held.
    void rewind(std::uint64_t block);
    static constexpr std::size_t kHistoryBlocks = 64;
    static constexpr std::uint64_t kNoBlock = ~std::uint64_t{0}; // not mixed by blocks

    // The channel that starts at the frame after this one's last, or null. Set
    // by the engine under its lock; a release first unlinks the channel from
    // whatever links to it and then waits out the mixer's pass.
    void setFollower(Channel* next) { follower_.store(next, std::memory_order_release); }
    Channel* follower() const { return follower_.load(std::memory_order_acquire); }
    // The mixer thread, in the pass in which this channel ended: unlinks the
    // follower and returns it (null when none was linked).
    Channel* takeFollower() { return follower_.exchange(nullptr, std::memory_order_acq_rel); }
    // The mixer thread, in the pass in which this channel ended: the block that
    // holds its last frame (kNoBlock when not mixed by blocks). Read by the
    // sync thread, which calls the end callback once that block is heard.
    void setEndBlock(std::uint64_t block) { endBlock_.store(block, std::memory_order_release); }
    std::uint64_t endBlock() const { return endBlock_.load(std::memory_order_acquire); }
    // The mixer thread: the frames the last pass took from the ring.
    std::size_t lastMixed() const { return lastMixed_; }
    // The mixer thread: a stopped channel starts playing `offset` frames into
    // a pass of `frames` (of block `block`, or kNoBlock), and is mixed for the
    // rest of it. False, mixing nothing, when it was not stopped. `ended`: it
    // ended within the pass too.
    bool startFollowing(float* acc, std::size_t frames, std::size_t offset, std::uint64_t block,
                        bool& ended);

    // Drop-outs of every channel since the process started: mixer passes in
    // which a playing channel had less decoded than the device asked for,
    // before its end and outside the refill after a seek.
    static std::uint64_t underruns() { return underruns_.load(std::memory_order_relaxed); }

private:
    void decodeLoop();
    void wakeDecoder();
    void advanceSlide(std::size_t frames);
    void slideDone();
    bool slidePending() const; // in the mix, whether heard or not
    void keepRewindable();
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
    // After a seek, how much the decoder writes before it has the output mix
    // again (about as much as an output queues).
    static constexpr std::size_t kAnnounceFrames = 16384;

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
    std::size_t sinceFlush_ = 0; // decoder: frames written since its last flush
    bool flushAnnounced_ = true; // decoder: the output has been told of its last flush

    // Volume slide: caller packs (serial, volume, ms) into one word.
    std::atomic<std::uint64_t> slideRequest_{0};
    std::atomic<std::uint64_t> slideSeen_{0};
    std::atomic<bool> slideRunning_{false};
    std::atomic<std::uint32_t> slideSerial_{0};

    std::atomic<Channel*> follower_{nullptr};
    std::atomic<std::uint64_t> endBlock_{kNoBlock};

    // Mixer thread only.
    std::size_t lastMixed_ = 0;
    std::atomic<std::uint64_t> position_{0}; // frames handed to the device (read by callers)
    float volume_ = 1.0f;
    std::atomic<float> gain_{1.0f};
    float slideStep_ = 0.0f, slideTarget_ = 1.0f;
    std::uint64_t slideLeft_ = 0;
    std::uint32_t flushTaken_ = 0;             // the decoder's last flush, acknowledged
    std::uint64_t takenAt_ = 0, takenPos_ = 0; // and where it put the data
    std::uint32_t flushSeen_ = 0;              // the flush the mixed data follows
    bool refilling_ = false; // a seek's flush emptied the ring; its first data is not in yet
    // Where each of the last blocks started, for rewind().
    struct Snapshot {
        std::uint64_t block = kNoBlock;
        std::uint64_t read = 0, position = 0, slideLeft = 0, slideSeen = 0;
        float volume = 1.0f, slideStep = 0.0f, slideTarget = 1.0f;
        std::uint32_t flushSeen = 0;
        bool refilling = false, slideRunning = false;
    };
    std::array<Snapshot, kHistoryBlocks> history_{};
    std::uint64_t firstBlock_ = kNoBlock;
    std::uint64_t block_ = 0; // the block being mixed, when mixed by blocks
    // The block in which the last slide came to its end: it is still heard
    // sliding until the output has played that block.
    std::atomic<std::uint64_t> slideEndBlock_{0};
    static std::atomic<std::uint64_t> underruns_;
};
