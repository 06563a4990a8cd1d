// tarvena's audio engine: a small BASS-style C interface over FFmpeg (decoding,
// in a module loaded on first use) and an output behind one interface
// (output.h: a PulseAudio stream, an SDL device, or a test's stepped output).
// Every operation is safe to call from any thread; every operation on a
// released or unknown handle fails without harm.
//
// Threads, what each owns, and the hand-offs between them:
// - Callers (the UI thread): the handle table under `lock` (engine.cpp), and a
//   channel's open and prebuffer. Requests to a channel (play, pause, seek,
//   slide) are atomics the other threads take up; pause, stop, release and
//   the master volume return once the output's remix() has waited out a pass.
//   BASS_ChannelSetNext stores the follower in the channel (an atomic, under
//   `lock`); a release unlinks the channel from whatever links to it before
//   that remix(), so no pass still reaches it.
// - Decoder, one per channel (tarvena-decode): the Source and the ring's write
//   side. It carries out a seek request (seek serial) and posts the new data's
//   start (flush serial); it marks the data's end in the ring (in-band end).
// - Length count (tarvena-count): a source's exact length, when the file
//   only estimates it; read by any thread through an atomic.
// - Output (SDL's callback thread, PulseAudio's main loop tarvena-output, or
//   the test calling SteppedOutput::consume): the only mixer. It reads the
//   rings, acknowledges a flush (flush ack), runs slides, and ends a channel
//   at its last sample, bumping the mixer's end signal; in that same pass it
//   takes the channel's follower (once) and starts it at the next frame. It never blocks,
//   locks (beyond the main loop's own lock) or allocates.
// - Sync (tarvena-sync): wakes on the end signal, calls the end callbacks
//   (the player's posts an event to the UI thread) once each end is heard
//   (polling the output's heard block while an end is queued at the server),
//   and idles a quiet output.
// `lock` and the channels' tag mutex are never held across a call into
// FFmpeg, SDL, PulseAudio or a callback; the PulseAudio main loop's lock is
// held only for the client library's own non-blocking calls.
#pragma once

#include <atomic>
#include <cstdint>

using DWORD = std::uint32_t;
using QWORD = std::uint64_t;
using BOOL = int;
using HSTREAM = DWORD;
using HSYNC = DWORD;

// End callback: (sync handle, channel, data, user). Called on the engine's own
// sync thread, never on the audio thread or the caller's thread.
using SYNCPROC = void(HSYNC handle, DWORD channel, DWORD data, DWORD user);

inline constexpr DWORD BASS_UNICODE = 0x80000000u; // the path is UTF-16 (char16_t)
inline constexpr DWORD BASS_CONFIG_BUFFER = 0;     // playback buffer length, ms
inline constexpr DWORD BASS_FILEPOS_END = 2;       // size of the file data, bytes
inline constexpr DWORD BASS_SYNC_END = 2;          // the channel has ended
inline constexpr DWORD BASS_ACTIVE_STOPPED = 0;
inline constexpr DWORD BASS_ACTIVE_PLAYING = 1;
inline constexpr DWORD BASS_ACTIVE_STALLED = 2;
inline constexpr DWORD BASS_ACTIVE_PAUSED = 3;
inline constexpr DWORD BASS_TAG_TITLE = 0; // the file's title tag
inline constexpr DWORD BASS_TAG_ARTIST = 1;
inline constexpr DWORD BASS_TAG_ALBUM = 2;
inline constexpr DWORD BASS_TAG_STREAM_TITLE = 3; // a stream's current ICY StreamTitle
// ReplayGain figures as decimal text (empty when untagged): gains in dB, Opus's
// R128 gains brought to ReplayGain's scale; peaks as a fraction of full scale.
inline constexpr DWORD BASS_TAG_TRACK_GAIN = 4;
inline constexpr DWORD BASS_TAG_TRACK_PEAK = 5;
inline constexpr DWORD BASS_TAG_ALBUM_GAIN = 6;
inline constexpr DWORD BASS_TAG_ALBUM_PEAK = 7;
inline constexpr QWORD BASS_NO_POSITION = ~QWORD{0}; // position/length failure value
// BASS_ChannelSlideAttributes values that leave an attribute alone.
inline constexpr int kKeepFrequency = -1;
inline constexpr int kKeepVolume = -1;
inline constexpr int kKeepPan = -101;

// Interface version 2.3 in the upper 16 bits.
DWORD BASS_GetVersion();

// Opens the default output device (device -1) at `freq` Hz stereo.
// Returns 0 when no output device can be opened. `win` and `clsid` are unused.
// It may run on a thread of its own (a sound server may be slow to answer):
// a stream asked for meanwhile waits for it.
BOOL BASS_Init(int device, DWORD freq, DWORD flags, void* win, const void* clsid);
// Releases every channel and closes the device (not needed at process end).
// No end callback runs once it returns.
BOOL BASS_Free();
// Starts (or resumes) the output. While no channel plays, the output device
// idles (the sound server sees no stream); it runs again when one plays.
BOOL BASS_Start();
// Whether the output device runs now (false while it idles).
BOOL BASS_OutputRunning();
// BASS_CONFIG_BUFFER: playback buffer length in ms. Returns the value set, or -1.
DWORD BASS_SetConfig(DWORD option, DWORD value);
// Master output volume 0-100, the engine's own gain; above 100 counts as 100.
BOOL BASS_SetVolume(DWORD volume);
// The master volume 0-100, or -1 before BASS_Init. Reset to 100 by BASS_Init.
int BASS_GetVolume();

