// An output for tests: nothing plays by itself; each consume(frames) mixes
// exactly that many frames, on the caller's thread, once the decoders have
// them ready, and appends them to what the test reads back. The frames
// consumed are the output's clock: a slide, a pause or a track end happens
// at the frame it would on a real device, however busy the machine is.
#pragma once

#include "output.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class SteppedOutput final : public Output {
public:
    // Installs `output` for the next BASS_Init (null: the real outputs
    // again). The caller keeps it alive until BASS_Free has returned.
    static void install(SteppedOutput* output);
    static SteppedOutput* installedOutput();

    // Mixes the next `frames` frames (16-bit stereo), waiting (boundedly) for
    // each playing channel's decoder to have them; false when a decoder did
    // not catch up within seconds.
    bool consume(std::size_t frames);
    // Frames consumed since the output was opened.
    std::uint64_t clock() const;
    // Everything consumed, interleaved left and right.
    std::vector<std::int16_t> samples() const;
    // Its left channel.
    std::vector<int> left() const;

    bool wake() override;
    void remix() override;
    bool running() const override;
    void idleIfQuiet() override {}

private:
    mutable std::mutex lock_; // held while a pass mixes: remix() waits it out
    std::vector<std::int16_t> samples_;
    bool running_ = false; // runs from a wake() until a pass finds nothing to play
};
