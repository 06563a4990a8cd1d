#include "channel.h"

#include <algorithm>
#include <chrono>

#include <pthread.h>

std::atomic<std::uint64_t> Channel::underruns_{0};

Channel::Channel(std::unique_ptr<Source> source, std::size_t ringFrames, int rate)
    : source_(std::move(source)), ring_(ringFrames), rate_(rate), dataBytes_(source_->dataBytes()),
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
            continue;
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

bool Channel::sliding() const {
    return slideRequest_.load() != slideSeen_.load() || slideRunning_.load();
}

bool Channel::seek(std::uint64_t frame) {
    if (!source_->seekable()) return false;
    seekTarget_.store(frame, std::memory_order_relaxed);
    seekSerial_.fetch_add(1, std::memory_order_release);
    wakeDecoder();
    return true;
}

bool Channel::needsOutput() const {
    return state() == Playing || sliding() ||
           seekSerial_.load(std::memory_order_acquire) != flushAck_.load(std::memory_order_acquire);
}

std::uint64_t Channel::position() const {
    // While a seek is on its way, the target is where the channel is.
    if (seekSerial_.load(std::memory_order_acquire) != flushAck_.load(std::memory_order_acquire))
        return std::min(seekTarget_.load(std::memory_order_relaxed), length());
    return position_.load(std::memory_order_relaxed);
}

void Channel::advanceSlide(std::size_t frames) {
    if (slideLeft_ == 0) return;
    if (frames >= slideLeft_) {
        slideLeft_ = 0;
        volume_ = slideTarget_;
        slideRunning_.store(false);
    } else {
        slideLeft_ -= frames;
        volume_ += slideStep_ * static_cast<float>(frames);
    }
}

bool Channel::mix(float* acc, std::size_t frames) {
    std::uint32_t flush = flushSerial_.load(std::memory_order_acquire);
    if (flush != flushSeen_) {
        flushSeen_ = flush;
        ring_.skipTo(flushAt_);
        refilling_ = true;
        position_.store(flushPos_, std::memory_order_relaxed);
        flushAck_.store(flush, std::memory_order_release);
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
        return false;
    }
    std::size_t before = ring_.readable();
    if (before > 0) refilling_ = false;
    std::size_t n = std::min(before, frames);
    for (std::size_t done = 0; done < n;) {
        std::size_t run = ring_.run(done, n - done);
        const std::int16_t* src = ring_.frame(done);
        float* out = acc + done * 2;
        if (slideLeft_ == 0) {
            const float g = volume_;
            for (std::size_t i = 0; i < run * 2; ++i)
                out[i] += g * src[i];
        } else {
            for (std::size_t i = 0; i < run; ++i) {
                if (slideLeft_ > 0) {
                    if (--slideLeft_ == 0) {
                        volume_ = slideTarget_;
                        slideRunning_.store(false);
                    } else {
                        volume_ += slideStep_;
                    }
                }
                out[2 * i] += volume_ * src[2 * i];
                out[2 * i + 1] += volume_ * src[2 * i + 1];
            }
        }
        done += run;
    }
    ring_.consume(n);
    position_.store(position_.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
    std::size_t half = ring_.capacity() / 2;
    if (before >= half && before - n < half) wakeDecoder();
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
