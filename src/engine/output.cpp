// Picks the output, and forwards the engine's and the channels' calls to the
// one open.
#include "output.h"

#include "mixer.h"
#include "stepped_output.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<Output*> current{nullptr};

// The engine owns the output it opens; a stepped one stays the test's.
class Borrowed final : public Output {
public:
    explicit Borrowed(Output& output) : output_(output) {}
    bool wake() override { return output_.wake(); }
    void remix() override { output_.remix(); }
    bool running() const override { return output_.running(); }
    void idleIfQuiet() override { output_.idleIfQuiet(); }
    std::uint64_t heardBlock() const override { return output_.heardBlock(); }

private:
    Output& output_;
};

} // namespace

namespace output {

std::unique_ptr<Output> open(int rate) {
    if (SteppedOutput* stepped = SteppedOutput::installedOutput())
        return std::make_unique<Borrowed>(*stepped);
    // SDL_AUDIODRIVER names the output (the tests' disk and dummy drivers).
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    if (!(driver && *driver))
        if (auto pulse = openPulse(rate)) return pulse;
    return openSdl(rate);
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
    if (mixer::takeIdleRequest() && o) o->idleIfQuiet();
}

std::uint64_t heardBlock() {
    Output* o = current.load();
    return o ? o->heardBlock() : Output::kNoQueue;
}

} // namespace output
