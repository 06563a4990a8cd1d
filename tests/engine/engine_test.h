// Shared by the engine tests: an engine opened on SDL's disk driver per test,
// an end-callback recorder, and small readers of the captured output.
#pragma once

#include "audio.h"
#include "engine.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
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

// Each test plays into its own raw file through SDL's disk driver.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        EndLog& l = EndLog::get();
        std::lock_guard g(l.m);
        l.count = 0;
        l.hold = {};
    }
    void TearDown() override { BASS_Free(); }

    void start(bool realTime = true) {
        testsupport::useDiskAudio(out, realTime);
        ASSERT_TRUE(BASS_Init(-1, 44100, 0, nullptr, nullptr));
    }
    // Closes the device and returns the left channel of what was played.
    std::vector<int> finish() {
        BASS_Free();
        return testsupport::readLeft(out);
    }

    testsupport::TempDir dir;
    fs::path out = dir / "out.raw";
};

using testsupport::findFrom;

} // namespace enginetest
