// Long files on slow storage: the exact length of a VBR MP3 without a Xing
// header is counted while it plays, with no drop-out and no seek held up.
#include "engine_test.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string_view>

using namespace enginetest;

namespace {

// Every read of `slowFile` waits `slowReadUs` first.
std::atomic<int> slowReadUs{0};
std::string slowFile; // written before slowReadUs is set

} // namespace

// FFmpeg's file protocol reads with read(); the test program exports its own.
extern "C" ssize_t read(int fd, void* buf, size_t n) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const Read real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    if (int us = slowReadUs.load(std::memory_order_acquire)) {
        char link[64];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        char target[4096];
        ssize_t len = readlink(link, target, sizeof target);
        if (len > 0 && std::string_view(target, static_cast<std::size_t>(len)) == slowFile)
            usleep(static_cast<useconds_t>(us));
    }
    return real(fd, buf, n);
}

namespace {

TEST_F(EngineTest, LengthCountOnSlowStorageNeitherDropsOutNorHoldsUpASeek) {
    // Two hours: one encoded minute (its first seconds silent, so that the
    // bit rate FFmpeg estimates from is far from the average), repeated; each
    // copy decodes on its own.
    fs::path minute = dir / "minute.mp3";
    testsupport::makeSignal(minute, 60, "if(lt(t\\,5)\\,0\\,0.4*(2*random(0)-1))",
                            "-ac 1 -ar 22050 -c:a libmp3lame -q:a 9 -write_xing 0 "
                            "-id3v2_version 0");
    fs::path raw = dir / "minute.raw";
    ASSERT_EQ(testsupport::run("ffmpeg -v error -y -i '" + minute.string() +
                               "' -f s16le -ac 2 -ar 44100 '" + raw.string() + "'"),
              0);
    const std::vector<int> ref = testsupport::readLeft(raw);
    const long minuteFrames = static_cast<long>(ref.size());
    constexpr int kCopies = 120;
    {
        const std::string one = testsupport::readFile(minute);
        std::string all;
        all.reserve(one.size() * kCopies);
        for (int i = 0; i < kCopies; ++i)
            all += one;
        testsupport::writeFile(dir / "long.mp3", all);
    }
    slowFile = fs::canonical(dir / "long.mp3").string();
    slowReadUs.store(10000,
                     std::memory_order_release); // 10 ms a read of 32 KB: the count takes ~7 s
    struct Reset {
        ~Reset() { slowReadUs.store(0); }
    } reset;

    BASS_SetConfig(BASS_CONFIG_BUFFER, 1500);
    start();
    HSTREAM h = openFile(dir / "long.mp3");
    ASSERT_NE(h, 0u);
    const QWORD estimate = BASS_ChannelGetLength(h);
    const QWORD exact = QWORD(minuteFrames) * kCopies * 4;
    ASSERT_GT(std::abs(seconds(h, estimate) - seconds(h, exact)), 60.0); // the count matters
    const QWORD underruns = engineUnderruns();
    ASSERT_TRUE(BASS_ChannelPlay(h, 0));
    ASSERT_TRUE(waitPosition(h, 1.0));

    // A seek into the part counted already, and the count still running.
    ASSERT_EQ(BASS_ChannelGetLength(h), estimate);
    const double target = 20 * 60 + 34.5;
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(BASS_ChannelSetPosition(h, BASS_ChannelSeconds2Bytes(h, float(target))));
    ASSERT_TRUE(waitPosition(h, target + 0.05, 10s));
    const double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_EQ(BASS_ChannelGetLength(h), estimate) << "the count ended before the seek was done";
    ASSERT_TRUE(waitPosition(h, target + 0.5));

    // It plays on while the count goes to the end.
    for (int i = 0; i < 600 && BASS_ChannelGetLength(h) == estimate; ++i)
        std::this_thread::sleep_for(100ms);
    EXPECT_NEAR(seconds(h, BASS_ChannelGetLength(h)), seconds(h, exact), 0.01);
    ASSERT_TRUE(BASS_ChannelPause(h));
    const long position = long(BASS_ChannelGetPosition(h) / 4);
    const QWORD dropouts = engineUnderruns() - underruns;
    std::vector<int> left = finish();

    // The last sample handed over is at `position - 1`; a block before it
    // is found again in the decoded minute near where it should be.
    long last = static_cast<long>(left.size()) - 1;
    while (last > 0 && left[last] == 0)
        --last;
    const long n = 1024, back = 4410 + n;
    ASSERT_GT(last, back);
    ASSERT_GT(position - back, long(target * 44100));
    const long expected = (position - back) % minuteFrames;
    const long found =
        testsupport::bestMatch(ref, &left[last + 1 - back], n, expected - 22050, expected + 22050);
    ASSERT_GE(found, 0);
    const double landedMs = (found - expected) / 44.1;
    std::cout << "slow storage: " << dropouts << " underruns; the seek waited " << waited * 1000
              << " ms and landed " << landedMs << " ms from its target\n";
    EXPECT_EQ(dropouts, 0u);
    EXPECT_LT(std::abs(landedMs), 100.0);
}

} // namespace
