// Picks the output, and forwards the engine's and the channels' calls to the
// one open.
#include "output.h"

#include "mixer.h"
#include "module_loader.h"
#include "output_module_api.h"
#include "stepped_output.h"

#include <atomic>
#include <cstdlib>

namespace {

// Null while no output is open, which makes every forwarding call below a no-op.
std::atomic<Output*> current{nullptr};

// The engine owns the output it opens; a stepped one stays the test's.
class Borrowed final : public Output {
public:
    // Forwards to an output it does not own, so destroying the wrapper leaves the stepped output
    // alone.
    explicit Borrowed(Output& output) : output_(output) {}
    bool wake() override { return output_.wake(); }
    void remix() override { output_.remix(); }
    bool running() const override { return output_.running(); }
    void idleIfQuiet() override { output_.idleIfQuiet(); }
    std::uint64_t heardBlock() const override { return output_.heardBlock(); }

private:
    Output& output_;
};

// The engine's mixer functions, handed to the output module so its code can call back into them.
const TarvenaMixerCalls kMixer{&mixer::mix,
                               &mixer::mixBlock,
                               &mixer::rewindTo,
                               &mixer::waitOutPass,
                               &mixer::anyChannelNeedsOutput,
                               &mixer::askIdle};

const TarvenaOutputApi* module() {
    // Loaded once, on the first call; a failed load stays null and is not tried again.
    static const TarvenaOutputApi* api = loadEngineModuleApi<TarvenaOutputApi>(
        {kTarvenaOutputModuleName, kTarvenaOutputEntry, "TARVENA_OUTPUT_MODULE",
         TARVENA_OUTPUT_MODULE_PATH, "the sound output libtarvena_output.so"},
        kTarvenaOutputApiVersion, &kMixer);
    return api;
}

} // namespace

namespace output {

std::unique_ptr<Output> open(int rate) {
    // An installed stepped output is used ahead of any real device.
    if (SteppedOutput* stepped = SteppedOutput::installedOutput())
        return std::make_unique<Borrowed>(*stepped);
    const TarvenaOutputApi* api = module();
    if (!api) return nullptr;
    // SDL_AUDIODRIVER names the output (the tests' disk and dummy drivers).
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    // An empty SDL_AUDIODRIVER counts as unset. PulseAudio is tried first, and SDL is used if it
    // fails to open.
    if (!(driver && *driver))
        if (Output* pulse = api->openPulse(rate)) return std::unique_ptr<Output>(pulse);
    return std::unique_ptr<Output>(api->openSdl(rate));
}

void setCurrent(Output* output) {
    current.store(output);
}

bool wake() {
    Output* o = current.load();
    return o && o->wake();
}

void remix() {
    if (Output* o = current.load()) o->remix();
}

bool running() {
    Output* o = current.load();
    return o && o->running();
}

void idleIfQuiet() {
    Output* o = current.load();
    // The idle request is taken first, so it is cleared even while no output is open.
    if (mixer::takeIdleRequest() && o) o->idleIfQuiet();
}

std::uint64_t heardBlock() {
    Output* o = current.load();
    // With no output open this reports kNoQueue, the same value as an output that keeps no queue.
    return o ? o->heardBlock() : Output::kNoQueue;
}

} // namespace output
