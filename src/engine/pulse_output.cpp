#include "pulse_output.h"

#include "channel.h"
#include "mixer.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <vector>

namespace pulse_output {
namespace {

constexpr std::size_t kBlockBytes = mixer::kBlockFrames * 4;
// What stays queued at the server: long enough that neither it nor we wake
// often, short enough to rewrite in one go.
constexpr int kBufferMs = 200;
// A rewrite starts this far past the point being heard: the server has handed
// what comes before it to the sink already.
constexpr int kMarginMs = 40;
// With nothing to play for this long the stream closes: the gap between one
// track's end and the next one's start stays inside it.
constexpr int kQuietMs = 500;
// How often the output tries to reach a server that went away while a channel played.
constexpr int kRetryMs = 1000;

// Under the main loop's lock, which its thread holds while it runs our callbacks.
pa_threaded_mainloop* loop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;
int rate = 0;
std::uint64_t nextBlock = 0;  // the number of the next block to write
std::uint64_t firstBlock = 0; // the stream's first block
std::uint64_t barrier = 0;    // no rewrite starts before this block (a channel ended before it)
std::uint64_t quietFrames = 0;
std::vector<std::int16_t> blocks; // mixed blocks on their way to the server
std::atomic<bool> streamOpen{false};
pa_time_event* retryTimer = nullptr;
bool reconnecting = false; // a new context connects without a caller waiting for it

std::uint32_t bytesOf(int ms) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rate) * ms / 1000 * 4);
}

void retryLater();

// Our own closes take the callbacks off first: a stream that fails here was
// dropped by the server, or never opened.
void onStreamState(pa_stream* s, void*) {
    const pa_stream_state_t state = pa_stream_get_state(s);
    streamOpen.store(state == PA_STREAM_READY);
    if (!PA_STREAM_IS_GOOD(state)) retryLater();
    pa_threaded_mainloop_signal(loop, 0);
}

// Mixes `count` blocks from nextBlock on into `blocks`.
void mixBlocks(std::size_t count) {
    blocks.resize(std::max(blocks.size(), count * mixer::kBlockFrames * 2));
    for (std::size_t i = 0; i < count; ++i, ++nextBlock) {
        bool ended = false;
        const bool busy = mixer::mixBlock(&blocks[i * mixer::kBlockFrames * 2], nextBlock, ended);
        if (ended) barrier = nextBlock + 1; // the next track follows it where it was mixed
        if (busy) {
            quietFrames = 0;
        } else {
            quietFrames += mixer::kBlockFrames;
            if (quietFrames >= static_cast<std::uint64_t>(rate) * kQuietMs / 1000) mixer::askIdle();
        }
    }
}

void onWritable(pa_stream* s, std::size_t bytes, void*) {
    const std::size_t count = (bytes + kBlockBytes - 1) / kBlockBytes;
    mixBlocks(count);
    pa_stream_write(s, blocks.data(), count * kBlockBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// The stream's frame being heard now.
std::uint64_t heardFrame() {
    pa_usec_t us = 0;
    if (pa_stream_get_time(stream, &us) != 0) return 0; // no timing yet: nothing heard
    return us * static_cast<std::uint64_t>(rate) / 1000000;
}

bool ready() {
    return stream && pa_stream_get_state(stream) == PA_STREAM_READY;
}

void closeStream() {
    if (!stream) return;
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_set_state_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
    streamOpen.store(false);
}

// Starts a new stream; its state callback tells how it goes.
bool beginStream() {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate), 2};
    stream = pa_stream_new(context, "tarvena", &spec, nullptr);
    if (!stream) return false;
    firstBlock = barrier = nextBlock;
    quietFrames = 0;
    // The server's defaults for the rest: a larger minimum request than it
    // picks leaves the sink too little to play from, and it runs dry.
    const pa_buffer_attr attr{~0u, bytesOf(kBufferMs), ~0u, ~0u, ~0u};
    pa_stream_set_state_callback(stream, onStreamState, nullptr);
    pa_stream_set_write_callback(stream, onWritable, nullptr);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0)
        return true;
    closeStream();
    return false;
}

bool openStream() {
    if (beginStream())
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream);
            if (state == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop);
        }
    std::fprintf(stderr, "tarvena: the sound server gives no stream: %s\n",
                 pa_strerror(pa_context_errno(context)));
    closeStream();
    return false;
}

