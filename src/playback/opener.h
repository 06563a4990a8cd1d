// Opens entries in the engine on a thread of its own, so that a slow open (a
// radio that never answers, a slow disk) never holds the thread that asked.
// One open is wanted at a time: a new request, or cancel(), supersedes the one
// waiting or running, and a channel it opens all the same is released unheard.
#pragma once

#include "engine.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvena {

class ReplayGain;

// Qt's event queue hands a posted event over under a lock of its own, which
// ThreadSanitizer does not see in a Qt that was not built with it: these tell it.
void handOver(QObject* to);
void takeOver(QObject* by);

class EntryOpener : public QObject {
public:
    struct Request {
        int index = 0; // the playlist position, handed back as it is
        QString entry;
        int kind = 0; // IsAudioFileName
        bool isStream = false;
        // Finds the channel's gain on the worker, from its tags and, for Auto,
        // the album tags of the entries around it (empty for none).
        ReplayGain* replayGain = nullptr;
        QString previous, next;
    };
    struct Result {
        int index = 0;
        QString entry;
        HSTREAM handle = 0;         // 0: the engine refused it
        std::int64_t fileSize = -1; // GetFileSize of a local entry, read on the worker
        float gain = 1.0f;          // ReplayGain's, for channelSetGain before it plays
    };
    using Receiver = std::function<void(const Result&)>;

    // `receiver` gets the result of each open still wanted, on this object's thread.
    explicit EntryOpener(Receiver receiver, QObject* parent = nullptr);
    // Cancels what runs, releases what was opened and not taken, and waits for the worker.
    ~EntryOpener() override;

    void open(Request request);
    void cancel(); // no open is wanted any more
    // Whether an open is wanted whose result has not been handed over yet.
    bool busy() const { return busy_; }
    // The request under way, if busy().
    const Request& pending() const { return pending_; }
    // Releases `handle` on the worker (a release may wait for a decoder thread).
    void release(HSTREAM handle);

protected:
    bool event(QEvent* e) override;

private:
    void work();
    Result openNow(const Request& request);

    Receiver receiver_;
    bool busy_ = false;
    Request pending_;

    std::mutex m_;
    std::condition_variable wake_;
    std::uint64_t wanted_ = 0; // serial of the open wanted; guarded by m_
    std::optional<std::pair<std::uint64_t, Request>> next_;
    std::deque<HSTREAM> releases_;
    bool quit_ = false;
    std::atomic<bool> cancelRunning_{false}; // the running open is no longer wanted
    std::thread worker_;                     // last: starts once the members it uses exist
};

} // namespace tarvena
