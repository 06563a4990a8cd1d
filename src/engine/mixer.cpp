#include "mixer.h"

#include "channel.h"
#include "pulse_output.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace mixer {
namespace {

constexpr std::size_t kSlots = 64;
constexpr int kDeviceFrames = 1024; // 23 ms at 44.1 kHz
// How long the output goes on with nothing to play before it idles: the gap
// between one track's end and the next one's start stays inside it.
constexpr int kQuietMs = 500;

std::array<std::atomic<Channel*>, kSlots> slots{};
std::atomic<int> master{100};
std::atomic<std::uint32_t> ends{0};
// Odd while a callback pass runs: remove() waits out the pass that may still
// hold the channel it took away.
std::atomic<std::uint64_t> passes{0};

// Serializes opening and closing the device and reading the slots outside the
// callback; the callback never takes it.
std::mutex deviceLock;
bool initialized = false;
std::atomic<bool> pulse{false}; // the output is pulse_output's, not an SDL device
SDL_AudioSpec wanted{};

// One opened device. Closing one can take SDL seconds (its PulseAudio thread
// waits for the server), so an idle device is retired under the lock, which
// stops its callback from mixing, and closed outside it: a play meanwhile
// opens a new device at once.
struct Device {
    SDL_AudioDeviceID id = 0;
    std::atomic<bool> live{true};    // false once retired: its callback only writes silence
    std::atomic<bool> inside{false}; // its callback is between the live check and the pass end
};
Device* device = nullptr; // the live one, under deviceLock
// SDL's disk driver truncates its file at every open, and the dummy driver
// costs nothing: with those the callback holds its thread while idle instead.
bool holdWhenIdle = false;

std::atomic<bool> outputRunning{false};
std::atomic<std::uint32_t> wakeGate{0}; // bumped by wake(); a held callback waits on it
std::atomic<bool> idleAsked{false};
std::uint64_t quietFrames = 0; // the callback's, or set while no callback runs
std::uint64_t quietLimit = 0;

float acc[kDeviceFrames * 2]; // the callback's mix buffer; larger requests go in parts
constexpr std::size_t accFrames = kDeviceFrames;

// Mixes `total` frames into `out` (block number `block` of kBlockFrames frames,
// when given); true when some channel needs the output.
bool mixInto(std::int16_t* out, std::size_t total, std::uint64_t block = Channel::kNoBlock,
             bool* anyEnded = nullptr) {
    const float gain = static_cast<float>(master.load(std::memory_order_relaxed)) / 100.0f;
    bool busy = false;
    for (std::size_t done = 0; done < total;) {
        std::size_t frames = std::min(total - done, accFrames);
        std::fill_n(acc, frames * 2, 0.0f);
        bool ended = false;
        for (auto& slot : slots)
            if (Channel* c = slot.load(std::memory_order_acquire)) {
                ended |= block == Channel::kNoBlock ? c->mix(acc, frames)
                                                    : c->mixBlock(acc, frames, block);
                busy |= c->needsOutput();
            }
        for (std::size_t i = 0; i < frames * 2; ++i) {
            float v = std::clamp(acc[i] * gain, -32768.0f, 32767.0f);
            out[done * 2 + i] = static_cast<std::int16_t>(std::lrint(v));
        }
        if (ended) {
            if (anyEnded) *anyEnded = true;
            ends.fetch_add(1, std::memory_order_release);
            ends.notify_all();
        }
        done += frames;
    }
    return busy;
}

void callback(void* user, Uint8* stream, int len) {
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    const std::size_t total = static_cast<std::size_t>(len) / 4;
    auto& self = *static_cast<Device*>(user);
    // Marked before the check: retire() either sees this pass and waits it
    // out, or this check sees the device retired.
    self.inside.store(true);
    if (!self.live.load()) {
        self.inside.store(false);
        std::fill_n(out, total * 2, std::int16_t{0});
        return;
    }
    struct Leave {
        Device& d;
        ~Leave() { d.inside.store(false); }
    } leave{self};
    for (;;) {
        // Loaded before the channels are looked at: a wake() after that look
        // changes it, so the wait below cannot miss it.
        const std::uint32_t gate = wakeGate.load();
        passes.fetch_add(1);
        const bool busy = mixInto(out, total);
        passes.fetch_add(1);
        if (busy) {
            quietFrames = 0;
            return;
        }
        quietFrames += total;
        if (quietFrames < quietLimit || !self.live.load()) return;
        if (!holdWhenIdle) {
            // Closing the device joins this thread: the sync thread does it.
            if (!idleAsked.exchange(true)) {
                ends.fetch_add(1, std::memory_order_release);
                ends.notify_all();
            }
            return;
        }
        // Held outside a pass, so settle() and remove() do not wait for it.
        outputRunning.store(false);
        wakeGate.wait(gate);
        outputRunning.store(true);
        if (!self.live.load()) return; // retired while held
        quietFrames = 0;               // and mix this buffer again, now with what woke it
    }
}

// Under deviceLock. `quiet`: frames the callback counts as quiet already.
bool openDevice(std::uint64_t quiet = 0) {
    SDL_AudioSpec have{};
    quietFrames = quiet; // before SDL's thread can run the callback
    idleAsked.store(false);
    auto d = std::make_unique<Device>();
    SDL_AudioSpec spec = wanted;
    spec.userdata = d.get();
    // No changes allowed: SDL converts to whatever the device takes.
    d->id = SDL_OpenAudioDevice(nullptr, 0, &spec, &have, 0);
    if (d->id == 0) return false;
    device = d.release();
    outputRunning.store(true);
    SDL_PauseAudioDevice(device->id, 0);
    return true;
}

// Under deviceLock: takes the live device out of the mix (its callback mixes
// nothing from now on) and returns it for closeRetired().
Device* retire() {
    Device* d = device;
    if (!d) return nullptr;
    device = nullptr;
    d->live.store(false);
    wakeGate.fetch_add(1); // a held callback lets go
    wakeGate.notify_all();
    while (d->inside.load())
        std::this_thread::yield();
    outputRunning.store(false);
    return d;
}

// Without deviceLock: SDL joins the device's thread.
void closeRetired(Device* d) {
    if (!d) return;
    SDL_CloseAudioDevice(d->id);
    delete d;
}

} // namespace

