// The mixer: the slots of the open channels, mixed together at the master
// gain into 16-bit stereo for whichever output pulls the sound (output.h).
// It knows no output: outputs call it, on their own thread, one at a time.
// Channel ends and the wish to idle reach the engine's sync thread through
// endSignal().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class Channel;

namespace mixer {

// An output that queues ahead mixes in blocks of this many frames (5.8 ms at
// 44.1 kHz): what it queues can be mixed again from any block start.
constexpr std::size_t kBlockFrames = 256;

// Adds a channel to the mix; false when all slots are taken.
bool add(Channel* channel);
// Takes a channel out of the mix. Later passes leave it alone; a pass in
// progress may still hold it until the output's remix() returns.
void remove(Channel* channel);

// Mixes the next `frames` frames of every channel into `out`; true when some
// channel needs the output. For an output that hands each pass straight on.
bool mix(std::int16_t* out, std::size_t frames);
// A pass of no frames: every channel takes up what callers asked of it (a
// seek's new data, a slide), and its decoder may go on.
void takeUpRequests();
// Mixes block number `block` (kBlockFrames frames); true when a channel
// needs the output. `ended`: a channel ended in it.
bool mixBlock(std::int16_t* out, std::uint64_t block, bool& ended);
// Every channel back to where it stood at the start of `block`.
void rewindTo(std::uint64_t block);
// Waits out a mix() pass in progress on another thread: every later pass
// sees a state change made before the call.
void waitOutPass();

// Some channel plays, slides, or has a seek the mixer has not taken up.
bool anyChannelNeedsOutput();
// Every playing channel has the next `frames` frames decoded (or its end),
// with any seek carried out: a mix of them now would not run short.
bool decodedAhead(std::size_t frames);

// Asks the sync thread to call the output's idleIfQuiet().
void askIdle();
// Whether askIdle() was called since the last takeIdleRequest(), and clears it.
bool takeIdleRequest();

void setMasterVolume(int volume); // 0-100
int masterVolume();

// Bumped (and notified) by a pass each time a channel ends, and by askIdle();
// the channel itself is found by its ended state.
std::atomic<std::uint32_t>& endSignal();

} // namespace mixer
