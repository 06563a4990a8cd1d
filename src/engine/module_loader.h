// Loads the engine's modules: the decoder (libtarvena_decode.so, FFmpeg) and
// the sound output (libtarvena_output.so, PulseAudio and SDL). Each is loaded
// when first needed, on the thread that needs it, so the program starts
// without their libraries.
#pragma once

#include <cstdint>
#include <functional>

struct EngineModule {
    const char* fileName;  // "libtarvena_<name>.so"
    const char* entryName; // its one exported function
    const char* forcedBy;  // an environment variable naming the only path to try
    const char* builtPath; // where the build put it (tests and benchmarks run elsewhere)
    const char* what;      // for the failure line: "cannot load <what>: <why>"
};

// Tries the places a module may lie, in order: beside the running program (a
// build folder), in the installed layout relative to it (bin/ -> lib/tarvena/),
// beside the code of the engine itself, and where the build put it. Each
// module found has its entry point handed to `take`, which returns what the
// caller keeps, or null for a module it refuses (another version); the next
// place is tried then. When nothing is taken, stderr says why, once per call.
// A module is never unloaded: its threads may live until the process ends.
const void* loadEngineModule(const EngineModule& module,
                             const std::function<const void*(void* entry)>& take);

// The table a module's entry point returns when called with `args`, if its
// version is `version`; null otherwise (said on stderr).
template <typename Api, typename... Args>
const Api* loadEngineModuleApi(const EngineModule& module, std::uint32_t version, Args... args) {
    return static_cast<const Api*>(loadEngineModule(module, [&](void* entry) -> const void* {
        const Api* api = reinterpret_cast<const Api* (*)(Args...)>(entry)(args...);
        return api && api->version == version ? api : nullptr;
    }));
}
