/*
 * Keeps up to 64 channel pointers in slots that are claimed and released by compare-and-swap, and
 * sums the channels, in parts of at most 1024 frames, into one float buffer that is then scaled by
 * the master volume, clamped and rounded into interleaved 16-bit stereo. mix() and mixBlock() both
 * go through mixInto(), while mix() and takeUpRequests() wrap their pass in two increments of
 * `passes` so that waitOutPass() can see a pass running. When a channel ends, its follower is
 * started inside the same part. The `ends` counter is then bumped and notified for the sync
 * thread. Because `acc` is shared, passes rely on their callers running them one at a time.
 */
#include "mixer.h"

#include "channel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace mixer {
namespace {

constexpr std::size_t kSlots = 64;

// A null slot is free; any non-null pointer is a channel in the mix.
std::array<std::atomic<Channel*>, kSlots> slots{};
std::atomic<int> master{100};
std::atomic<std::uint32_t> ends{0};
std::atomic<bool> idleAsked{false};
// Odd while a mix() pass runs: waitOutPass() waits for the count to move on.
std::atomic<std::uint64_t> passes{0};

// The output thread's sum buffer; larger requests go in parts.
constexpr std::size_t kAccFrames = 1024;
// Interleaved, two floats per frame.
float acc[kAccFrames * 2];

void signalEnd() {
    ends.fetch_add(1, std::memory_order_release);
    ends.notify_all();
}

// Mixes `total` frames into `out` (block number `block`, when mixed by
// blocks); true when some channel needs the output.
bool mixInto(std::int16_t* out, std::size_t total, std::uint64_t block, bool* anyEnded) {
    // For example, a master volume of 50 gives a gain of 0.5.
    const float gain = static_cast<float>(master.load(std::memory_order_relaxed)) / 100.0f;
    bool busy = false;
    for (std::size_t done = 0; done < total;) {
        // For example, 2500 frames are mixed as parts of 1024, 1024 and 452.
        const std::size_t frames = std::min(total - done, kAccFrames);
        std::fill_n(acc, frames * 2, 0.0f);
        bool ended = false;
        // Followers started in this part: mixed already, from their first frame.
        std::array<Channel*, kSlots> started;
        // A follower started earlier in this part may sit in a later slot; the check below keeps
        // it from being mixed a second time.
        std::size_t startedCount = 0;
        for (auto& slot : slots)
            if (Channel* c = slot.load(std::memory_order_acquire)) {
                if (std::find(started.begin(), started.begin() + startedCount, c) ==
                    started.begin() + startedCount) {
                    bool end = block == Channel::kNoBlock ? c->mix(acc, frames)
                                                          : c->mixBlock(acc, frames, block);
                    // A follower takes over at the frame after the last one
                    // mixed; one that ends at once hands on to its own.
                    std::size_t at = c->lastMixed();
                    // The loop stops when there is no follower, the started list is full, or the
                    // follower refuses to start. Otherwise it goes on while the newly started
                    // follower also reports an end.
                    for (Channel* ending = c; end;) {
                        ended = true;
                        ending->setEndBlock(block);
                        Channel* next = ending->takeFollower();
                        if (!next || startedCount == kSlots ||
                            !next->startFollowing(acc, frames, at, block, end))
                            break;
                        started[startedCount++] = next;
                        busy |= next->needsOutput();
                        // Offsets add up along the chain, so each later follower starts after the
                        // frames its predecessor mixed.
                        at += next->lastMixed();
                        ending = next;
                    }
                }
                // Counted even for a follower skipped above.
                busy |= c->needsOutput();
            }
        for (std::size_t i = 0; i < frames * 2; ++i) {
            // Clamping before rounding keeps the value in int16 range; an overdriven 40000.0
            // becomes 32767.
            const float v = std::clamp(acc[i] * gain, -32768.0f, 32767.0f);
            out[done * 2 + i] = static_cast<std::int16_t>(std::lrint(v));
        }
        if (ended) {
            if (anyEnded) *anyEnded = true;
            // Signalled once per part, however many channels ended in it.
            signalEnd();
        }
        done += frames;
    }
    return busy;
}

} // namespace

bool add(Channel* channel) {
    for (auto& slot : slots) {
        Channel* empty = nullptr;
        // Reset on each slot, because a failed compare-exchange writes the slot's current value
        // into `empty`.
        if (slot.compare_exchange_strong(empty, channel)) return true;
    }
    return false;
}

void remove(Channel* channel) {
    for (auto& slot : slots) {
        Channel* c = channel;
        // Clears only the first slot holding the channel; `c` is reset per slot for the same
        // reason as in add().
        if (slot.compare_exchange_strong(c, nullptr)) return;
    }
}

bool mix(std::int16_t* out, std::size_t frames) {
    // Odd from here until the second increment.
    passes.fetch_add(1);
    const bool busy = mixInto(out, frames, Channel::kNoBlock, nullptr);
    passes.fetch_add(1);
    return busy;
}

void takeUpRequests() {
    passes.fetch_add(1);
    for (auto& slot : slots)
        if (Channel* c = slot.load(std::memory_order_acquire))
            if (c->mix(acc, 0)) {
                bool end = false;
                if (Channel* next = c->takeFollower())
                    next->startFollowing(acc, 0, 0, Channel::kNoBlock, end);
                signalEnd();
            }
    passes.fetch_add(1);
}

bool mixBlock(std::int16_t* out, std::uint64_t block, bool& ended) {
    return mixInto(out, kBlockFrames, block, &ended);
}

void rewindTo(std::uint64_t block) {
    for (auto& slot : slots)
        if (Channel* c = slot.load(std::memory_order_acquire)) c->rewind(block);
}

void waitOutPass() {
    const std::uint64_t pass = passes.load();
    // An even count means no pass is running.
    if (pass % 2 == 0) return;
    while (passes.load() == pass)
        std::this_thread::yield();
}

bool anyChannelNeedsOutput() {
    return std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
        const Channel* c = slot.load(std::memory_order_acquire);
        return c && c->needsOutput();
    });
}

// Empty slots count as ready, so with no channels this is true.
bool decodedAhead(std::size_t frames) {
    return std::all_of(slots.begin(), slots.end(), [frames](const auto& slot) {
        const Channel* c = slot.load(std::memory_order_acquire);
        return !c || c->decodedAhead(frames);
    });
}

void askIdle() {
    // Only the first request since the last takeIdleRequest() signals the sync thread.
    if (!idleAsked.exchange(true)) signalEnd();
}

bool takeIdleRequest() {
    return idleAsked.exchange(false);
}

void setMasterVolume(int volume) {
    // Out-of-range values are pinned, so 150 is stored as 100.
    master.store(std::clamp(volume, 0, 100));
}

int masterVolume() {
    return master.load();
}

std::atomic<std::uint32_t>& endSignal() {
    return ends;
}

} // namespace mixer
