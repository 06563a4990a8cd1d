// Real-time playback cost: plays a 60 s 192 kbit/s MP3 through the engine and
// compares the CPU seconds used with those of `ffmpeg -i FILE -f null -`
// decoding the same file (budget: ratio <= 1.3).
//   engine_playback [--pulse] [FILE.mp3]
// Without FILE a tone-and-noise MP3 is made. The output is SDL's dummy driver,
// or with --pulse the output a desktop gets: a PulseAudio server of the
// bench's own, with a null sink, the tests' one (PipeWire's with
// TARVENA_TEST_SOUND_SERVER=pipewire). Its CPU is not counted here; see
// desktop_playback for the server's share.
#include "engine.h"
#include "fixtures.h"
#include "pulse.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

std::mutex m;
std::condition_variable cv;
bool ended = false;

void onEnd(HSYNC, DWORD, DWORD, DWORD) {
    std::lock_guard g(m);
    ended = true;
    cv.notify_all();
}

double cpuSeconds(int who) {
    rusage u{};
    getrusage(who, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Runs a program to its end; whether it succeeded.
bool run(std::vector<const char*> args) {
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], const_cast<char* const*>(args.data()));
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

} // namespace

int main(int argc, char** argv) {
    bool pulse = argc > 1 && std::string(argv[1]) == "--pulse";
    std::string file;
    if (argc > 1 + pulse) {
        file = argv[1 + pulse];
    } else {
        file = (std::filesystem::temp_directory_path() / "tarvena-bench-60s.mp3").string();
        if (!std::filesystem::exists(file)) {
            std::string cmd = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                              "\"aevalsrc=0.3*sin(2*PI*440*t)+0.1*(2*random(0)-1)|"
                              "0.3*sin(2*PI*660*t)+0.1*(2*random(1)-1):s=44100:d=60\" "
                              "-c:a libmp3lame -b:a 192k '" +
                              file + "'";
            if (std::system(cmd.c_str()) != 0) {
                std::fprintf(stderr, "cannot make %s with ffmpeg\n", file.c_str());
                return 1;
            }
        }
    }
    std::optional<testsupport::TempDir> serverDir;
    std::optional<testsupport::PulseServer> server;
    if (pulse) {
        serverDir.emplace();
        server.emplace(serverDir->path());
        if (!server->running()) {
            std::fprintf(stderr, "cannot start the sound server\n");
            return 1;
        }
    } else {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }

    double before = cpuSeconds(RUSAGE_SELF);
    if (!BASS_Init(-1, 44100, 0, nullptr, nullptr)) {
        std::fprintf(stderr, "no output device\n");
        return 1;
    }
    BASS_SetConfig(BASS_CONFIG_BUFFER, 1000);
    // The process's first open loads the decoder module (FFmpeg's libraries),
    // once, as a program's start-up used to: counted apart from the playback.
    double loadStart = cpuSeconds(RUSAGE_SELF);
    auto loadClock = std::chrono::steady_clock::now();
    HSTREAM warm = BASS_StreamCreateFile(0, file.c_str(), 0, 0, 0);
    BASS_StreamFree(warm);
    double load = cpuSeconds(RUSAGE_SELF) - loadStart;
    double loadMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - loadClock)
            .count();
    before += load;
    auto openStart = std::chrono::steady_clock::now();
    HSTREAM h = BASS_StreamCreateFile(0, file.c_str(), 0, 0, 0);
    if (!h) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        return 1;
    }
    double length = BASS_ChannelBytes2Seconds(h, BASS_ChannelGetLength(h));
    BASS_ChannelPlay(h, 0);
    double openMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - openStart)
            .count();
    BASS_ChannelSetSync(h, BASS_SYNC_END, 0, &onEnd, 0);
    {
        std::unique_lock g(m);
        cv.wait(g, [] { return ended; });
    }
    BASS_Free();
    double engine = cpuSeconds(RUSAGE_SELF) - before;

    double childrenBefore = cpuSeconds(RUSAGE_CHILDREN); // the fixture's encoder
    if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.c_str(), "-f", "null",
              "-"})) {
        std::fprintf(stderr, "ffmpeg failed\n");
        return 1;
    }
    double ffmpeg = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;

    // The least a real-time client of the server costs here: pacat writing
    // the decoded audio with the same buffer, nothing else to do.
    double pacat = 0;
    if (server) {
        const std::string raw = (*serverDir / "decoded.raw").string();
        bool ok = run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", file.c_str(), "-f",
                       "s16le", "-ac", "2", "-ar", "44100", raw.c_str()});
        childrenBefore = cpuSeconds(RUSAGE_CHILDREN);
        ok = ok && run({"pacat", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                        "--latency-msec=200", raw.c_str()});
        pacat = cpuSeconds(RUSAGE_CHILDREN) - childrenBefore;
        if (!ok) {
            std::fprintf(stderr, "pacat failed\n");
            return 1;
        }
    }

    std::printf("file: %s (%.1f s), output: %s\n", file.c_str(), length,
                pulse ? "PulseAudio (null sink)" : "SDL dummy");
    std::printf("engine playback, real time: %.3f CPU s (%.3f per 30 s)\n", engine,
                engine * 30 / length);
    std::printf("ffmpeg -f null decode:      %.3f CPU s (its start-up included)\n", ffmpeg);
    std::printf("ratio: %.2f (budget <= 1.3)\n", engine / ffmpeg);
    if (pulse)
        std::printf("pacat --latency-msec=200 writing the decoded audio in real time: %.3f CPU s "
                    "(ratio to ffmpeg's decode + pacat's writing: %.2f)\n",
                    pacat, engine / (ffmpeg + pacat));
    std::printf("first open of the process, loading the decoder module once: %.3f CPU s, "
                "%.1f ms (ratio with it counted: %.2f)\n",
                load, loadMs, (engine + load) / ffmpeg);
    std::printf("open to playing: %.1f ms (the device takes it at its next callback, <= 23 ms)\n",
                openMs);
    return 0;
}
