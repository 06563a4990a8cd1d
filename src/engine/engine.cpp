// The BASS-style operations: the handle table, channel creation and release,
// and the sync thread that runs end callbacks outside the output's thread.
#include "engine.h"

#include "address.h"
#include "channel.h"
#include "mixer.h"
#include "output.h"
#include "source.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>

namespace {

struct Sync {
    HSYNC handle = 0;
    SYNCPROC* proc = nullptr;
    DWORD user = 0;
    bool fired = false;
};

struct Entry {
    std::shared_ptr<Channel> channel;
    Sync sync;
};

constexpr DWORD kVersion = 0x02030000;
constexpr DWORD kBytesPerFrame = 4; // 16-bit stereo
// About one mixer block: how often the sync thread looks whether an end queued
// at the sound server has been heard.
constexpr std::chrono::milliseconds kEndPollInterval{5};

// Guards everything below; never held across a call into FFmpeg, an output or a callback.
std::mutex lock;
std::condition_variable callbackDone;
// A BASS_Init under way on another thread, or announced by engineExpectInit;
// streams asked for meanwhile wait for it (under `lock`, on initTried).
bool initRunning = false;
bool initExpected = false;
std::condition_variable initTried;
// Held shared while a free uses the output, and whole while BASS_Free closes it.
std::shared_mutex outputInUse;
std::map<DWORD, Entry> channels;
bool initialized = false;
int outRate = 44100;
DWORD nextHandle = 1; // never reused within the process
DWORD nextSync = 1;
DWORD callingChannel = 0; // the channel whose end callback is running
std::thread syncThread;
std::atomic<bool> syncQuit{false};
std::atomic<DWORD> bufferMs{500};
std::unique_ptr<Output> openOutput; // set and reset only by BASS_Init and BASS_Free

std::shared_ptr<Channel> find(DWORD handle) {
    std::lock_guard g(lock);
    auto it = channels.find(handle);
    return it == channels.end() ? nullptr : it->second.channel;
}

// Whether a channel that ended in block `endBlock` has been heard to its end,
// `heard` being the block the output plays now. An end further ahead than any
// queue holds (the output started anew) counts as heard.
bool endHeard(std::uint64_t endBlock, std::uint64_t heard) {
    constexpr std::uint64_t kMaxQueuedBlocks = Channel::kHistoryBlocks * 4;
    return endBlock == Channel::kNoBlock || heard == Output::kNoQueue || endBlock <= heard ||
           endBlock - heard > kMaxQueuedBlocks;
}

// Calls the end callback of every ended channel once, once its last frame is
// heard (an output that queues ahead mixed it earlier). True when an end is
// still on its way to being heard.
bool fireEnds(std::unique_lock<std::mutex>& held, std::uint64_t heard) {
    bool waiting = false;
    for (;;) {
        waiting = false;
        auto it = std::find_if(channels.begin(), channels.end(), [&](const auto& kv) {
            const Entry& e = kv.second;
            if (!e.sync.proc || e.sync.fired || e.channel->state() != Channel::Ended) return false;
            if (endHeard(e.channel->endBlock(), heard)) return true;
            waiting = true;
            return false;
        });
        if (it == channels.end()) return waiting;
        it->second.sync.fired = true;
        Sync sync = it->second.sync;
        DWORD channel = it->first;
        callingChannel = channel;
        held.unlock();
        sync.proc(sync.handle, channel, 0, sync.user);
        held.lock();
        callingChannel = 0;
        callbackDone.notify_all();
    }
}

void syncLoop() {
    pthread_setname_np(pthread_self(), "tarvena-sync");
    auto& signal = mixer::endSignal();
    for (;;) {
        std::uint32_t seen = signal.load(std::memory_order_acquire);
        if (syncQuit.load()) return;
        // Asked before `lock` is taken: the output's own lock is never taken under it.
        const std::uint64_t heard = output::heardBlock();
        bool waiting;
        {
            std::unique_lock held(lock);
            waiting = fireEnds(held, heard);
        }
        output::idleIfQuiet();
        if (waiting) // an end still queued at the server: look again once a block has played
            std::this_thread::sleep_for(kEndPollInterval);
        else
            signal.wait(seen, std::memory_order_acquire);
    }
}

void wakeSyncThread() {
    mixer::endSignal().fetch_add(1, std::memory_order_release);
    mixer::endSignal().notify_all();
}

std::string toUtf8(const char16_t* s) {
    std::string out;
    for (; *s; ++s) {
        char32_t c = *s;
        if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
            ++s;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD; // a lone surrogate
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string textOf(const void* text, DWORD flags) {
    if (!text) return {};
    return (flags & BASS_UNICODE) ? toUtf8(static_cast<const char16_t*>(text))
                                  : std::string(static_cast<const char*>(text));
}

// Raises its flag once `limit` has passed, or as soon as `*also` (when given)
// is true, unless destroyed first. FFmpeg's interrupt callback sees the flag
// at its next poll, so every blocking call of an open gives up together.
class Deadline {
public:
    Deadline(std::chrono::milliseconds limit, const std::atomic<bool>* also)
        : watch_([this, limit, also] {
              const auto end = std::chrono::steady_clock::now() + limit;
              // Another thread's flag cannot wake this one: look at it now and then.
              const auto step = also ? std::chrono::milliseconds(20) : limit;
              std::unique_lock held(m_);
              while (!done_) {
                  if ((also && also->load()) || std::chrono::steady_clock::now() >= end) {
                      expired_.store(true);
                      return;
                  }
                  cv_.wait_until(held, std::min(end, std::chrono::steady_clock::now() + step));
              }
          }) {}
    ~Deadline() {
        {
            std::lock_guard g(m_);
            done_ = true;
        }
        cv_.notify_one();
        watch_.join();
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    const std::atomic<bool>* flag() const { return &expired_; }
    bool expired() const { return expired_.load(); }

private:
    std::atomic<bool> expired_{false};
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watch_; // last: starts once the members it uses exist
};

// The cancel flag of the OpenCancelScope living on this thread, if any.
thread_local const std::atomic<bool>* openCancel = nullptr;

// The whole open of a network stream (connect, probe, prebuffer) on the
// caller's thread. Each read already has a deadline, but a server that sends a
// little just before each one runs out would hold the caller for ever.
constexpr std::chrono::seconds kNetworkOpenLimit{10};

// With `fd` (a local file's descriptor, taken over) that file is read, and
// `url` only names it.
HSTREAM create(const std::string& url, Source::Kind kind, int fd = -1) {
    int rate;
    {
        std::unique_lock g(lock);
        initTried.wait(g, [] { return !initRunning && !initExpected; });
        if (!initialized || nextHandle == 0) {
            if (fd >= 0) ::close(fd);
            return 0;
        }
        rate = outRate;
    }
    std::size_t ringFrames = static_cast<std::size_t>(bufferMs.load()) * rate / 1000;
    std::optional<Deadline> deadline;
    if (kind == Source::Kind::Network) deadline.emplace(kNetworkOpenLimit, openCancel);
    const std::atomic<bool>* giveUp = deadline ? deadline->flag() : openCancel;
    auto source = Source::open(url, kind, rate, giveUp, fd);
    if (!source) return 0;
    auto channel = std::make_shared<Channel>(std::move(source), ringFrames, rate);
    // A file starts at once, with about as much as an output queues at its
    // start; a network stream gets half the buffer first, so that the
    // network's jitter does not break up the sound.
    std::size_t prebuffer = kind == Source::Kind::Network ? ringFrames / 2 : 8192;
    // Cut short by the deadline or the caller, the source has ended: refuse it.
    if (!channel->prebuffer(prebuffer, giveUp) || (giveUp && giveUp->load())) return 0;
    deadline.reset();
    channel->startDecoder();
    std::lock_guard g(lock);
    if (!initialized || nextHandle == 0 || !mixer::add(channel.get())) return 0;
    DWORD handle = nextHandle++;
    channels[handle].channel = std::move(channel);
    return handle;
}

HSTREAM createFromFile(const std::string& path) {
    // Only regular files, checked on the descriptor that is then read: a FIFO
    // or a device could block an open or a read for ever, and a check of the
    // name could be answered by another file than the one opened.
    if (path.empty()) return 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return 0;
    }
    // "file:" keeps a colon in the name from being read as a protocol.
    return create("file:" + path, Source::Kind::LocalFile, fd);
}

} // namespace

OpenCancelScope::OpenCancelScope(const std::atomic<bool>* cancel) : outer_(openCancel) {
    openCancel = cancel;
}

OpenCancelScope::~OpenCancelScope() {
    openCancel = outer_;
}

DWORD BASS_GetVersion() {
    return kVersion;
}

BOOL BASS_Init(int device, DWORD freq, DWORD, void*, const void*) {
    if (device != -1 && device != 1) return 0;
    {
        std::lock_guard g(lock);
        if (initialized || initRunning) return 0;
        initRunning = true;
        initExpected = false;
    }
    struct Tried {
        ~Tried() {
            {
                std::lock_guard g(lock);
                initRunning = false;
            }
            initTried.notify_all();
        }
    } tried;
    int rate = freq >= 8000 && freq <= 192000 ? static_cast<int>(freq) : 44100;
    openOutput = output::open(rate);
    if (!openOutput) return 0;
    output::setCurrent(openOutput.get());
    // Callers may simply end the process: close the device and stop the threads
    // before the static objects they use are destroyed.
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit([] { BASS_Free(); }); });
    mixer::setMasterVolume(100);
    {
        std::lock_guard g(lock);
        outRate = rate;
        initialized = true;
    }
    syncQuit.store(false);
    syncThread = std::thread(syncLoop);
    return 1;
}

