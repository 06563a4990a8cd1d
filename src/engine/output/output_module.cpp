// The output module's entry point, and the mixer as the outputs see it: calls
// into the engine through the table it handed over.
#include "mixer.h"
#include "output.h"
#include "output_module_api.h"

namespace {

const TarvenaMixerCalls* engineMixer = nullptr;

Output* openPulse(int rate) {
    return output::openPulse(rate).release();
}

Output* openSdl(int rate) {
    return output::openSdl(rate).release();
}

} // namespace

namespace mixer {

bool mix(std::int16_t* out, std::size_t frames) {
    return engineMixer->mix(out, frames);
}
bool mixBlock(std::int16_t* out, std::uint64_t block, bool& ended) {
    return engineMixer->mixBlock(out, block, ended);
}
void rewindTo(std::uint64_t block) {
    engineMixer->rewindTo(block);
}
void waitOutPass() {
    engineMixer->waitOutPass();
}
bool anyChannelNeedsOutput() {
    return engineMixer->anyChannelNeedsOutput();
}
void askIdle() {
    engineMixer->askIdle();
}

} // namespace mixer

extern "C" __attribute__((visibility("default"))) const TarvenaOutputApi*
tarvena_output_api(const TarvenaMixerCalls* calls) {
    engineMixer = calls;
    static const TarvenaOutputApi api{kTarvenaOutputApiVersion, &openPulse, &openSdl};
    return &api;
}
