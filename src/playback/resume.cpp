/*
 * Keeps the resume state: the current entry with its position and pause flag, plus the positions
 * of long entries. The state is turned into a line-based UTF-8 file and read back from it.
 * ResumeKeeper is the player's PlaybackMemory: it answers startAt and records leaving. It fills
 * state_ from the player on each relevant change and on a timer while playing. Each snapshot goes
 * to LatestFileWriter, whose thread writes only the newest request. saveNow waits for that thread
 * and then writes on the caller's thread.
 */
#include "resume.h"

#include "channel_time.h"
#include "safe_file_writer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cmath>

namespace tarvena {
namespace {

constexpr char kHeader[] = "tarvena state 1";
constexpr double kMaxSeconds = 1e9;
// load reads no more than 4 MiB. A longer file is cut there, and it fails decoding unless the cut
// falls right after a newline.
constexpr qint64 kMaxStateBytes = 4 << 20;

QByteArray milliseconds(double seconds) {
    // Positions are stored as whole milliseconds. For example, 12.3456 s is written as 12346.
    return QByteArray::number(static_cast<qint64>(std::llround(seconds * 1000)));
}

std::optional<double> secondsOf(QByteArrayView text) {
    bool ok = false;
    const qint64 ms = text.toLongLong(&ok);
    // Values that are negative, above 1e12 ms, or written with a leading '+' are rejected, so an
    // encoded value reads back in one form only.
    if (!ok || ms < 0 || ms > kMaxSeconds * 1000 || text.startsWith('+')) return std::nullopt;
    return double(ms) / 1000;
}

} // namespace

QByteArray encodeResumeState(const ResumeState& state) {
    // The entry is always the last field, so tabs inside it survive. Decoding takes the rest of
    // the line instead of a split field.
    QByteArray out = QByteArray(kHeader) + '\n';
    if (!state.entry.isEmpty())
        out += "current\t" + QByteArray(state.paused ? "1" : "0") + '\t' +
               milliseconds(state.seconds) + '\t' + state.entry.toUtf8() + '\n';
    for (const auto& [entry, seconds] : state.longEntries)
        out += "long\t" + milliseconds(seconds) + '\t' + entry.toUtf8() + '\n';
    return out;
}

std::optional<ResumeState> decodeResumeState(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8(bytes));
    if (utf8.hasError() || bytes.contains('\0') || bytes.contains('\r')) return std::nullopt;
    // A file that does not end in a newline, including an empty one, is taken as cut short.
    if (!bytes.endsWith('\n')) return std::nullopt; // cut short
    const QList<QByteArray> lines = bytes.toByteArray().split('\n');
    if (lines.first() != kHeader) return std::nullopt;
    ResumeState state;
    // Because of the trailing newline, split leaves an empty last element, and this loop stops
    // before it. Any other empty line falls to the final else and rejects the whole file.
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const QList<QByteArray> f = line.split('\t');
        // A second "current" line fails this test and the "long" test, so it rejects the file. A
        // repeated "long" entry simply overwrites the earlier one.
        if (f[0] == "current" && f.size() >= 4 && state.entry.isEmpty() &&
            (f[1] == "0" || f[1] == "1")) {
            const auto seconds = secondsOf(f[2]);
            // The offset skips three fields and three tabs. In "current\t0\t500\t/a\tb", that is 7
            // + 1 + 3 + 3 = 14, which leaves "/a\tb".
            const QByteArray entry = line.mid(f[0].size() + f[1].size() + f[2].size() + 3);
            if (!seconds || entry.isEmpty()) return std::nullopt;
            state.entry = QString::fromUtf8(entry);
            state.seconds = *seconds;
            state.paused = f[1] == "1";
        } else if (f[0] == "long" && f.size() >= 3) {
            const auto seconds = secondsOf(f[1]);
            const QByteArray entry = line.mid(f[0].size() + f[1].size() + 2);
            if (!seconds || entry.isEmpty()) return std::nullopt;
            state.longEntries[QString::fromUtf8(entry)] = *seconds;
        } else {
            return std::nullopt;
        }
    }
    return state;
}

QString resumeStatePath() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored, as if it were unset.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/tarvena/state");
}

ResumeKeeper::ResumeKeeper(Player& player, QString path, QObject* parent)
    : QObject(parent), player_(player), path_(std::move(path)) {
    // Every interval while playing, a fresh position is sampled and queued for writing. The timer
    // is started and stopped in onPlayerChanged.
    timer_.setInterval(kResumeWriteIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        sample();
        writeSoon();
    });
    connect(&player_, &Player::changed, this, &ResumeKeeper::onPlayerChanged);
    player_.setMemory(this);
}

ResumeKeeper::~ResumeKeeper() {
    // Unregisters, so the player stops calling startAt and leaving on a destroyed keeper.
    player_.setMemory(nullptr);
}

QString ResumeKeeper::load() {
    QFile file(path_);
    std::optional<ResumeState> loaded;
    if (QFileInfo(path_).isFile() && file.open(QIODevice::ReadOnly))
        loaded = decodeResumeState(file.read(kMaxStateBytes));
    state_ = loaded.value_or(ResumeState{});
    // Only a stored current entry arms pending_. Without one, startAt goes straight to the
    // long-entry positions.
    if (!state_.entry.isEmpty()) pending_ = state_;
    return state_.entry;
}