void onContextState(pa_context* c, void*) {
    const pa_context_state_t state = pa_context_get_state(c);
    if (reconnecting && c == context && state == PA_CONTEXT_READY) {
        reconnecting = false;
        if (!stream && mixer::anyChannelNeedsOutput() && !beginStream()) retryLater();
    } else if (reconnecting && c == context && !PA_CONTEXT_IS_GOOD(state)) {
        reconnecting = false;
        retryLater();
    }
    pa_threaded_mainloop_signal(loop, 0);
}

void dropContext() {
    closeStream();
    reconnecting = false;
    if (!context) return;
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
}

// Starts connecting a new context; its state callback tells how it goes.
bool beginContext() {
    dropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "tarvena");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tarvena");
    context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop), "tarvena", props);
    pa_proplist_free(props);
    if (!context) return false;
    pa_context_set_state_callback(context, onContextState, nullptr);
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) return true;
    dropContext();
    return false;
}

// A context ready for streams, made again if the server went away.
bool connectContext() {
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) return true;
    if (beginContext())
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop);
        }
    dropContext();
    return false;
}

// The output's thread. The server dropped us (it was restarted, or updated):
// while a channel needs the output, a new context and stream are tried every
// kRetryMs, with no caller waiting. A wake() meanwhile tries at once.
void onRetry(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void*) {
    api->time_free(timer);
    retryTimer = nullptr;
    if (ready() || reconnecting || !mixer::anyChannelNeedsOutput()) return;
    closeStream();
    bool started = false;
    if (context && pa_context_get_state(context) == PA_CONTEXT_READY) {
        started = beginStream();
    } else {
        started = beginContext();
        reconnecting = started;
    }
    if (!started) retryLater();
}

void retryLater() {
    if (retryTimer || !loop) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(kRetryMs) * 1000);
    retryTimer = api->time_new(api, &at, onRetry, nullptr);
}

class Locked {
public:
    Locked() { pa_threaded_mainloop_lock(loop); }
    ~Locked() { pa_threaded_mainloop_unlock(loop); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

void rewriteLocked() {
    if (!ready()) return;
    const std::uint64_t margin = static_cast<std::uint64_t>(rate) * kMarginMs / 1000;
    std::uint64_t from =
        firstBlock + (heardFrame() + margin + mixer::kBlockFrames - 1) / mixer::kBlockFrames;
    // Only blocks the channels still remember.
    const std::uint64_t oldest =
        nextBlock - std::min<std::uint64_t>(nextBlock, Channel::kHistoryBlocks - 1);
    from = std::max({from, barrier, oldest});
    if (from >= nextBlock) return;
    const std::size_t count = nextBlock - from;
    mixer::rewindTo(from);
    nextBlock = from;
    mixBlocks(count);
    const auto bytes = static_cast<std::int64_t>(count * kBlockBytes);
    pa_stream_write(stream, blocks.data(), static_cast<std::size_t>(bytes), nullptr, -bytes,
                    PA_SEEK_RELATIVE);
}

} // namespace

bool open(int sampleRate) {
    rate = sampleRate;
    // Room for a whole rewrite, so that the output's thread need not allocate.
    blocks.assign(Channel::kHistoryBlocks * mixer::kBlockFrames * 2, 0);
    loop = pa_threaded_mainloop_new();
    if (!loop) return false;
    pa_threaded_mainloop_set_name(loop, "tarvena-output");
    bool opened = false;
    if (pa_threaded_mainloop_start(loop) == 0) {
        Locked held;
        // The stream is opened once to check it, then closed until a channel plays.
        opened = connectContext() && openStream();
        closeStream();
    }
    if (!opened) close();
    return opened;
}

void close() {
    if (!loop) return;
    {
        Locked held;
        if (retryTimer) pa_threaded_mainloop_get_api(loop)->time_free(retryTimer);
        retryTimer = nullptr;
        dropContext();
    }
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
    loop = nullptr;
}

bool wake() {
    Locked held;
    if (!ready()) {
        closeStream();
        if (reconnecting) dropContext(); // a retry under way: done here and now instead
        if (!connectContext() || !openStream()) return false;
    }
    rewriteLocked();
    return true;
}

void rewrite() {
    Locked held;
    rewriteLocked();
}

bool running() {
    return streamOpen.load();
}

void idleIfQuiet() {
    Locked held;
    if (stream && !mixer::anyChannelNeedsOutput()) closeStream();
}

std::uint64_t heardBlock() {
    Locked held;
    if (!ready()) return std::numeric_limits<std::uint64_t>::max();
    return firstBlock + heardFrame() / mixer::kBlockFrames;
}

} // namespace pulse_output