BOOL BASS_Free() {
    std::map<DWORD, Entry> all;
    {
        std::lock_guard g(lock);
        if (!initialized) return 0;
        initialized = false;
    }
    syncQuit.store(true);
    wakeSyncThread();
    if (syncThread.get_id() == std::this_thread::get_id())
        syncThread.detach(); // from a callback
    else if (syncThread.joinable())
        syncThread.join();
    std::unique_lock closing(outputInUse);
    {
        std::lock_guard g(lock);
        all.swap(channels);
    }
    for (auto& [handle, entry] : all) {
        mixer::remove(entry.channel.get());
        output::remix();
        entry.channel->stopDecoder();
    }
    all.clear();
    output::setCurrent(nullptr);
    openOutput.reset();
    return 1;
}

BOOL BASS_Start() {
    std::lock_guard g(lock);
    return initialized ? 1 : 0;
}

BOOL BASS_OutputRunning() {
    return output::running() ? 1 : 0;
}

DWORD BASS_SetConfig(DWORD option, DWORD value) {
    if (option != BASS_CONFIG_BUFFER) return static_cast<DWORD>(-1);
    value = std::clamp<DWORD>(value, 100, 5000);
    bufferMs.store(value);
    return value;
}

BOOL BASS_SetVolume(DWORD volume) {
    {
        std::lock_guard g(lock);
        if (!initialized) return 0;
    }
    mixer::setMasterVolume(static_cast<int>(std::min<DWORD>(volume, 100)));
    output::remix();
    return 1;
}