// Local file: `file` is a UTF-16 (char16_t) path when flags has BASS_UNICODE,
// else UTF-8. `mem` must be 0. Returns 0 when the file cannot be decoded (or
// when 64 channels are open already). Only a regular file is read: the file is
// opened without waiting (a FIFO or a device is refused on the descriptor, so
// one swapped in under the name cannot block), and FFmpeg reads that very file.
// A new channel starts stopped at volume 100.
HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
// Stream address (http, https, ftp, mmsh, mmst) as 8-bit (UTF-8) text; never a
// local file. Blocks until the stream has started: at most 5 s to connect or
// without data, and 10 s in all (then 0). A stream that later stops sending
// for 5 s ends.
HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD flags, void* proc, void* user);
// WMA: a UTF-16 path when flags has BASS_UNICODE, else a UTF-16 stream address.
HSTREAM BASS_WMA_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags);
// While one lives, the opens above made on its thread also give up (and
// return 0) once `*cancel` is true: a caller that opens on a worker thread
// can drop an open it no longer wants without waiting for its deadline.
class OpenCancelScope {
public:
    explicit OpenCancelScope(const std::atomic<bool>* cancel);
    ~OpenCancelScope();
    OpenCancelScope(const OpenCancelScope&) = delete;
    OpenCancelScope& operator=(const OpenCancelScope&) = delete;

private:
    const std::atomic<bool>* outer_;
};
// Both release a channel. Once it returns, the channel's end callback is not
// running and never will (a callback in progress on another thread is waited for).
BOOL BASS_MusicFree(DWORD handle);
BOOL BASS_StreamFree(HSTREAM handle);

// BASS_FILEPOS_END: the size of the file data in bytes (0 when unknown), or
// 0xFFFFFFFF on failure.
DWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode);
// Lengths and positions are bytes of the channel's format (16-bit stereo at
// the output rate, 4 bytes a frame); BASS_NO_POSITION on failure. A length of 0
// means unknown (a live stream). The length known at the start is the file's
// own figure; once the end has been decoded it is the exact decoded length.
// The position counts what has been handed to the device; a seek's target
// counts from the moment it is asked for.
QWORD BASS_ChannelGetLength(DWORD handle);
QWORD BASS_ChannelGetPosition(DWORD handle);
// Seeks (false when the channel cannot seek, e.g. a stream). A target past
// the end ends the channel (its end callback fires); one that wrapped below 0
// (bit 63 set) is the start.
BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos);
float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos);
QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos);

// Plays, or resumes where the channel was paused or stopped (restart 0).
// False on a channel that has ended.
BOOL BASS_ChannelPlay(DWORD handle, BOOL restart);
BOOL BASS_ChannelPause(DWORD handle);
BOOL BASS_ChannelStop(DWORD handle);
// Queues `next` (a stopped channel) to follow `handle` without a gap: in the
// mixer pass in which `handle` ends, `next` starts playing at the very next
// frame, its position counting from its own start; `handle`'s end callback
// still fires. `next` 0 clears the link. Stopping or seeking `handle`, or
// freeing either channel, drops it. False on an unknown handle, a `next` that
// is not stopped, or a `handle` that has ended already (nothing would start it).
BOOL BASS_ChannelSetNext(DWORD handle, DWORD next);
DWORD BASS_ChannelIsActive(DWORD handle);
// Slides the channel's volume (0-100) to `volume` over `time` ms; kKeepFrequency,
// kKeepVolume and kKeepPan leave those alone. Applied sample by sample in the mixer.
BOOL BASS_ChannelSlideAttributes(DWORD handle, int freq, int volume, int pan, DWORD time);
DWORD BASS_ChannelIsSliding(DWORD handle);
// A fixed gain (linear, 0-16) on the channel's samples, applied with its volume
// before the master volume: ReplayGain. Set before playing, it holds from the
// first sample. False for an unknown handle or a gain outside 0-16.
BOOL channelSetGain(DWORD handle, float gain);
// BASS_SYNC_END: `proc` is called once when the channel's last sample has been
// heard: handed to the device, or, for an output that queues ahead at a sound
// server, played by it (also when the channel had already ended before the
// sync was set). Returns the sync handle, 0 on failure.
HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD param, SYNCPROC* proc, DWORD user);
// Tag `tag` (BASS_TAG_*) of the channel as UTF-8 into `buf` (at most size - 1
// bytes and a NUL). Returns the tag's whole length in bytes; 0 when the
// channel has no such tag or is unknown. A stream's title follows the stream
// as the decoder meets it (read on the decoder thread, never the audio thread).
DWORD BASS_ChannelGetTag(DWORD handle, DWORD tag, char* buf, DWORD size);

// Announces a BASS_Init that another thread will call soon (true), or that
// will not come after all (false). Until it has been tried, streams asked for
// wait for it as they do for one under way, instead of failing for want of an
// output. Never announce one on a thread that then creates a stream.
void engineExpectInit(bool expected);

// Drop-outs since the process started, over every channel: mixer passes in
// which a playing channel had less decoded than the device asked for (not at
// its end, nor while a seek refills it). For tests and benchmarks.
QWORD engineUnderruns();