bool mixBlock(std::int16_t* out, std::uint64_t block, bool& ended) {
    return mixInto(out, kBlockFrames, block, &ended);
}

void rewindTo(std::uint64_t block) {
    for (auto& slot : slots)
        if (Channel* c = slot.load(std::memory_order_acquire)) c->rewind(block);
}

// Under deviceLock, or the output's lock.
bool anyChannelNeedsOutput() {
    return std::any_of(slots.begin(), slots.end(), [](const auto& slot) {
        Channel* c = slot.load(std::memory_order_acquire);
        return c && c->needsOutput();
    });
}

void askIdle() {
    if (!idleAsked.exchange(true)) {
        ends.fetch_add(1, std::memory_order_release);
        ends.notify_all();
    }
}

bool open(int rate) {
    {
        std::lock_guard g(deviceLock);
        // SDL_AUDIODRIVER names the output (the tests' disk and dummy drivers).
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        pulse = !(driver && *driver) && pulse_output::open(rate);
        initialized = pulse;
    }
    if (pulse) return true;
    // The program handles its own signals; the name is what sound servers show.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "tarvena");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    std::lock_guard g(deviceLock);
    wanted = SDL_AudioSpec{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kDeviceFrames;
    wanted.callback = callback;
    const char* driver = SDL_GetCurrentAudioDriver();
    holdWhenIdle =
        driver && (std::strcmp(driver, "disk") == 0 || std::strcmp(driver, "dummy") == 0);
    quietLimit = static_cast<std::uint64_t>(rate) * kQuietMs / 1000;
    // Nothing plays yet: the first pass holds, or asks the sync thread to
    // close the device, which has shown that it opens.
    if (!openDevice(quietLimit)) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    initialized = true;
    return true;
}

void close() {
    Device* d;
    {
        std::lock_guard g(deviceLock);
        if (!initialized) return;
        initialized = false;
        if (pulse) {
            pulse_output::close();
            pulse = false;
            return;
        }
        d = retire();
    }
    closeRetired(d);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool resume() {
    std::lock_guard g(deviceLock);
    return initialized;
}

bool wake() {
    wakeGate.fetch_add(1);
    wakeGate.notify_all();
    std::lock_guard g(deviceLock);
    if (!initialized) return false;
    if (pulse) return pulse_output::wake();
    if (device) {
        outputRunning.store(true);
        return true;
    }
    if (openDevice()) return true;
    std::fprintf(stderr, "tarvena: the output device cannot be opened again: %s\n", SDL_GetError());
    return false;
}

bool running() {
    return pulse ? pulse_output::running() : outputRunning.load();
}

void idleIfQuiet() {
    if (!idleAsked.load()) return;
    Device* d;
    {
        std::lock_guard g(deviceLock);
        if (pulse) {
            idleAsked.store(false);
            pulse_output::idleIfQuiet();
            return;
        }
        if (!device || holdWhenIdle) return;
        if (anyChannelNeedsOutput()) {
            idleAsked.store(false); // the callback asks again once it is quiet again
            return;
        }
        d = retire();
    }
    closeRetired(d);
}

bool add(Channel* channel) {
    for (auto& slot : slots) {
        Channel* empty = nullptr;
        if (slot.compare_exchange_strong(empty, channel)) return true;
    }
    return false;
}

void remove(Channel* channel) {
    {
        std::lock_guard g(deviceLock);
        for (auto& slot : slots) {
            Channel* c = channel;
            if (slot.compare_exchange_strong(c, nullptr)) break;
        }
    }
    settle();
}

void changed() {
    if (pulse) pulse_output::rewrite();
}

std::uint64_t heardBlock() {
    return pulse ? pulse_output::heardBlock() : std::numeric_limits<std::uint64_t>::max();
}

void settle() {
    if (pulse) {
        pulse_output::rewrite(); // its lock waits out a pass in progress
        return;
    }
    std::uint64_t pass = passes.load();
    if (pass % 2 == 0) return;
    while (passes.load() == pass)
        std::this_thread::yield();
}

void setMasterVolume(int volume) {
    master.store(std::clamp(volume, 0, 100));
    changed();
}
int masterVolume() {
    return master.load();
}

std::atomic<std::uint32_t>& endSignal() {
    return ends;
}

} // namespace mixer
