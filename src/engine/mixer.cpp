#include "mixer.h"

#include "channel.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

namespace mixer {
namespace {

constexpr std::size_t kSlots = 64;
constexpr int kDeviceFrames = 1024; // 23 ms at 44.1 kHz

std::array<std::atomic<Channel*>, kSlots> slots{};
std::atomic<int> master{100};
std::atomic<std::uint32_t> ends{0};
// Odd while a callback pass runs: remove() waits out the pass that may still
// hold the channel it took away.
std::atomic<std::uint64_t> passes{0};

SDL_AudioDeviceID device = 0;
float acc[kDeviceFrames * 2]; // the callback's mix buffer; larger requests go in parts
constexpr std::size_t accFrames = kDeviceFrames;

void callback(void*, Uint8* stream, int len) {
    passes.fetch_add(1);
    auto* out = reinterpret_cast<std::int16_t*>(stream);
    std::size_t total = static_cast<std::size_t>(len) / 4;
    const float gain = static_cast<float>(master.load(std::memory_order_relaxed)) / 100.0f;
    for (std::size_t done = 0; done < total;) {
        std::size_t frames = std::min(total - done, accFrames);
        std::fill_n(acc, frames * 2, 0.0f);
        bool ended = false;
        for (auto& slot : slots)
            if (Channel* c = slot.load(std::memory_order_acquire)) ended |= c->mix(acc, frames);
        for (std::size_t i = 0; i < frames * 2; ++i) {
            float v = std::clamp(acc[i] * gain, -32768.0f, 32767.0f);
            out[done * 2 + i] = static_cast<std::int16_t>(std::lrint(v));
        }
        if (ended) {
            ends.fetch_add(1, std::memory_order_release);
            ends.notify_all();
        }
        done += frames;
    }
    passes.fetch_add(1);
}

} // namespace

bool open(int rate) {
    // The program handles its own signals; the name is what sound servers show.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "tarvena");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = kDeviceFrames;
    want.callback = callback;
    SDL_AudioSpec have{};
    // No changes allowed: SDL converts to whatever the device takes.
    SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    device = id;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

void close() {
    if (device == 0) return;
    SDL_CloseAudioDevice(device);
    device = 0;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool resume() {
    if (device == 0) return false;
    SDL_PauseAudioDevice(device, 0);
    return true;
}

bool add(Channel* channel) {
    for (auto& slot : slots) {
        Channel* empty = nullptr;
        if (slot.compare_exchange_strong(empty, channel)) return true;
    }
    return false;
}

void remove(Channel* channel) {
    for (auto& slot : slots) {
        Channel* c = channel;
        if (slot.compare_exchange_strong(c, nullptr)) break;
    }
    settle();
}

void settle() {
    std::uint64_t pass = passes.load();
    if (pass % 2 == 0) return;
    while (passes.load() == pass)
        std::this_thread::yield();
}

void setMasterVolume(int volume) {
    master.store(std::clamp(volume, 0, 100));
}
int masterVolume() {
    return master.load();
}

std::atomic<std::uint32_t>& endSignal() {
    return ends;
}

} // namespace mixer
