// The output through a PulseAudio stream (also PipeWire's PulseAudio server).
// About 200 ms stay queued at the server, in blocks the mixer mixes; when a
// caller changes what plays, the blocks from shortly after the point being
// heard are mixed again and written over the queued ones. The stream exists
// only while something needs the output.
#pragma once

#include <cstdint>

namespace mixer {
// The mixer's side, on the output's thread or with its lock held.
// Mixes block number `block`; true when a channel needs the output. `ended`:
// a channel ended in it.
bool mixBlock(std::int16_t* out, std::uint64_t block, bool& ended);
// Every channel back to where it stood at the start of `block`.
void rewindTo(std::uint64_t block);
// Some channel needs the output.
bool anyChannelNeedsOutput();
// Asks the sync thread to call idleIfQuiet().
void askIdle();
} // namespace mixer

namespace pulse_output {

// Connects to the server and checks that a stream opens. False when there is
// no server or it gives no stream: nothing is left behind.
bool open(int rate);
void close();
// Opens the stream if it is closed and mixes the queue again. False when the
// stream cannot be opened.
bool wake();
// Mixes the queue again from shortly after the point being heard.
void rewrite();
bool running();
// Closes the stream unless a channel needs the output.
void idleIfQuiet();
std::uint64_t heardBlock();

} // namespace pulse_output
