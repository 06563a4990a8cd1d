// Whether a long output buffer can still give prompt transport: plays a 440-Hz
// tone into PulseAudio with a long buffer, then overwrites what is queued from
// just after the point heard (a write at a negative relative offset) with an
// 880-Hz tone, and reads the sink's monitor back. The right channel carries each
// frame's number, so the monitor shows any frame lost or played twice.
//   pulse_rewrite [SINK]   (default: the server's default sink; it will sound)
// Per buffer length, margin ahead of the point heard, and sink latency (held low
// by a 10-ms monitor reader, or left to the stream): how much was queued, from
// which stream frame past the rewrite point the new tone was heard (0 ms: all of
// it), and the frames lost or repeated around the change.
#include <pulse/pulseaudio.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr double kPi = 3.14159265358979323846;

struct Run {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* out = nullptr;
    pa_stream* monitor = nullptr;
    std::int64_t written = 0;   // frames written so far (the stream's write index)
    std::int64_t switchAt = -1; // the first frame of the new tone
    std::vector<std::int16_t> recorded;
};

std::int16_t sine(double hz, std::int64_t frame) {
    return static_cast<std::int16_t>(3000 *
                                     std::sin(2 * kPi * hz * static_cast<double>(frame) / kRate));
}

// The old tone before the switch, the new one from it on.
std::int16_t tone(const Run& r, std::int64_t frame) {
    return sine(r.switchAt >= 0 && frame >= r.switchAt ? 880 : 440, frame);
}

void write(Run& r, std::int64_t from, std::size_t frames, std::int64_t offsetBytes) {
    std::vector<std::int16_t> data(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
        const std::int64_t n = from + static_cast<std::int64_t>(i);
        data[2 * i] = tone(r, n);
        data[2 * i + 1] = static_cast<std::int16_t>(n & 0x7fff);
    }
    pa_stream_write(r.out, data.data(), data.size() * 2, nullptr, offsetBytes, PA_SEEK_RELATIVE);
}

void onWritable(pa_stream*, std::size_t bytes, void* user) {
    auto& r = *static_cast<Run*>(user);
    write(r, r.written, bytes / 4, 0);
    r.written += static_cast<std::int64_t>(bytes / 4);
}

void onReadable(pa_stream* s, std::size_t, void* user) {
    auto& r = *static_cast<Run*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(s) > 0 && pa_stream_peek(s, &data, &bytes) == 0 && bytes > 0) {
        const auto* samples = static_cast<const std::int16_t*>(data);
        if (samples)
            r.recorded.insert(r.recorded.end(), samples, samples + bytes / 2);
        else
            r.recorded.insert(r.recorded.end(), bytes / 2, std::int16_t{-1}); // a hole
        pa_stream_drop(s);
    }
}

template <typename Done> bool iterateUntil(Run& r, Done done) {
    for (int i = 0; i < 5000 && !done(); ++i)
        if (pa_mainloop_iterate(r.loop, 0, nullptr) < 0)
            return false;
        else
            usleep(1000);
    return done();
}

std::uint32_t bytesOf(int ms) {
    return static_cast<std::uint32_t>(ms * kRate / 1000 * 4);
}

struct Result {
    double queuedMs = 0;
    double lateMs = -1; // stream time past the rewrite point before the new tone
    int jumps = 0;      // frames lost or repeated around the change
};

