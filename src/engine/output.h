// Where the mix goes: a PulseAudio stream (output/pulse_output.cpp), an SDL
// audio device (output/sdl_output.cpp), both in the output module loaded by
// the first open (output_module_api.h), or, in tests, a SteppedOutput that
// mixes exactly what the test asks for (stepped_output.h). Each pulls its
// sound from the mixer, which knows none of them; the engine opens one and
// calls it through this interface.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>

class Output {
public:
    virtual ~Output() = default;

    // Something may need the output (a channel plays, slides or seeks): runs it
    // now if it idles. Never waits on a sound server. False when it cannot run
    // again (its device is gone for good).
    virtual bool wake() = 0;
    // What plays has changed. Once it returns, no mixing pass in progress still
    // uses the old state, and what is queued from shortly after the point
    // being heard has been mixed again.
    virtual void remix() = 0;
    // Whether it runs now (false while it idles).
    virtual bool running() const = 0;
    // On the engine's sync thread, when the mixer asked for it: stops running
    // if nothing has needed the output for a while.
    virtual void idleIfQuiet() = 0;
    // The number of the mixer block being heard now, for an output that mixes
    // blocks ahead; kNoQueue for one that hands each pass straight on.
    virtual std::uint64_t heardBlock() const { return kNoQueue; }
    static constexpr std::uint64_t kNoQueue = std::numeric_limits<std::uint64_t>::max();
};

namespace output {

// Opens the output at `rate` Hz, 16-bit stereo: the stepped output a test
// installed, else a PulseAudio stream (unless SDL_AUDIODRIVER names a
// driver), else an SDL device. Null when none opens, or when the output
// module cannot be loaded (said on stderr).
std::unique_ptr<Output> open(int rate);

// In the output module.
std::unique_ptr<Output> openPulse(int rate); // output/pulse_output.cpp
std::unique_ptr<Output> openSdl(int rate);   // output/sdl_output.cpp

// The output the engine has open, for the channels' and the engine's calls;
// every call is harmless while none is open.
void setCurrent(Output* current);
bool wake();
void remix();
bool running();
void idleIfQuiet();
std::uint64_t heardBlock();

} // namespace output
