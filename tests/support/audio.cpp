/*
 * Helpers that point SDL's disk driver at a file, read its raw little-endian 16-bit output back,
 * write 16-bit stereo WAV fixtures, and find a block within a reference channel. readLeft builds
 * on readS16, writeNumbered on writeWav, and makeSignal passes an aevalsrc input to encode.
 */
#include "audio.h"

#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testsupport {

void useDiskAudio(const std::filesystem::path& file, bool realTime) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    if (realTime)
        unsetenv("SDL_DISKAUDIODELAY");
    else
        setenv("SDL_DISKAUDIODELAY", "0", 1);
}

std::vector<std::int16_t> readS16(const std::filesystem::path& file) {
    std::string bytes = readFile(file);
    // An odd trailing byte is dropped. Each pair is low byte first, so 0x34 then 0x12 gives
    // 0x1234.
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    return out;
}

void writeWav(const std::filesystem::path& path, std::uint32_t frames,
              const std::function<std::pair<int, int>(std::uint32_t)>& sample) {
    constexpr std::uint32_t rate = 44100;
    std::string data;
    auto put16 = [&](std::uint32_t v) {
        data += static_cast<char>(v & 0xff);
        data += static_cast<char>(v >> 8 & 0xff);
    };
    auto put32 = [&](std::uint32_t v) {
        put16(v & 0xffff);
        put16(v >> 16);
    };
    data += "RIFF";
    // Counts everything after this field: 36 header bytes plus 4 per frame, so 100 frames give
    // 436.
    put32(36 + frames * 4);
    data += "WAVEfmt ";
    put32(16);
    put16(1); // PCM
    put16(2);
    put32(rate);
    put32(rate * 4);
    put16(4);
    put16(16);
    data += "data";
    put32(frames * 4);
    for (std::uint32_t n = 0; n < frames; ++n) {
        const auto [left, right] = sample(n);
        put16(static_cast<std::uint16_t>(left));
        put16(static_cast<std::uint16_t>(right));
    }
    writeFile(path, data);
}

void writeNumbered(const std::filesystem::path& path, std::uint32_t frames, std::uint32_t first) {
    writeWav(path, frames, [first](std::uint32_t n) {
        // The +1 keeps every frame nonzero, unlike silence. With first 0, frame 32767 carries
        // 32768, written as left 1, right 0.
        const std::uint32_t v = first + n + 1;
        return std::pair<int, int>(v >> 15 & 0x7fff, v & 0x7fff);
    });
}

std::vector<int> readLeft(const std::filesystem::path& file) {
    const std::vector<std::int16_t> s = readS16(file);
    std::vector<int> left(s.size() / 2);
    for (std::size_t i = 0; i < left.size(); ++i)
        left[i] = s[2 * i];
    return left;
}

void makeSignal(const std::filesystem::path& out, double seconds, const std::string& expr,
                const std::string& codecArgs) {
    std::ostringstream input;
    // Both channels get the same expression, joined by '|'. The filter is double-quoted so the
    // shell passes it to ffmpeg as one argument.
    input << "-f lavfi -i \"aevalsrc=" << expr << "|" << expr << ":s=44100:d=" << seconds << '"';
    encode(input.str(), out, codecArgs);
}

long bestMatch(const std::vector<int>& ref, const int* block, long n, long lo, long hi) {
    long best = -1;
    long long bestCost = -1;
    for (long at = std::max(0L, lo); at < hi && at + n <= static_cast<long>(ref.size()); ++at) {
        long long cost = 0;
        // Summing stops once the cost reaches the best so far, since it can no longer win. Ties
        // keep the earlier offset, and -1 means no offset left n samples inside ref.
        for (long k = 0; k < n && (bestCost < 0 || cost < bestCost); ++k)
            cost += std::abs(block[k] - ref[at + k]);
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            best = at;
        }
    }
    return best;
}

} // namespace testsupport
