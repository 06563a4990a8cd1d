// Loads the engine's modules: the decoder (libtarvena_decode.so, FFmpeg) and
// the sound output (libtarvena_output.so, PulseAudio and SDL). Each is loaded
// when first needed, on the thread that needs it, so the program starts
// without their libraries.
#pragma once

#include <string>

// The entry point `entryName` of module `fileName`, from the first place that
// has it: beside the running program (a build folder), in the installed layout
// relative to it (bin/ -> lib/tarvena/), beside the code of the engine itself,
// and where the build put it (`builtPath`: tests and benchmarks run from their
// own folders). When the environment variable `forcedBy` is set, only the
// path it names is tried. Null when none loads; `why` then lists each failure.
// A module is never unloaded: its threads may live until the process ends.
void* loadEngineModule(const char* fileName, const char* entryName, const char* forcedBy,
                       const char* builtPath, std::string& why);