Result runCase(Run& r, const std::string& sink, int bufferMs, int marginMs, int monitorMs) {
    Result result;
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRate, 2};
    const std::string monitorName = sink.empty() ? "@DEFAULT_MONITOR@" : sink + ".monitor";
    r.monitor = pa_stream_new(r.context, "monitor", &spec, nullptr);
    pa_buffer_attr monitorAttr{~0u, ~0u, ~0u, ~0u, bytesOf(monitorMs)};
    pa_stream_set_read_callback(r.monitor, onReadable, &r);
    pa_stream_connect_record(r.monitor, monitorName.c_str(), &monitorAttr,
                             PA_STREAM_ADJUST_LATENCY);
    r.out = pa_stream_new(r.context, "pulse_rewrite", &spec, nullptr);
    pa_buffer_attr outAttr{~0u, bytesOf(bufferMs), ~0u, ~0u, ~0u};
    pa_stream_set_write_callback(r.out, onWritable, &r);
    pa_stream_connect_playback(r.out, sink.empty() ? nullptr : sink.c_str(), &outAttr,
                               static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                              PA_STREAM_AUTO_TIMING_UPDATE |
                                                              PA_STREAM_ADJUST_LATENCY),
                               nullptr, nullptr);
    if (!iterateUntil(r, [&] {
            return pa_stream_get_state(r.out) == PA_STREAM_READY &&
                   pa_stream_get_state(r.monitor) == PA_STREAM_READY;
        })) {
        std::fprintf(stderr, "pulse_rewrite: the streams did not open\n");
        return result;
    }
    iterateUntil(r, [&] { return r.written > kRate * 2; }); // two seconds in
    pa_usec_t heardUs = 0;
    if (!iterateUntil(r, [&] { return pa_stream_get_time(r.out, &heardUs) == 0; })) {
        std::fprintf(stderr, "pulse_rewrite: the server gave no playing time\n");
        return result;
    }
    const auto heard = static_cast<std::int64_t>(heardUs * kRate / 1000000);
    r.switchAt = std::min(r.written, heard + marginMs * kRate / 1000);
    const std::int64_t back = r.written - r.switchAt;
    result.queuedMs = static_cast<double>(r.written - heard) * 1000 / kRate;
    write(r, r.switchAt, static_cast<std::size_t>(back), -back * 4);
    const std::int64_t until = r.written + kRate;
    iterateUntil(r, [&] { return r.written > until; }); // a second more
    pa_stream_disconnect(r.out);
    pa_stream_disconnect(r.monitor);
    pa_stream_unref(r.out);
    pa_stream_unref(r.monitor);

    // The stream frame each monitor frame holds, from its number (low 15 bits),
    // unwrapped from the frame before; the first frames are the stream's first.
    std::int64_t previous = -1;
    for (std::size_t k = 0; k + 1 < r.recorded.size(); k += 2) {
        const std::int16_t left = r.recorded[k], right = r.recorded[k + 1];
        if (right < 0 || (previous < 0 && right == 0)) continue; // a hole, or before the tone
        std::int64_t n = right;
        if (previous >= 0) {
            std::int64_t delta = (right - previous) & 0x7fff;
            if (delta >= 0x4000) delta -= 0x8000;
            n = previous + delta;
            if (std::llabs(n - r.switchAt) < kRate / 2 && n != previous + 1) ++result.jumps;
        }
        previous = n;
        if (result.lateMs < 0 && n >= r.switchAt && std::abs(left - sine(880, n)) <= 1 &&
            std::abs(left - sine(440, n)) > 1)
            result.lateMs = static_cast<double>(n - r.switchAt) * 1000 / kRate;
    }
    return result;
}

} // namespace

int main(int argc, char** argv) {
    const std::string sink = argc > 1 ? argv[1] : "";
    std::printf("buffer ms  margin ms  sink latency   queued ms  new tone from ms past the "
                "rewrite point  frames lost or repeated\n");
    for (int monitorMs : {10, 1000})
        for (int bufferMs : {150, 200, 300})
            for (int marginMs : {10, 20, 40}) {
                Run r;
                r.loop = pa_mainloop_new();
                r.context = pa_context_new(pa_mainloop_get_api(r.loop), "pulse_rewrite");
                pa_context_connect(r.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
                if (!iterateUntil(
                        r, [&] { return pa_context_get_state(r.context) == PA_CONTEXT_READY; })) {
                    std::fprintf(stderr, "pulse_rewrite: no sound server\n");
                    return 1;
                }
                const Result res = runCase(r, sink, bufferMs, marginMs, monitorMs);
                char late[32] = "not heard";
                if (res.lateMs >= 0) std::snprintf(late, sizeof late, "%.1f", res.lateMs);
                std::printf("%9d  %9d  %-13s  %9.1f  %35s  %23d\n", bufferMs, marginMs,
                            monitorMs == 10 ? "held at 10 ms" : "the stream's", res.queuedMs, late,
                            res.jumps);
                pa_context_disconnect(r.context);
                pa_context_unref(r.context);
                pa_mainloop_free(r.loop);
            }
    return 0;
}