int BASS_GetVolume() {
    std::lock_guard g(lock);
    return initialized ? mixer::masterVolume() : -1;
}

HSTREAM BASS_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags) {
    if (mem || offset || length) return 0;
    return createFromFile(textOf(file, flags));
}

HSTREAM BASS_StreamCreateURL(const char* url, DWORD offset, DWORD, void*, void*) {
    if (!url || offset) return 0;
    return create(streamAddressForFfmpeg(url), Source::Kind::Network);
}

HSTREAM BASS_WMA_StreamCreateFile(BOOL mem, const void* file, QWORD offset, QWORD length,
                                  DWORD flags) {
    if (mem || offset || length || !file) return 0;
    if (flags & BASS_UNICODE) return createFromFile(textOf(file, flags));
    return create(streamAddressForFfmpeg(toUtf8(static_cast<const char16_t*>(file))),
                  Source::Kind::Network);
}

BOOL BASS_StreamFree(HSTREAM handle) {
    std::shared_ptr<Channel> channel;
    {
        std::unique_lock held(lock);
        auto it = channels.find(handle);
        if (it == channels.end()) return 0;
        channel = std::move(it->second.channel);
        channels.erase(it);
        for (auto& [other, entry] : channels)
            if (entry.channel->follower() == channel.get()) entry.channel->setFollower(nullptr);
        // Once released, its end callback must not run: wait out one in progress
        // (unless the callback itself is releasing its channel).
        if (std::this_thread::get_id() != syncThread.get_id())
            callbackDone.wait(held, [&] { return callingChannel != handle; });
    }
    // A free on another thread (an opening worker's) may meet BASS_Free: the
    // output stays until this is done with it.
    std::shared_lock use(outputInUse);
    mixer::remove(channel.get());
    output::remix(); // once it returns, no pass holds the channel
    channel->stopDecoder();
    return 1;
}

BOOL BASS_MusicFree(DWORD handle) {
    return BASS_StreamFree(handle);
}

DWORD BASS_StreamGetFilePosition(HSTREAM handle, DWORD mode) {
    auto c = find(handle);
    if (!c || mode != BASS_FILEPOS_END) return 0xFFFFFFFFu;
    return static_cast<DWORD>(std::min<QWORD>(c->dataBytes(), 0xFFFFFFFEu));
}

QWORD BASS_ChannelGetLength(DWORD handle) {
    auto c = find(handle);
    return c ? c->length() * kBytesPerFrame : BASS_NO_POSITION;
}

QWORD BASS_ChannelGetPosition(DWORD handle) {
    auto c = find(handle);
    return c ? c->position() * kBytesPerFrame : BASS_NO_POSITION;
}

