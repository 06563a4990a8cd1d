// The output through a PulseAudio stream (also PipeWire's PulseAudio server).
// About 200 ms stay queued at the server, in blocks the mixer mixes; when a
// caller changes what plays, the blocks from shortly after the point being
// heard are mixed again and written over the queued ones. The stream exists
// only while something needs the output.
// Everything runs on the client library's own thread (its threaded main
// loop) or under its lock, which that thread holds only while it runs our
// callbacks. A caller never waits for the server: wake() only starts
// connecting, and the stream plays once the server has answered.
#include "channel.h"
#include "mixer.h"
#include "output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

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

class PulseOutput final : public Output {
public:
    ~PulseOutput() override;
    bool open(int rate);

    bool wake() override;
    void remix() override;
    bool running() const override { return streamOpen_.load(); }
    void idleIfQuiet() override;
    std::uint64_t heardBlock() const override;

private:
    class Locked {
    public:
        explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) {
            pa_threaded_mainloop_lock(loop_);
        }
        ~Locked() { pa_threaded_mainloop_unlock(loop_); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

    private:
        pa_threaded_mainloop* loop_;
    };

    static void onStreamState(pa_stream* s, void* self);
    static void onWritable(pa_stream* s, std::size_t bytes, void* self);
    static void onContextState(pa_context* c, void* self);
    static void onRetry(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* self);

    std::uint32_t bytesOf(int ms) const;
    void mixBlocks(std::size_t count);
    std::uint64_t heardFrame() const;
    bool ready() const;
    bool beginStream();
    void closeStream();
    bool beginContext();
    void dropContext();
    void bringBack();
    void retryLater();
    void rewriteLocked();

    // Under the main loop's lock.
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    int rate_ = 0;
    std::uint64_t nextBlock_ = 0;  // the number of the next block to write
    std::uint64_t firstBlock_ = 0; // the stream's first block
    std::uint64_t barrier_ = 0; // no rewrite starts before this block (a channel ended before it)
    std::uint64_t quietFrames_ = 0;
    std::vector<std::int16_t> blocks_; // mixed blocks on their way to the server
    pa_time_event* retryTimer_ = nullptr;
    bool connecting_ = false; // a new context connects; a stream follows once it is ready
    std::atomic<bool> streamOpen_{false};
};

std::uint32_t PulseOutput::bytesOf(int ms) const {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(rate_) * ms / 1000 * 4);
}

// Our own closes take the callbacks off first: a stream that fails here was
// dropped by the server, or never opened.
void PulseOutput::onStreamState(pa_stream* s, void* self) {
    auto& out = *static_cast<PulseOutput*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    out.streamOpen_.store(state == PA_STREAM_READY);
    if (!PA_STREAM_IS_GOOD(state)) out.retryLater();
    pa_threaded_mainloop_signal(out.loop_, 0);
}

// Mixes `count` blocks from nextBlock_ on into blocks_.
void PulseOutput::mixBlocks(std::size_t count) {
    blocks_.resize(std::max(blocks_.size(), count * mixer::kBlockFrames * 2));
    for (std::size_t i = 0; i < count; ++i, ++nextBlock_) {
        bool ended = false;
        const bool busy = mixer::mixBlock(&blocks_[i * mixer::kBlockFrames * 2], nextBlock_, ended);
        if (ended) barrier_ = nextBlock_ + 1; // the next track follows it where it was mixed
        if (busy) {
            quietFrames_ = 0;
        } else {
            quietFrames_ += mixer::kBlockFrames;
            if (quietFrames_ >= static_cast<std::uint64_t>(rate_) * kQuietMs / 1000)
                mixer::askIdle();
        }
    }
}

void PulseOutput::onWritable(pa_stream* s, std::size_t bytes, void* self) {
    auto& out = *static_cast<PulseOutput*>(self);
    const std::size_t count = (bytes + kBlockBytes - 1) / kBlockBytes;
    out.mixBlocks(count);
    pa_stream_write(s, out.blocks_.data(), count * kBlockBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

// The stream's frame being heard now (interpolated: no round trip to the server).
std::uint64_t PulseOutput::heardFrame() const {
    pa_usec_t us = 0;
    if (pa_stream_get_time(stream_, &us) != 0) return 0; // no timing yet: nothing heard
    return us * static_cast<std::uint64_t>(rate_) / 1000000;
}

bool PulseOutput::ready() const {
    return stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
}

void PulseOutput::closeStream() {
    if (!stream_) return;
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
    streamOpen_.store(false);
}

// Starts a new stream; its state callback tells how it goes.
bool PulseOutput::beginStream() {
    const pa_sample_spec spec{PA_SAMPLE_S16NE, static_cast<std::uint32_t>(rate_), 2};
    stream_ = pa_stream_new(context_, "tarvena", &spec, nullptr);
    if (!stream_) return false;
    firstBlock_ = barrier_ = nextBlock_;
    quietFrames_ = 0;
    // The server's defaults for the rest: a larger minimum request than it
    // picks leaves the sink too little to play from, and it runs dry.
    const pa_buffer_attr attr{~0u, bytesOf(kBufferMs), ~0u, ~0u, ~0u};
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_write_callback(stream_, onWritable, this);
    const auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
    if (pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) == 0)
        return true;
    closeStream();
    return false;
}

void PulseOutput::onContextState(pa_context* c, void* self) {
    auto& out = *static_cast<PulseOutput*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    if (out.connecting_ && state == PA_CONTEXT_READY) {
        out.connecting_ = false;
        if (!out.stream_ && mixer::anyChannelNeedsOutput() && !out.beginStream()) out.retryLater();
    } else if (out.connecting_ && !PA_CONTEXT_IS_GOOD(state)) {
        out.connecting_ = false;
        out.retryLater();
    }
    pa_threaded_mainloop_signal(out.loop_, 0);
}

void PulseOutput::dropContext() {
    closeStream();
    connecting_ = false;
    if (!context_) return;
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
}

// Starts connecting a new context; its state callback tells how it goes.
bool PulseOutput::beginContext() {
    dropContext();
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "tarvena");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "tarvena");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "tarvena", props);
    pa_proplist_free(props);
    if (!context_) return false;
    pa_context_set_state_callback(context_, onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) == 0) return true;
    dropContext();
    return false;
}

