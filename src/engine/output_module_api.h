// The boundary between the engine and its sound output, libtarvena_output.so:
// the module links PulseAudio's client library and SDL, the engine does not,
// so their libraries are loaded with the output, on the thread that opens it,
// and not before the program's window. The module calls the engine's mixer
// through the table the engine hands to its entry point; the outputs it opens
// are the engine's to delete (the module is never unloaded).
#pragma once

#include <cstddef>
#include <cstdint>

class Output;

struct TarvenaMixerCalls {
    bool (*mix)(std::int16_t* out, std::size_t frames);
    bool (*mixBlock)(std::int16_t* out, std::uint64_t block, bool& ended);
    void (*rewindTo)(std::uint64_t block);
    void (*waitOutPass)();
    bool (*anyChannelNeedsOutput)();
    void (*askIdle)();
};

struct TarvenaOutputApi {
    std::uint32_t version; // kTarvenaOutputApiVersion
    // Each opens the output at `rate` Hz, 16-bit stereo; null when it cannot.
    Output* (*openPulse)(int rate);
    Output* (*openSdl)(int rate);
};

inline constexpr std::uint32_t kTarvenaOutputApiVersion = 1;
inline constexpr const char* kTarvenaOutputEntry = "tarvena_output_api";
inline constexpr const char* kTarvenaOutputModuleName = "libtarvena_output.so";

extern "C" {
using TarvenaOutputEntry = const TarvenaOutputApi*(const TarvenaMixerCalls*);
}