BOOL BASS_ChannelSetPosition(DWORD handle, QWORD pos) {
    auto c = find(handle);
    if (!c) return 0;
    // A target that wrapped below zero (a step back from near the start) is the start.
    if (pos >= (QWORD{1} << 63)) pos = 0;
    if (!c->seek(pos / kBytesPerFrame)) return 0;
    c->setFollower(nullptr);
    output::wake(); // the output takes the seek up, also for a paused channel
    return 1;
}

float BASS_ChannelBytes2Seconds(DWORD handle, QWORD pos) {
    if (!find(handle)) return 0.0f;
    std::lock_guard g(lock);
    return static_cast<float>(static_cast<double>(pos / kBytesPerFrame) / outRate);
}

QWORD BASS_ChannelSeconds2Bytes(DWORD handle, float pos) {
    if (!find(handle) || !(pos > 0.0f)) return 0;
    std::lock_guard g(lock);
    double frames = std::floor(static_cast<double>(pos) * outRate);
    return static_cast<QWORD>(std::min(frames, 1e18)) * kBytesPerFrame;
}

BOOL BASS_ChannelPlay(DWORD handle, BOOL restart) {
    auto c = find(handle);
    if (!c) return 0;
    if (restart && c->state() != Channel::Ended && c->seek(0)) c->setFollower(nullptr);
    return c->play() && output::wake() ? 1 : 0;
}

// Pause and stop take effect at once: when they return, no more of the
// channel is handed to the device and its position holds.
BOOL BASS_ChannelPause(DWORD handle) {
    auto c = find(handle);
    if (!c || !c->pause()) return 0;
    output::remix();
    return 1;
}

BOOL BASS_ChannelStop(DWORD handle) {
    auto c = find(handle);
    if (!c || !c->stop()) return 0;
    c->setFollower(nullptr);
    output::remix();
    return 1;
}

BOOL BASS_ChannelSetNext(DWORD handle, DWORD next) {
    std::lock_guard g(lock);
    auto it = channels.find(handle);
    if (it == channels.end() || next == handle) return 0;
    Channel* follower = nullptr;
    if (next != 0) {
        auto n = channels.find(next);
        if (n == channels.end() || n->second.channel->state() != Channel::Stopped) return 0;
        follower = n->second.channel.get();
    }
    // Linked after its end, the follower would never start: the caller plays it.
    if (it->second.channel->state() == Channel::Ended && follower) return 0;
    it->second.channel->setFollower(follower);
    return 1;
}

DWORD BASS_ChannelIsActive(DWORD handle) {
    auto c = find(handle);
    if (!c) return BASS_ACTIVE_STOPPED;
    switch (c->state()) {
    case Channel::Playing:
        return BASS_ACTIVE_PLAYING;
    case Channel::Paused:
        return BASS_ACTIVE_PAUSED;
    default:
        return BASS_ACTIVE_STOPPED;
    }
}

BOOL BASS_ChannelSlideAttributes(DWORD handle, int, int volume, int, DWORD time) {
    auto c = find(handle);
    if (!c) return 0;
    if (volume != kKeepVolume && volume >= 0) {
        c->slide(std::min(volume, 100), time);
        output::wake(); // a slide runs on time, also while paused
    }
    return 1;
}

BOOL channelSetGain(DWORD handle, float gain) {
    auto c = find(handle);
    if (!c || !(gain >= 0.0f && gain <= 16.0f)) return 0;
    c->setGain(gain);
    return 1;
}

DWORD BASS_ChannelIsSliding(DWORD handle) {
    auto c = find(handle);
    return c && c->sliding() ? 1 : 0;
}

HSYNC BASS_ChannelSetSync(DWORD handle, DWORD type, QWORD, SYNCPROC* proc, DWORD user) {
    if (type != BASS_SYNC_END || !proc) return 0;
    std::lock_guard g(lock);
    auto it = channels.find(handle);
    if (it == channels.end()) return 0;
    Sync& sync = it->second.sync;
    sync.handle = nextSync++;
    sync.proc = proc;
    sync.user = user;
    // A channel that ended before its sync was set still gets its callback.
    if (it->second.channel->state() == Channel::Ended && !sync.fired) wakeSyncThread();
    return sync.handle;
}

DWORD BASS_ChannelGetTag(DWORD handle, DWORD tag, char* buf, DWORD size) {
    auto c = find(handle);
    const std::string text = c ? c->tag(static_cast<int>(tag)) : std::string();
    if (buf && size > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), size - 1);
        std::memcpy(buf, text.data(), n);
        buf[n] = '\0';
    }
    return static_cast<DWORD>(text.size());
}

void engineExpectInit(bool expected) {
    {
        std::lock_guard g(lock);
        initExpected = expected && !initialized && !initRunning;
    }
    initTried.notify_all();
}

QWORD engineUnderruns() {
    return Channel::underruns();
}
