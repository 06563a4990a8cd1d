#include "channel.h"

#include "mixer.h"
#include "output.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>

std::atomic<std::uint64_t> Channel::underruns_{0};

Channel::Channel(std::unique_ptr<Source> source, std::size_t ringFrames, int rate)
    // The ring also holds what was mixed lately, in case it is mixed again.
    : source_(std::move(source)), ring_(ringFrames + kHistoryBlocks * mixer::kBlockFrames),
      rate_(rate), dataBytes_(source_->dataBytes()),
      scratch_(std::make_unique<std::int16_t[]>(kChunkFrames * 2)) {
    source_->setCancel(&quit_);
    readTags(0, kTagCount - 1);
}

void Channel::readTags(int first, int last) {
    for (int which = first; which <= last; ++which) {
        std::string text = source_->tag(which);
        const std::lock_guard lock(tagsMutex_);
        tags_[static_cast<std::size_t>(which)].swap(text);
    }
}

std::string Channel::tag(int which) const {
    if (which < 0 || which >= kTagCount) return {};
    const std::lock_guard lock(tagsMutex_);
    return tags_[static_cast<std::size_t>(which)];
}

Channel::~Channel() {
    stopDecoder();
}

bool Channel::prebuffer(std::size_t frames, const std::atomic<bool>* cancel) {
    if (cancel) source_->setCancel(cancel);
    frames = std::min(frames, ring_.capacity());
    std::size_t total = 0;
    while (total < frames && !source_->atEnd()) {
        std::size_t n = source_->read(scratch_.get(), std::min(kChunkFrames, frames - total));
        ring_.write(scratch_.get(), n);
        total += n;
    }
    source_->setCancel(&quit_);
    if (total == 0) return false;
    if (source_->decodedToEnd()) {
        decodedLength_.store(total, std::memory_order_relaxed);
        endAt_.store(ring_.writeCount(), std::memory_order_release);
    }
    return true;
}

void Channel::startDecoder() {
    decoder_ = std::thread([this] { decodeLoop(); });
}

void Channel::stopDecoder() {
    quit_.store(true);
    wakeDecoder();
    if (decoder_.joinable()) decoder_.join();
}

void Channel::wakeDecoder() {
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_one();
}

