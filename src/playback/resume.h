// Resuming where the user left off: the current entry, its position and whether
// it was paused, and the positions of long entries (audio books, podcasts),
// kept in a small state file that is replaced whole at every write.
#pragma once

#include "player.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tarvena {

struct ResumeState {
    QString entry; // the current entry; empty for none
    double seconds = 0;
    bool paused = false;
    std::map<QString, double> longEntries; // entries over kLongEntrySeconds: their positions
};

inline constexpr double kLongEntrySeconds = 20 * 60;
inline constexpr int kResumeWriteIntervalMs = 10'000;

QByteArray encodeResumeState(const ResumeState& state);
// nullopt for a damaged or foreign file.
std::optional<ResumeState> decodeResumeState(QByteArrayView bytes);
// $XDG_STATE_HOME/tarvena/state, by default ~/.local/state/tarvena/state.
QString resumeStatePath();

// Writes a file on a thread of its own; a write asked for while one waits
// replaces it (each write replaces the whole file, so the last one is enough).
class LatestFileWriter {
public:
    LatestFileWriter();
    ~LatestFileWriter(); // writes what waits, then ends
    void write(QString path, QByteArray bytes);
    void waitForDone(); // until nothing waits or is being written

private:
    void work();
    std::mutex m_;
    std::condition_variable changed_;
    std::optional<std::pair<QString, QByteArray>> next_;
    bool writing_ = false;
    bool quit_ = false;
    std::thread thread_; // last: starts once the members it uses exist
};

// Keeps the state file for a player: written at every change of entry, every
// kResumeWriteIntervalMs while playing, at a pause and at exit; each write
// replaces the file atomically, on a thread of its own (the caller never waits
// on the disk, but for saveNow()).
class ResumeKeeper : public QObject, public PlaybackMemory {
    Q_OBJECT
public:
    ResumeKeeper(Player& player, QString path = resumeStatePath(), QObject* parent = nullptr);
    ~ResumeKeeper() override;

    // Reads the state file; a missing, damaged or foreign one counts as empty.
    // Returns the stored current entry (empty for none): the entry the first
    // command that plays it starts at its stored position.
    QString load();
    // Writes now and waits for the write (at exit).
    void saveNow();

    double startAt(const QString& entry, double lengthSeconds, bool replay) override;
    void leaving(const QString& entry, double seconds, double lengthSeconds) override;

    const ResumeState& state() const { return state_; }

private:
    void sample(); // the player's current entry, position and pause into state_
    void writeSoon();
    void onPlayerChanged();

    Player& player_;
    QString path_;
    ResumeState state_;
    std::optional<ResumeState> pending_; // loaded, not yet used by a play
    QString lastEntry_;
    bool lastPaused_ = false;
    bool lastPlaying_ = false;
    QTimer timer_;
    LatestFileWriter writer_;
};

} // namespace tarvena
