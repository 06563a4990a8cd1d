/*
 * Runs engine opens on a worker thread and hands each result back to the owner's thread as a
 * posted event. The owner's open() and cancel() bump the wanted serial under m_ and raise
 * cancelRunning_. The worker opens the latest request with the lock dropped, then posts it only if
 * its serial is still the wanted one. A superseded or refused handle goes to the release queue,
 * which the worker frees; one left in an unread event is freed by that event's destructor.
 */
#include "opener.h"

#include "player.h"
#include "replaygain.h"

#include <QCoreApplication>
#include <QEvent>

#include <pthread.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tarvena {

void handOver([[maybe_unused]] QObject* to) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(to);
#endif
}

void takeOver([[maybe_unused]] QObject* by) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(by);
#endif
}

namespace {

// An open's result, posted from the worker. A channel nobody took is
// released with the event (at the latest when the opener goes).
struct OpenedEvent : QEvent {
    static Type kind() {
        static const auto registered = static_cast<Type>(registerEventType());
        return registered;
    }
    OpenedEvent(std::uint64_t s, EntryOpener::Result r)
        : QEvent(kind()), serial(s), result(std::move(r)) {}
    ~OpenedEvent() override {
        // A handle still here was never taken: event() zeroes it on each path that takes it.
        if (result.handle) BASS_StreamFree(result.handle);
    }
    const std::uint64_t serial;
    EntryOpener::Result result;
};

} // namespace

EntryOpener::EntryOpener(Receiver receiver, QObject* parent)
    : QObject(parent), receiver_(std::move(receiver)), worker_([this] { work(); }) {}

EntryOpener::~EntryOpener() {
    {
        std::lock_guard g(m_);
        quit_ = true;
        // Bumping wanted_ makes the running open's serial stale, so its handle is queued for
        // release rather than posted.
        ++wanted_;
        next_.reset();
        cancelRunning_.store(true);
    }
    wake_.notify_one();
    worker_.join();
    // Deleting the posted events runs each OpenedEvent's destructor, which frees its handle.
    QCoreApplication::removePostedEvents(this); // releases what was opened and not taken
}

void EntryOpener::open(Request request) {
    // pending_ and busy_ are touched only on the owner's thread, outside m_.
    pending_ = request;
    busy_ = true;
    {
        std::lock_guard g(m_);
        // Example: open A gets serial 1 and open B serial 2; when A finishes, 1 differs from 2 and
        // A is dropped.
        next_.emplace(++wanted_, std::move(request));
        cancelRunning_.store(true);
    }
    wake_.notify_one();
}

void EntryOpener::cancel() {
    if (!busy_) return;
    busy_ = false;
    std::lock_guard g(m_);
    ++wanted_;
    next_.reset();
    cancelRunning_.store(true);
}

void EntryOpener::release(HSTREAM handle) {
    if (!handle) return;
    {
        std::lock_guard g(m_);
        releases_.push_back(handle);
    }
    wake_.notify_one();
}

void EntryOpener::work() {
    pthread_setname_np(pthread_self(), "tarvena-open");
    std::unique_lock held(m_);
    for (;;) {
        wake_.wait(held, [this] { return quit_ || next_ || !releases_.empty(); });
        // Releases come before the quit check, so queued handles are freed before the worker
        // returns.
        if (!releases_.empty()) {
            const HSTREAM handle = releases_.front();
            releases_.pop_front();
            // The lock is dropped because a free may wait for a decoder thread.
            held.unlock();
            BASS_StreamFree(handle);
            held.lock();
            continue;
        }
        if (quit_) return;
        auto [serial, request] = std::move(*next_);
        next_.reset();
        cancelRunning_.store(false); // under m_: a later request raises it again
        held.unlock();
        Result result = openNow(request);
        held.lock();
        if (serial != wanted_) { // superseded while it opened
            // Queued rather than freed here: the next pass sees releases_ non-empty and frees it
            // unlocked.
            if (result.handle) releases_.push_back(result.handle);
            continue;
        }
        auto* opened = new OpenedEvent(serial, std::move(result));
        handOver(this); // after the event is written
        QCoreApplication::postEvent(this, opened);
    }
}

EntryOpener::Result EntryOpener::openNow(const Request& r) {
    const OpenCancelScope scope(&cancelRunning_);
    Result result{r.index, r.entry, 0, -1, 1.0f};
    const auto* utf16 = reinterpret_cast<const char16_t*>(r.entry.utf16());
    if (r.kind == 2)
        result.handle = BASS_WMA_StreamCreateFile(0, utf16, 0, 0, r.isStream ? 0 : BASS_UNICODE);
    else if (r.isStream)
        result.handle = BASS_StreamCreateURL(r.entry.toUtf8().constData(), 0, 0, nullptr, nullptr);
    else
        result.handle = BASS_StreamCreateFile(0, utf16, 0, 0, BASS_UNICODE);
    if (result.handle && !r.isStream) result.fileSize = GetFileSize(r.entry);
    if (result.handle && r.replayGain)
        result.gain = r.replayGain->gainFor(result.handle, r.entry, r.previous, r.next);
    return result;
}

bool EntryOpener::event(QEvent* e) {
    takeOver(this); // before the event is read
    if (e->type() != OpenedEvent::kind()) return QObject::event(e);
    auto* opened = static_cast<OpenedEvent*>(e);
    std::uint64_t wanted;
    {
        std::lock_guard g(m_);
        wanted = wanted_;
    }
    if (!busy_ || opened->serial != wanted) { // superseded after it was posted
        // Exchanging the handle for 0 keeps the event's destructor from freeing the same handle
        // again.
        release(std::exchange(opened->result.handle, 0));
        return true;
    }
    busy_ = false;
    Result result = std::move(opened->result);
    // Moving copies the integral handle, so it is zeroed to keep the destructor from freeing it.
    opened->result.handle = 0;
    receiver_(result);
    return true;
}

} // namespace tarvena
