// A private PulseAudio server with a null sink, for tests of the real output:
// what reaches the sink is read back from its monitor with `parec`.
// Everything it started is stopped with the object.
// With TARVENA_TEST_SOUND_SERVER=pipewire the server is PipeWire's instead
// (pipewire, wireplumber and pipewire-pulse, on a bus of their own), as most
// desktops have it now.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class PulseServer {
public:
    // Starts the server with its files in `dir` and points this process's
    // PulseAudio clients at it (PULSE_SERVER); SDL_AUDIODRIVER is unset.
    explicit PulseServer(const std::filesystem::path& dir);
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    bool running() const { return pid_ > 0; }
    // Kills the server (SIGKILL, as a crash would) and starts a new one in
    // its place, with the same socket. Under PipeWire that server is
    // pipewire-pulse, the one the clients talk to.
    void restart();
    // Stops the server's process (SIGSTOP), as a hung server, or lets it go on.
    void hang(bool hung);
    // `pactl` with this server; its output.
    std::string pactl(const std::string& args) const;
    // How many playback streams the sink has now.
    int streams() const;

    // Records the null sink's monitor (16-bit stereo at 44.1 kHz) until
    // stopRecording(), which returns the interleaved samples.
    void startRecording();
    // Waits (up to 10 s) until the recording holds a sound: a sink that has
    // been idle may take a second or two to start playing a new stream.
    bool waitForSound() const;
    std::vector<std::int16_t> stopRecording();

private:
    void start();
    void startPipeWire();
    void stop(int signal);
    bool answers() const; // pactl reaches the server

    std::filesystem::path dir_;
    std::string env_; // the environment prefix for commands
    int pid_ = -1;
    int recorder_ = -1;
    bool pipewire_ = false;
    int pipewireGroup_ = -1; // its bus, pipewire and wireplumber
};

} // namespace testsupport
