// Shared by the engine tests: an engine opened per test on the stepped test
// output (or SDL's disk driver where real time is the point), an end-callback
// recorder, and small readers of the captured output.
#pragma once

#include "audio.h"
#include "engine.h"
#include "fixtures.h"
#include "stepped_output.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace enginetest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline HSTREAM openFile(const fs::path& p) {
    std::u16string path = p.u16string();
    return BASS_StreamCreateFile(0, path.c_str(), 0, 0, BASS_UNICODE);
}

inline float seconds(HSTREAM h, QWORD bytes) {
    return BASS_ChannelBytes2Seconds(h, bytes);
}

// Waits (up to `timeout`) until channel `h` has played to `at` seconds: the
// disk driver's pace falls behind the clock on a busy machine.
inline bool waitPosition(HSTREAM h, double at, std::chrono::milliseconds timeout = 5s) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (seconds(h, BASS_ChannelGetPosition(h)) < at)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(5ms);
    return true;
}

// Records end callbacks (SYNCPROC has no room for a pointer: one global log).
struct EndLog {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    DWORD channel = 0;
    std::string threadName;
    std::thread::id thread;
    std::chrono::milliseconds hold{0}; // how long the callback keeps running
    bool inside = false;

    static EndLog& get() {
        static EndLog log;
        return log;
    }
    static void proc(HSYNC, DWORD channel, DWORD, DWORD) {
        EndLog& l = get();
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::unique_lock g(l.m);
        l.inside = true;
        l.count++;
        l.channel = channel;
        l.threadName = name;
        l.thread = std::this_thread::get_id();
        l.cv.notify_all();
        auto hold = l.hold;
        g.unlock();
        std::this_thread::sleep_for(hold);
        g.lock();
        l.inside = false;
    }
    bool waitFor(int n, std::chrono::milliseconds timeout) {
        std::unique_lock g(m);
        return cv.wait_for(g, timeout, [&] { return count >= n; });
    }
    int ends() {
        std::lock_guard g(m);
        return count;
    }
};

// Each test plays into a stepped output, or into its own raw file through
// SDL's disk driver.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EndLog& l = EndLog::get();
        std::lock_guard g(l.m);
        l.count = 0;
        l.hold = {};
    }
    void TearDown() override {
        BASS_Free();
        SteppedOutput::install(nullptr);
    }

    // The disk driver, in real time or as fast as the callback can go.
    void start(bool realTime = true) {
        testsupport::useDiskAudio(out, realTime);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    // The stepped output: nothing plays until the test calls play().
    void startStepped() {
        SteppedOutput::install(&stepped);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
        usingStepped = true;
    }
    // The stepped output mixes the next `s` seconds.
    void play(double s) {
        ASSERT_TRUE(stepped.consume(static_cast<std::size_t>(std::lround(s * 44100))))
            << "a decoder fell behind";
    }
    // Plays a short marker channel to its end and waits for its callback: the
    // sync thread has then called every end callback due before it. The
    // callbacks counted before the marker's.
    int settledEnds() {
        testsupport::makeSignal(dir / "marker.wav", 0.05, "0.1");
        const HSTREAM marker = openFile(dir / "marker.wav");
        EXPECT_NE(BASS_ChannelSetSync(marker, BASS_SYNC_END, 0, &EndLog::proc, 0), 0u);
        EXPECT_TRUE(BASS_ChannelPlay(marker, 0));
        if (usingStepped) play(0.1);
        EndLog& log = EndLog::get();
        std::unique_lock g(log.m);
        EXPECT_TRUE(log.cv.wait_for(g, 5s, [&] { return log.channel == marker; }));
        return log.count - 1;
    }
    // Closes the device and returns the left channel of what was played.
    std::vector<int> finish() {
        BASS_Free();
        return usingStepped ? stepped.left() : testsupport::readLeft(out);
    }

    testsupport::TempDir dir;
    fs::path out = dir / "out.raw";
    SteppedOutput stepped;
    bool usingStepped = false;
};

using testsupport::findFrom;

} // namespace enginetest
