// Damaged and odd files: headers that claim absurd formats, truncated and
// mutated files, unusual layouts. Each opens quickly and then plays, or is
// refused: no crash, no hang.
#include "engine_test.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace enginetest;

namespace {

void patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
}
void patch16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

double secondsSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A header decides what the decoder allocates and computes: none may hold the
// caller (the window's thread) for long, whatever it claims.
TEST_F(EngineTest, AbsurdWaveHeadersOpenQuicklyOrAreRefused) {
    fs::path wav = dir / "tone.wav";
    testsupport::makeTone(wav, 3);
    const std::string good = testsupport::readFile(wav);
    ASSERT_GT(good.size(), 44u);
    struct Case {
        const char* name;
        std::size_t at;
        int width; // 2 or 4 bytes
        std::uint32_t value;
    };
    const Case cases[] = {
        {"rate 134261828", 24, 4, 134261828u},
        {"rate 4294967295", 24, 4, 0xffffffffu},
        {"rate 0", 24, 4, 0},
        {"rate 1", 24, 4, 1},
        {"byte rate 0", 28, 4, 0},
        {"channels 0", 22, 2, 0},
        {"channels 65535", 22, 2, 0xffff},
        {"channels 300", 22, 2, 300},
        {"block align 65535", 32, 2, 0xffff},
        {"bits 65535", 34, 2, 0xffff},
        {"data size 4 GB", 40, 4, 0xffffffffu},
    };
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        if (c.width == 4)
            patch32(bytes, c.at, c.value);
        else
            patch16(bytes, c.at, static_cast<std::uint16_t>(c.value));
        fs::path file = dir / "odd.wav";
        testsupport::writeFile(file, bytes);
        auto opened = std::chrono::steady_clock::now();
        HSTREAM h = openFile(file);
        EXPECT_LT(secondsSince(opened), 2.0);
        if (h) {
            EXPECT_TRUE(BASS_ChannelPlay(h, 0));
            std::this_thread::sleep_for(50ms);
            auto freed = std::chrono::steady_clock::now();
            EXPECT_TRUE(BASS_StreamFree(h));
            EXPECT_LT(secondsSince(freed), 2.0);
        }
    }
}

} // namespace
