// Capturing what the program plays: SDL's disk driver writes the raw 16-bit
// stereo output to a file, which the test reads back after the device closed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// Points SDL at the disk driver writing to `file`. `realTime` false sets
// SDL_DISKAUDIODELAY=0: the device runs as fast as the callback can.
// Call before the output device is opened.
void useDiskAudio(const std::filesystem::path& file, bool realTime = true);

// The samples of a raw s16 stereo file, interleaved (left, right, ...).
std::vector<std::int16_t> readS16(const std::filesystem::path& file);
// The left channel of a raw s16 stereo file.
std::vector<int> readLeft(const std::filesystem::path& file);

// Index of the first sample at or after `from` for which `pred` holds, or -1.
template <class Pred> long findFrom(const std::vector<int>& v, long from, Pred pred) {
    for (long i = from < 0 ? 0 : from; i < static_cast<long>(v.size()); ++i)
        if (pred(v[i])) return i;
    return -1;
}

// A 16-bit stereo WAV at 44.1 kHz of `frames` frames; `sample(n)` gives
// frame n's (left, right).
void writeWav(const std::filesystem::path& path, std::uint32_t frames,
              const std::function<std::pair<int, int>(std::uint32_t)>& sample);
// Frames that number themselves: frame n holds first + n + 1, its high bits
// on the left and its low 15 on the right, so that a frame lost, played twice
// or played from the wrong place shows in what is heard.
void writeNumbered(const std::filesystem::path& path, std::uint32_t frames,
                   std::uint32_t first = 0);
// The number a frame of such a file carries (0 for silence).
inline long frameNumber(int left, int right) {
    return long{left} << 15 | right;
}

// Writes a stereo signal of `seconds` whose both sides are the ffmpeg
// aevalsrc expression `expr` (of t, in seconds; full scale is 1.0), encoded by
// `codecArgs` (picked from the extension when empty, as makeTone does).
void makeSignal(const std::filesystem::path& out, double seconds, const std::string& expr,
                const std::string& codecArgs = "");

// Where `block` lies in `ref` within [lo, hi): the offset of least difference.
long bestMatch(const std::vector<int>& ref, const int* block, long n, long lo, long hi);

} // namespace testsupport
