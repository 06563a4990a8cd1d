// The output: one SDL audio device whose callback mixes every playing channel,
// applies the master gain and reports channel ends to the sync thread.
#pragma once

#include <atomic>
#include <cstdint>

class Channel;

namespace mixer {

// Opens the default device at `rate` Hz, 16-bit stereo. False when SDL's
// audio or the device cannot be opened.
bool open(int rate);
void close();
bool resume();

// Adds a channel to the mix; false when all slots are taken.
bool add(Channel* channel);
// Removes a channel; once it returns, the callback no longer touches it.
void remove(Channel* channel);

// Waits out a callback pass in progress: after a state change, once this
// returns, every later pass sees it.
void settle();

void setMasterVolume(int volume); // 0-100
int masterVolume();

// Bumped (and notified) by the callback each time a channel ends; the
// channel itself is found by its ended state.
std::atomic<std::uint32_t>& endSignal();

} // namespace mixer
