// The output through an SDL audio device with short periods: for hosts with
// no PulseAudio server, and for SDL_AUDIODRIVER (the disk and dummy drivers).
// Each callback pass mixes straight into the device's buffer, so a change is
// heard from the next pass on and nothing needs mixing again.
#include "mixer.h"
#include "output.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace {

constexpr int kDeviceFrames = 1024; // 23 ms at 44.1 kHz
// How long the device goes on with nothing to play before it idles: the gap
// between one track's end and the next one's start stays inside it.
constexpr int kQuietMs = 500;

class SdlOutput final : public Output {
public:
    ~SdlOutput() override;
    bool open(int rate);

    bool wake() override;
    void remix() override { mixer::waitOutPass(); }
    bool running() const override { return running_.load(); }
    void idleIfQuiet() override;

private:
    // One opened device. Closing one can take SDL seconds (its PulseAudio
    // thread waits for the server), so an idle device is retired under the
    // lock, which stops its callback from mixing, and closed outside it: a
    // play meanwhile opens a new device at once.
    struct Device {
        SdlOutput* output = nullptr;
        SDL_AudioDeviceID id = 0;
        std::atomic<bool> live{true};    // false once retired: its callback only writes silence
        std::atomic<bool> inside{false}; // its callback is between the live check and the pass end
    };

    static void callback(void* user, Uint8* stream, int len);
    void pass(Device& self, std::int16_t* out, std::size_t frames);
    bool openDevice(std::uint64_t quiet = 0); // under lock_
    Device* retire();                         // under lock_
    static void closeRetired(Device* d);      // without lock_: SDL joins the device's thread

    // Serializes opening and closing the device; the callback never takes it.
    std::mutex lock_;
    SDL_AudioSpec wanted_{};
    Device* device_ = nullptr; // the live one, under lock_
    // SDL's disk driver truncates its file at every open, and the dummy
    // driver costs nothing: with those the callback holds its thread while
    // idle instead.
    bool holdWhenIdle_ = false;
    std::atomic<bool> running_{false};
    std::atomic<std::uint32_t> wakeGate_{0}; // bumped by wake(); a held callback waits on it
    std::uint64_t quietFrames_ = 0;          // the callback's, or set while no callback runs
    std::uint64_t quietLimit_ = 0;
    bool opened_ = false; // the subsystem is up and a device was opened
};

void SdlOutput::callback(void* user, Uint8* stream, int len) {
    auto& self = *static_cast<Device*>(user);
    self.output->pass(self, reinterpret_cast<std::int16_t*>(stream),
                      static_cast<std::size_t>(len) / 4);
}

void SdlOutput::pass(Device& self, std::int16_t* out, std::size_t frames) {
    // Marked before the check: retire() either sees this pass and waits it
    // out, or this check sees the device retired.
    self.inside.store(true);
    if (!self.live.load()) {
        self.inside.store(false);
        std::fill_n(out, frames * 2, std::int16_t{0});
        return;
    }
    struct Leave {
        Device& d;
        ~Leave() { d.inside.store(false); }
    } leave{self};
    for (;;) {
        // Loaded before the channels are looked at: a wake() after that look
        // changes it, so the wait below cannot miss it.
        const std::uint32_t gate = wakeGate_.load();
        if (mixer::mix(out, frames)) {
            quietFrames_ = 0;
            return;
        }
        quietFrames_ += frames;
        if (quietFrames_ < quietLimit_ || !self.live.load()) return;
        if (!holdWhenIdle_) {
            mixer::askIdle(); // closing the device joins this thread: the sync thread does it
            return;
        }
        // Held outside a pass, so remix() does not wait for it.
        running_.store(false);
        wakeGate_.wait(gate);
        running_.store(true);
        if (!self.live.load()) return; // retired while held
        quietFrames_ = 0;              // and mix this buffer again, now with what woke it
    }
}

bool SdlOutput::openDevice(std::uint64_t quiet) {
    SDL_AudioSpec have{};
    quietFrames_ = quiet; // before SDL's thread can run the callback
    auto d = std::make_unique<Device>();
    d->output = this;
    SDL_AudioSpec spec = wanted_;
    spec.userdata = d.get();
    // No changes allowed: SDL converts to whatever the device takes.
    d->id = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    if (d->id == 0) return false;
    device_ = d.release();
    running_.store(true);
    SDL_PauseAudioDevice(device_->id, 0);
    return true;
}

SdlOutput::Device* SdlOutput::retire() {
    Device* d = device_;
    if (!d) return nullptr;
    device_ = nullptr;
    d->live.store(false);
    wakeGate_.fetch_add(1); // a held callback lets go
    wakeGate_.notify_all();
    while (d->inside.load())
        std::this_thread::yield();
    running_.store(false);
    return d;
}

void SdlOutput::closeRetired(Device* d) {
    if (!d) return;
    SDL_CloseAudioDevice(d->id);
    delete d;
}

bool SdlOutput::open(int rate) {
    // The program handles its own signals; the name is what sound servers show.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "tarvena");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    std::lock_guard g(lock_);
    wanted_.freq = rate;
    wanted_.format = AUDIO_S16SYS;
    wanted_.channels = 2;
    wanted_.samples = kDeviceFrames;
    wanted_.callback = callback;
    const char* driver = SDL_GetCurrentAudioDriver();
    holdWhenIdle_ =
        driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    quietLimit_ = static_cast<std::uint64_t>(rate) * kQuietMs / 1000;
    // Nothing plays yet: the first pass holds, or asks the sync thread to
    // close the device, which has shown that it opens.
    opened_ = openDevice(quietLimit_);
    if (!opened_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return opened_;
}

SdlOutput::~SdlOutput() {
    if (!opened_) return;
    Device* d;
    {
        std::lock_guard g(lock_);
        d = retire();
    }
    closeRetired(d);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool SdlOutput::wake() {
    wakeGate_.fetch_add(1);
    wakeGate_.notify_all();
    std::lock_guard g(lock_);
    if (device_) {
        running_.store(true);
        return true;
    }
    if (openDevice()) return true;
    std::fprintf(stderr, "tarvena: the output device cannot be opened again: %s\n", SDL_GetError());
    return false;
}

void SdlOutput::idleIfQuiet() {
    Device* d;
    {
        std::lock_guard g(lock_);
        // The callback asks again once it is quiet again.
        if (!device_ || holdWhenIdle_ || mixer::anyChannelNeedsOutput()) return;
        d = retire();
    }
    closeRetired(d);
}

} // namespace

std::unique_ptr<Output> output::openSdl(int rate) {
    auto out = std::make_unique<SdlOutput>();
    if (!out->open(rate)) return nullptr;
    return out;
}
