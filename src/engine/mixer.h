// The output: mixes every playing channel, applies the master gain and
// reports channel ends to the sync thread. It plays through a PulseAudio
// stream with a long buffer (few wake-ups for us and the server) whose queued
// sound is mixed again whenever a caller changes what plays, so changes are
// heard at once; or, with SDL_AUDIODRIVER set or no PulseAudio server, through
// an SDL audio device with short periods.
// The output idles while nothing plays: a sound server sees no stream from us
// and no thread of ours wakes for it. It runs again as soon as a channel plays.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class Channel;

namespace mixer {

// An output that queues ahead mixes in blocks of this many frames (5.8 ms at
// 44.1 kHz): what it queues can be mixed again from any block start.
constexpr std::size_t kBlockFrames = 256;

// Opens the default output at `rate` Hz, 16-bit stereo, to check that it
// works, then idles it. False when neither a PulseAudio stream nor an SDL
// device can be opened.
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
// returns, every later pass sees it, and what is queued at the output from
// shortly after the point being heard is mixed again with it.
void settle();
// What a channel plays has changed (a seek's data has come in): the same as
// settle(), from any thread.
void changed();
// The number of the block being heard now, for an output that mixes blocks
// ahead; the largest number for one that does not.
std::uint64_t heardBlock();

void setMasterVolume(int volume); // 0-100
int masterVolume();

// Bumped (and notified) by the callback each time a channel ends or the
// device has been quiet long enough to idle; the channel itself is found by
// its ended state.
std::atomic<std::uint32_t>& endSignal();

} // namespace mixer