// Starts a new stream, and a new context first when the server dropped the
// old one; nobody waits for either. Tried again every kRetryMs while it fails.
void PulseOutput::bringBack() {
    closeStream();
    bool started = false;
    if (context_ && pa_context_get_state(context_) == PA_CONTEXT_READY) {
        started = beginStream();
    } else {
        started = beginContext();
        connecting_ = started;
    }
    if (!started) retryLater();
}

// The output's thread. The server dropped us (it was restarted, or updated):
// while a channel needs the output, a new context and stream are tried every
// kRetryMs, with no caller waiting. A wake() meanwhile tries at once.
void PulseOutput::onRetry(pa_mainloop_api* api, pa_time_event* timer, const timeval*, void* self) {
    auto& out = *static_cast<PulseOutput*>(self);
    api->time_free(timer);
    out.retryTimer_ = nullptr;
    if (out.ready() || out.connecting_ || !mixer::anyChannelNeedsOutput()) return;
    out.bringBack();
}

void PulseOutput::retryLater() {
    if (retryTimer_ || !loop_) return;
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
    timeval at{};
    pa_timeval_add(pa_gettimeofday(&at), static_cast<pa_usec_t>(kRetryMs) * 1000);
    retryTimer_ = api->time_new(api, &at, onRetry, this);
}

void PulseOutput::rewriteLocked() {
    if (!ready()) return;
    const std::uint64_t margin = static_cast<std::uint64_t>(rate_) * kMarginMs / 1000;
    std::uint64_t from =
        firstBlock_ + (heardFrame() + margin + mixer::kBlockFrames - 1) / mixer::kBlockFrames;
    // Only blocks the channels still remember.
    const std::uint64_t oldest =
        nextBlock_ - std::min<std::uint64_t>(nextBlock_, Channel::kHistoryBlocks - 1);
    from = std::max({from, barrier_, oldest});
    if (from >= nextBlock_) return;
    const std::size_t count = nextBlock_ - from;
    mixer::rewindTo(from);
    nextBlock_ = from;
    mixBlocks(count);
    const auto bytes = static_cast<std::int64_t>(count * kBlockBytes);
    pa_stream_write(stream_, blocks_.data(), static_cast<std::size_t>(bytes), nullptr, -bytes,
                    PA_SEEK_RELATIVE);
}

// At start-up only: tells whether there is a server that gives us a stream.
bool PulseOutput::open(int rate) {
    rate_ = rate;
    // Room for a whole rewrite, so that the output's thread need not allocate.
    blocks_.assign(Channel::kHistoryBlocks * mixer::kBlockFrames * 2, 0);
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return false;
    pa_threaded_mainloop_set_name(loop_, "tarvena-output");
    if (pa_threaded_mainloop_start(loop_) != 0) return false;
    Locked held(loop_);
    if (!beginContext()) return false;
    // The stream is opened once to check it, then closed until a channel plays.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) break;
        if (!PA_CONTEXT_IS_GOOD(state)) {
            std::fprintf(stderr, "tarvena: no sound server: %s\n",
                         pa_strerror(pa_context_errno(context_)));
            return false;
        }
        pa_threaded_mainloop_wait(loop_);
    }
    if (beginStream())
        for (;;) {
            const pa_stream_state_t state = pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) {
                closeStream();
                return true;
            }
            if (!PA_STREAM_IS_GOOD(state)) break;
            pa_threaded_mainloop_wait(loop_);
        }
    std::fprintf(stderr, "tarvena: the sound server gives no stream: %s\n",
                 pa_strerror(pa_context_errno(context_)));
    return false;
}

PulseOutput::~PulseOutput() {
    if (!loop_) return;
    {
        Locked held(loop_);
        if (retryTimer_) pa_threaded_mainloop_get_api(loop_)->time_free(retryTimer_);
        retryTimer_ = nullptr;
        dropContext();
    }
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

bool PulseOutput::wake() {
    Locked held(loop_);
    if (ready()) {
        rewriteLocked();
    } else if (!connecting_ && !(stream_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))) {
        // Neither a stream nor a context on its way: the first mix follows
        // when the server asks for data.
        bringBack();
    }
    return true;
}

void PulseOutput::remix() {
    Locked held(loop_); // also waits out a mix in progress on the output's thread
    rewriteLocked();
}

void PulseOutput::idleIfQuiet() {
    Locked held(loop_);
    if (stream_ && !mixer::anyChannelNeedsOutput()) closeStream();
}

std::uint64_t PulseOutput::heardBlock() const {
    Locked held(loop_);
    if (!ready()) return kNoQueue;
    return firstBlock_ + heardFrame() / mixer::kBlockFrames;
}

} // namespace

std::unique_ptr<Output> output::openPulse(int rate) {
    auto out = std::make_unique<PulseOutput>();
    if (!out->open(rate)) return nullptr;
    return out;
}