void Channel::decodeLoop() {
    pthread_setname_np(pthread_self(), "tarvena-decode");
    while (!quit_.load(std::memory_order_relaxed)) {
        std::uint32_t seen = wake_.load(std::memory_order_acquire);
        std::uint32_t request = seekSerial_.load(std::memory_order_acquire);
        if (request != seekDone_) {
            // One flush in flight at a time: the mixer acknowledges within one callback.
            if (flushSerial_.load(std::memory_order_relaxed) !=
                flushAck_.load(std::memory_order_acquire)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            seekDone_ = request;
            std::uint64_t target = seekTarget_.load(std::memory_order_relaxed);
            endAt_.store(kNotEnded, std::memory_order_release);
            source_->seek(target);
            flushAt_ = ring_.writeCount();
            std::uint64_t length = this->length();
            flushPos_ = length > 0 ? std::min(target, length) : target; // past the end is the end
            flushSerial_.store(request, std::memory_order_release);
            // An output that queues ahead mixes again from the point being heard
            // now, and once more when the new data is in.
            sinceFlush_ = 0;
            flushAnnounced_ = false;
            output::remix();
            continue;
        }
        if (!flushAnnounced_ && (sinceFlush_ >= kAnnounceFrames || source_->atEnd())) {
            flushAnnounced_ = true;
            output::remix();
        }
        if (source_->atEnd()) {
            if (endAt_.load(std::memory_order_relaxed) == kNotEnded) {
                // The decoded count is exact; the container's figure may be an estimate.
                if (source_->decodedToEnd() && source_->nextFrame() > 0)
                    decodedLength_.store(source_->nextFrame(), std::memory_order_relaxed);
                endAt_.store(ring_.writeCount(), std::memory_order_release);
            }
            wake_.wait(seen, std::memory_order_acquire);
            continue;
        }
        std::size_t room = ring_.writable();
        if (room == 0) {
            wake_.wait(seen, std::memory_order_acquire);
            continue;
        }
        std::size_t n = source_->read(scratch_.get(), std::min(room, kChunkFrames));
        ring_.write(scratch_.get(), n);
        sinceFlush_ += n;
        // A stream's title changes as it plays; looked at about once a second.
        if (++chunksSinceTitle_ >= kChunksPerTitleRead) {
            chunksSinceTitle_ = 0;
            readTags(kTagStreamTitle, kTagStreamTitle);
        }
    }
}

std::uint64_t Channel::length() const {
    std::uint64_t decoded = decodedLength_.load(std::memory_order_relaxed);
    return decoded ? decoded : source_->lengthFrames();
}

bool Channel::play() {
    State s = state_.load();
    while (s != Playing) {
        if (s == Ended) return false;
        if (state_.compare_exchange_weak(s, Playing)) break;
    }
    return true;
}

bool Channel::pause() {
    State s = Playing;
    return state_.compare_exchange_strong(s, Paused);
}

bool Channel::stop() {
    State s = state_.load();
    while (s == Playing || s == Paused)
        if (state_.compare_exchange_weak(s, Stopped)) break;
    return true;
}

void Channel::slide(int volume, std::uint32_t ms) {
    std::uint64_t serial = (slideSerial_.fetch_add(1) + 1) & 0xffffff;
    std::uint64_t v = static_cast<std::uint64_t>(std::clamp(volume, 0, 100));
    slideRequest_.store(serial << 40 | v << 32 | ms);
}

bool Channel::slidePending() const {
    return slideRequest_.load() != slideSeen_.load() || slideRunning_.load();
}

bool Channel::sliding() const {
    return slidePending() || slideEndBlock_.load() > output::heardBlock();
}

bool Channel::seek(std::uint64_t frame) {
    if (!source_->seekable()) return false;
    seekTarget_.store(frame, std::memory_order_relaxed);
    seekSerial_.fetch_add(1, std::memory_order_release);
    wakeDecoder();
    return true;
}

bool Channel::needsOutput() const {
    return state() == Playing || slidePending() ||
           seekSerial_.load(std::memory_order_acquire) != flushAck_.load(std::memory_order_acquire);
}

bool Channel::decodedAhead(std::size_t frames) const {
    const std::uint32_t request = seekSerial_.load(std::memory_order_acquire);
    if (request != flushSerial_.load(std::memory_order_acquire)) return false; // not sought yet
    if (state() != Playing) return true;
    // After a flush the mixer reads on from where the sought data starts. The
    // decoder leaves flushAt_ alone until the mixer has taken its flush up.
    std::uint64_t from = ring_.readCount();
    if (request != flushTaken_)
        from = flushAt_;
    else if (flushTaken_ != flushSeen_)
        from = takenAt_;
    const std::uint64_t end = endAt_.load(std::memory_order_acquire);
    return ring_.writeCount() >= from + frames || (end != kNotEnded && end <= from + frames);
}

std::uint64_t Channel::position() const {
    // While a seek is on its way, the target is where the channel is.
    if (seekSerial_.load(std::memory_order_acquire) != flushAck_.load(std::memory_order_acquire))
        return std::min(seekTarget_.load(std::memory_order_relaxed), length());
    return position_.load(std::memory_order_relaxed);
}

void Channel::slideDone() {
    slideLeft_ = 0;
    volume_ = slideTarget_;
    slideRunning_.store(false);
    slideEndBlock_.store(block_ + 1);
}

void Channel::advanceSlide(std::size_t frames) {
    if (slideLeft_ == 0) return;
    if (frames >= slideLeft_) {
        slideDone();
    } else {
        slideLeft_ -= frames;
        volume_ += slideStep_ * static_cast<float>(frames);
    }
}

bool Channel::mixBlock(float* acc, std::size_t frames, std::uint64_t block) {
    block_ = block;
    history_[block % kHistoryBlocks] = {block,
                                        ring_.readCount(),
                                        position_.load(std::memory_order_relaxed),
                                        slideLeft_,
                                        slideSeen_.load(std::memory_order_relaxed),
                                        volume_,
                                        slideStep_,
                                        slideTarget_,
                                        flushSeen_,
                                        refilling_,
                                        slideRunning_.load(std::memory_order_relaxed)};
    firstBlock_ = std::min(firstBlock_, block);
    return mix(acc, frames);
}

bool Channel::startFollowing(float* acc, std::size_t frames, std::size_t offset,
                             std::uint64_t block, bool& ended) {
    State s = Stopped;
    if (offset > frames || !state_.compare_exchange_strong(s, Playing)) return false;
    acc += offset * 2;
    frames -= offset;
    ended = block == kNoBlock ? mix(acc, frames) : mixBlock(acc, frames, block);
    return true;
}

void Channel::rewind(std::uint64_t block) {
    if (firstBlock_ == kNoBlock) return; // never mixed: where it started
    const std::uint64_t from = std::max(block, firstBlock_);
    const Snapshot& s = history_[from % kHistoryBlocks];
    if (s.block != from) return; // too old: the output does not ask
    ring_.skipTo(s.read);
    position_.store(s.position, std::memory_order_relaxed);
    slideLeft_ = s.slideLeft;
    slideSeen_.store(s.slideSeen);
    volume_ = s.volume;
    slideStep_ = s.slideStep;
    slideTarget_ = s.slideTarget;
    flushSeen_ = s.flushSeen;
    refilling_ = s.refilling;
    slideRunning_.store(s.slideRunning);
}

// Lets the decoder reuse what no rewind can come back to: the frames before
// the oldest block remembered. A block from before the flush taken last takes
// it again and reads from its start, so that start is kept while such a block
// is remembered.
void Channel::keepRewindable() {
    std::uint64_t keep = ring_.readCount();
    for (const Snapshot& s : history_)
        if (s.block != kNoBlock && s.block + kHistoryBlocks > block_)
            keep = std::min(keep, s.flushSeen == flushTaken_ ? s.read : takenAt_);
    ring_.keepFrom(keep);
}

bool Channel::mix(float* acc, std::size_t frames) {
    const std::uint32_t flush = flushSerial_.load(std::memory_order_acquire);
    if (flush != flushTaken_) { // the decoder has sought: its data starts at flushAt_
        flushTaken_ = flush;
        takenAt_ = flushAt_;
        takenPos_ = flushPos_;
        flushAck_.store(flush, std::memory_order_release);
    }
    if (flushTaken_ != flushSeen_) { // also again, after a rewind to before it
        flushSeen_ = flushTaken_;
        ring_.skipTo(takenAt_);
        refilling_ = true;
        position_.store(takenPos_, std::memory_order_relaxed);
        keepRewindable();
        wakeDecoder();
    }
    std::uint64_t request = slideRequest_.load();
    if (request != slideSeen_.load(std::memory_order_relaxed)) {
        float target = static_cast<float>((request >> 32) & 0xff) / 100.0f;
        std::uint64_t total = (request & 0xffffffffu) * static_cast<std::uint64_t>(rate_) / 1000;
        slideTarget_ = target;
        slideLeft_ = total;
        if (total == 0)
            volume_ = target;
        else
            slideStep_ = (target - volume_) / static_cast<float>(total);
        slideRunning_.store(total > 0);
        slideSeen_.store(request);
    }

    if (state_.load(std::memory_order_acquire) != Playing) {
        advanceSlide(frames); // a slide runs on time, also while paused
        keepRewindable();
        return false;
    }
    std::size_t before = ring_.readable();
    if (before > 0) refilling_ = false;
    std::size_t n = std::min(before, frames);
    const float gain = gain_.load(std::memory_order_relaxed);
    for (std::size_t done = 0; done < n;) {
        std::size_t run = ring_.run(done, n - done);
        const std::int16_t* src = ring_.frame(done);
        float* out = acc + done * 2;
        if (slideLeft_ == 0) {
            const float g = volume_ * gain;
            for (std::size_t i = 0; i < run * 2; ++i)
                out[i] += g * src[i];
        } else {
            for (std::size_t i = 0; i < run; ++i) {
                if (slideLeft_ > 0) {
                    if (slideLeft_ == 1)
                        slideDone();
                    else {
                        --slideLeft_;
                        volume_ += slideStep_;
                    }
                }
                out[2 * i] += volume_ * gain * src[2 * i];
                out[2 * i + 1] += volume_ * gain * src[2 * i + 1];
            }
        }
        done += run;
    }
    ring_.consume(n);
    lastMixed_ = n;
    keepRewindable();
    position_.store(position_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    // Refilled at half of what the ring holds beside the frames kept for rewinds.
    const std::size_t low = (ring_.capacity() - kHistoryBlocks * mixer::kBlockFrames) / 2;
    if (before >= low && before - n < low) wakeDecoder();
    if (n < frames) advanceSlide(frames - n);

    std::uint64_t end = endAt_.load(std::memory_order_acquire);
    std::uint32_t seekRequest = seekSerial_.load(std::memory_order_acquire);
    bool seekPending = seekRequest != flushAck_.load(std::memory_order_relaxed);
    if (n < frames && end == kNotEnded && !seekPending && !refilling_)
        underruns_.fetch_add(1, std::memory_order_relaxed);
    if (end != kNotEnded && ring_.readCount() >= end && ring_.readable() == 0 && !seekPending) {
        // A seek asked for up to here wins over the end. The exchange orders
        // this pass against seek() on the request counter: a request counted
        // before it makes the exchange fail; one after it comes after the end.
        if (!seekSerial_.compare_exchange_strong(seekRequest, seekRequest)) return false;
        State s = Playing;
        return state_.compare_exchange_strong(s, Ended);
    }
    return false;
}
