// Lock-free single-producer/single-consumer ring of 16-bit stereo frames.
// The decoder thread writes, the mixer reads on the output's thread. Counters are frame
// totals since creation (they never wrap in practice), so "where the data
// ends" can be expressed as a write count. The reader may keep frames it has
// read (to read them again after a rewind): the writer does not overwrite
// anything from the kept count on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>

class FrameRing {
public:
    explicit FrameRing(std::size_t minFrames) {
        cap_ = 1024;
        while (cap_ < minFrames)
            cap_ <<= 1;
        buf_ = std::make_unique<std::int16_t[]>(cap_ * 2);
    }

    std::size_t capacity() const { return cap_; }

    // Producer side.
    std::size_t writable() const {
        return cap_ - (w_.load(std::memory_order_relaxed) - keep_.load(std::memory_order_acquire));
    }
    std::uint64_t writeCount() const { return w_.load(std::memory_order_relaxed); }
    // Copies `frames` frames (at most writable()) and publishes them.
    void write(const std::int16_t* src, std::size_t frames) {
        std::uint64_t w = w_.load(std::memory_order_relaxed);
        std::size_t at = w & (cap_ - 1);
        std::size_t first = std::min(frames, cap_ - at);
        std::memcpy(&buf_[at * 2], src, first * 4);
        std::memcpy(&buf_[0], src + first * 2, (frames - first) * 4);
        w_.store(w + frames, std::memory_order_release);
    }

    // Consumer side.
    std::uint64_t readCount() const { return r_.load(std::memory_order_relaxed); }
    std::size_t readable() const {
        return w_.load(std::memory_order_acquire) - r_.load(std::memory_order_relaxed);
    }
    // The frame at read offset `i` (i < readable()).
    const std::int16_t* frame(std::size_t i) const {
        return &buf_[((r_.load(std::memory_order_relaxed) + i) & (cap_ - 1)) * 2];
    }
    // Contiguous run starting at read offset `i`: at most `want` frames.
    std::size_t run(std::size_t i, std::size_t want) const {
        std::size_t at = (r_.load(std::memory_order_relaxed) + i) & (cap_ - 1);
        return std::min(want, cap_ - at);
    }
    void consume(std::size_t frames) {
        r_.store(r_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
    }
    // Moves the read count to `count`: forward up to the write count, or back
    // down to the kept count.
    void skipTo(std::uint64_t count) { r_.store(count, std::memory_order_relaxed); }
    // Frames from `count` on (at most the read count) stay; the writer may
    // reuse what lies before it.
    void keepFrom(std::uint64_t count) { keep_.store(count, std::memory_order_release); }

private:
    std::size_t cap_;
    std::unique_ptr<std::int16_t[]> buf_;
    alignas(64) std::atomic<std::uint64_t> w_{0};
    alignas(64) std::atomic<std::uint64_t> r_{0};
    std::atomic<std::uint64_t> keep_{0};
};
