/*
 * Drives the mixer by hand for tests: consume() mixes in bounded passes on the caller's thread and
 * appends each pass to an interleaved stereo buffer whose length is the clock. One output at a
 * time is installed through an atomic pointer. Every member takes lock_, so readers and remix()
 * see none or all of a pass.
 */
#include "stepped_output.h"

#include "mixer.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Read and written atomically, so install() and installedOutput() may run on different threads.
std::atomic<SteppedOutput*> installed{nullptr};
// The frames a pass mixes at most: the decoders refill their rings in between.
constexpr std::size_t kPassFrames = 1024;
constexpr std::chrono::seconds kDecoderLimit{10};

} // namespace

void SteppedOutput::install(SteppedOutput* output) {
    installed.store(output);
}

SteppedOutput* SteppedOutput::installedOutput() {
    return installed.load();
}

bool SteppedOutput::consume(std::size_t frames) {
    for (std::size_t done = 0; done < frames;) {
        // Frames are split into passes of at most kPassFrames, each with its own decoder deadline:
        // 2500 frames mix as 1024, 1024 and 452.
        const std::size_t n = std::min(kPassFrames, frames - done);
        const auto until = std::chrono::steady_clock::now() + kDecoderLimit;
        while (!mixer::decodedAhead(n)) {
            if (std::chrono::steady_clock::now() > until) return false;
            {
                std::lock_guard g(lock_);
                mixer::takeUpRequests(); // a seek's data comes once its flush is taken up
            }
            // The sleep is outside the lock, so clock(), samples() and remix() can run between
            // polls.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::lock_guard g(lock_);
        const std::size_t at = samples_.size();
        // Each frame is two int16 samples. Passes already mixed stay appended even when a later
        // pass times out.
        samples_.resize(at + n * 2);
        running_ = mixer::mix(&samples_[at], n);
        done += n;
    }
    return true;
}

std::uint64_t SteppedOutput::clock() const {
    std::lock_guard g(lock_);
    return samples_.size() / 2;
}

std::vector<std::int16_t> SteppedOutput::samples() const {
    std::lock_guard g(lock_);
    return samples_;
}

std::vector<int> SteppedOutput::left() const {
    std::lock_guard g(lock_);
    std::vector<int> out;
    out.reserve(samples_.size() / 2);
    for (std::size_t i = 0; i < samples_.size(); i += 2)
        out.push_back(samples_[i]);
    return out;
}

bool SteppedOutput::wake() {
    std::lock_guard g(lock_);
    running_ = true;
    return true;
}

void SteppedOutput::remix() {
    std::lock_guard g(lock_);
}

bool SteppedOutput::running() const {
    std::lock_guard g(lock_);
    return running_;
}