double ResumeKeeper::startAt(const QString& entry, double lengthSeconds, bool replay) {
    double at = 0;
    // The stored entry resumes even when it is short or played again. Long-entry positions are not
    // used for a replay.
    if (pending_ && pending_->entry == entry) {
        at = pending_->seconds;
    } else if (!replay && lengthSeconds > kLongEntrySeconds) {
        const auto found = state_.longEntries.find(entry);
        if (found != state_.longEntries.end()) at = found->second;
    }
    pending_.reset(); // only the first play after start-up resumes the stored entry
    // The position must lie before the last second. With a length of 1800 s, 1799.5 gives 0 and
    // the entry starts over.
    return at > 0 && at < lengthSeconds - 1 ? at : 0;
}

void ResumeKeeper::leaving(const QString& entry, double seconds, double lengthSeconds) {
    // Also true when the length is NaN: such entries are neither stored nor erased.
    if (!(lengthSeconds > kLongEntrySeconds)) return;
    if (seconds >= lengthSeconds - 1) // played to its end: it starts over next time
        state_.longEntries.erase(entry);
    else
        state_.longEntries[entry] = seconds;
}

void ResumeKeeper::sample() {
    const QString& entry = player_.currentEntry();
    if (entry.isEmpty()) return; // nothing played yet: the loaded state stands
    const HSTREAM channel = player_.openChannel();
    // With no open channel the entry is kept, with position 0 and not paused.
    const DWORD active = channel ? BASS_ChannelIsActive(channel) : BASS_ACTIVE_STOPPED;
    state_.entry = entry;
    state_.paused = active == BASS_ACTIVE_PAUSED;
    state_.seconds = 0;
    if (active == BASS_ACTIVE_STOPPED) return;
    const auto position = channelSeconds(channel, BASS_ChannelGetPosition(channel));
    const auto length = channelSeconds(channel, BASS_ChannelGetLength(channel));
    if (!position || !length || *length == 0) return;
    state_.seconds = *position;
    // This also records the long entry's position in longEntries, so a crash loses at most one
    // timer interval.
    leaving(entry, *position, *length);
}

void ResumeKeeper::onPlayerChanged() {
    const HSTREAM channel = player_.openChannel();
    const DWORD active = channel ? BASS_ChannelIsActive(channel) : BASS_ACTIVE_STOPPED;
    // A stalled stream counts as playing, so the timer keeps running through buffering.
    const bool playing = active == BASS_ACTIVE_PLAYING || active == BASS_ACTIVE_STALLED;
    const bool paused = active == BASS_ACTIVE_PAUSED;
    if (playing && !timer_.isActive()) timer_.start();
    if (!playing) timer_.stop();
    const QString& entry = player_.currentEntry();
    // changed is emitted on every status refresh. Writes happen only when the entry, the pause
    // state or the playing state differs from the last one seen.
    if (entry == lastEntry_ && paused == lastPaused_ && playing == lastPlaying_) return;
    lastEntry_ = entry;
    lastPaused_ = paused;
    lastPlaying_ = playing;
    sample();
    writeSoon();
}

namespace {

void writeStateFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    SafeFileWriter file(path);
    if (file.open(bytes.size()) && file.write(bytes))
        file.commit(); // a failed write waits for the next
}

} // namespace

// The thread starts in the constructor's initialiser. work() relies on thread_ being declared
// after the mutex, the condition and the flags.
LatestFileWriter::LatestFileWriter() : thread_([this] { work(); }) {}

LatestFileWriter::~LatestFileWriter() {
    {
        std::lock_guard g(m_);
        // With quit_ set, work() still writes a request that is waiting before it returns.
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void LatestFileWriter::write(QString path, QByteArray bytes) {
    {
        std::lock_guard g(m_);
        // A request not yet picked up is replaced, so only the newest bytes reach the disk.
        next_.emplace(std::move(path), std::move(bytes));
    }
    changed_.notify_all();
}

void LatestFileWriter::waitForDone() {
    std::unique_lock held(m_);
    changed_.wait(held, [this] { return !next_ && !writing_; });
}

void LatestFileWriter::work() {
    std::unique_lock held(m_);
    for (;;) {
        changed_.wait(held, [this] { return quit_ || next_; });
        if (!next_) return; // quit, with nothing left to write
        const auto [path, bytes] = std::move(*next_);
        next_.reset();
        writing_ = true;
        // The lock is released during the disk write, so write() callers on the UI thread do not
        // wait on the disk.
        held.unlock();
        writeStateFile(path, bytes);
        held.lock();
        writing_ = false;
        // Wakes waitForDone, which waits for both an empty queue and no write in progress.
        changed_.notify_all();
    }
}

void ResumeKeeper::writeSoon() {
    writer_.write(path_, encodeResumeState(state_));
}

void ResumeKeeper::saveNow() {
    sample();
    // Waiting first keeps a queued background write from landing after, and overwriting, this
    // final write.
    writer_.waitForDone();
    writeStateFile(path_, encodeResumeState(state_));
}

} // namespace tarvena
