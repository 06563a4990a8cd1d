// The output: one SDL audio device whose callback mixes every playing channel,
// applies the master gain and reports channel ends to the sync thread.
// The device idles while nothing plays: a sound server sees no stream from us
// and no thread of ours wakes for it. It runs again as soon as a channel plays.
#pragma once

#include <atomic>
#include <cstdint>

class Channel;

namespace mixer {

// Opens the default device at `rate` Hz, 16-bit stereo, to check that it
// works, then idles it. False when SDL's audio or the device cannot be opened.
bool open(int rate);
void close();
bool resume();

// Something may need the output (a channel plays, slides or seeks): runs the
// device now if it idles. False when the device can no longer be opened.
bool wake();
// Whether the device runs (false while it idles, or before open).
bool running();
// On the sync thread, when the callback asked for it: closes the device if
// nothing has needed it for a while.
void idleIfQuiet();

// Adds a channel to the mix; false when all slots are taken.
bool add(Channel* channel);
// Removes a channel; once it returns, the callback no longer touches it.
void remove(Channel* channel);

// Waits out a callback pass in progress: after a state change, once this
// returns, every later pass sees it.
void settle();

void setMasterVolume(int volume); // 0-100
int masterVolume();

// Bumped (and notified) by the callback each time a channel ends or the
// device has been quiet long enough to idle; the channel itself is found by
// its ended state.
std::atomic<std::uint32_t>& endSignal();

} // namespace mixer
