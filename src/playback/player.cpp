// Opening entries by kind, skipping those that fail, advancing at a track's end.
#include "player.h"

#include "channel_time.h"
#include "replaygain.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tarvena {
namespace {

// A track end, posted from the engine's sync thread to the player's thread.
struct TrackEndEvent : QEvent {
    static Type kind() {
        static const auto registered = static_cast<Type>(registerEventType());
        return registered;
    }
    explicit TrackEndEvent(DWORD c) : QEvent(kind()), channel(c) {}
    const DWORD channel;
};

// Players by the user value of their end syncs. The engine's sync thread looks a
// player up here, so a player is never reached after its destructor ran.
std::mutex registryMutex;
std::unordered_map<DWORD, Player*> registry;
DWORD nextSyncUser = 1;

constexpr DWORD kFilePositionFailed = 0xFFFFFFFFu;

} // namespace

// Stream addresses and missing files have no size on disk: the engine's size of
// the data stands in when it knows one (see OpenAndPlay), else "? MB".
QString formatSizeText(std::int64_t bytes) {
    if (bytes < 0) return QStringLiteral("? MB");
    return formatGeneral3(double(bytes) / 1048576) + QStringLiteral(" MB");
}

// Live streams have neither a size nor a length: "?" rather than a division by zero.
QString formatBitrateText(DWORD dataBytes, float seconds) {
    if (dataBytes == 0 || dataBytes == kFilePositionFailed || !(seconds > 0))
        return QStringLiteral("?");
    const double kbps = double(dataBytes) / (double(seconds) * 125) + 0.5;
    if (!(kbps < std::numeric_limits<int>::max())) return QStringLiteral("?");
    return QString::number(static_cast<int>(kbps));
}

QString channelTag(HSTREAM channel, DWORD tag) {
    char text[1024];
    const DWORD length = BASS_ChannelGetTag(channel, tag, text, sizeof text);
    return QString::fromUtf8(text, int(std::min<DWORD>(length, sizeof text - 1)));
}

QString trayHintFor(const QString& entry, const QString& streamTitle) {
    return QLatin1String(kTrayHintHead) + QStringLiteral("\r\n") +
           (streamTitle.isEmpty() ? entry : streamTitle);
}

Player::Player(Playlist& playlist, PlayerView& view, QObject* parent)
    : QObject(parent), playlist_(playlist), view_(view),
      opener_([this](const EntryOpener::Result& r) { reporting([&] { takeOverOpened(r); }); }),
      preparer_([this](const EntryOpener::Result& r) { reporting([&] { takePrepared(r); }); }),
      infoShown_(QStringLiteral("<info>")) {
    const std::lock_guard lock(registryMutex);
    syncUser_ = nextSyncUser++;
    registry.emplace(syncUser_, this);
    openingShown_.setSingleShot(true);
    openingShown_.setInterval(kOpeningShownAfterMs);
    connect(&openingShown_, &QTimer::timeout, this, [this] {
        if (!opening()) return;
        const EntryOpener::Request& r = opener_.pending();
        const QString name = r.isStream ? r.entry : QFileInfo(r.entry).fileName();
        view_.setInfoText(QStringLiteral("opening ") + name);
        openingOnLabel_ = true;
    });
    prepareTimer_.setInterval(500);
    connect(&prepareTimer_, &QTimer::timeout, this,
            [this] { reporting([&] { prepareIfEnding(); }); });
    // A seek drops the engine's link; one within the entry keeps what comes next.
    connect(this, &Player::seeked, this, [this] {
        if (prepared_.handle) BASS_ChannelSetNext(StreamHandle, prepared_.handle);
    });
    // Queued: a command that edits the list has set the current position by then.
    connect(&playlist_, &Playlist::rowsInserted, this, &Player::checkPrepared,
            Qt::QueuedConnection);
    connect(&playlist_, &Playlist::rowsRemoved, this, &Player::checkPrepared, Qt::QueuedConnection);
    connect(&playlist_, &Playlist::rowsMoved, this, &Player::checkPrepared, Qt::QueuedConnection);
    connect(&playlist_, &Playlist::modelReset, this, &Player::checkPrepared, Qt::QueuedConnection);
    connect(&playlist_, &Playlist::dataChanged, this, &Player::checkPrepared, Qt::QueuedConnection);
}

Player::~Player() {
    const std::lock_guard lock(registryMutex);
    registry.erase(syncUser_);
}

template <class Work> void Player::reporting(Work&& work) {
    try {
        work();
    } catch (const TarvenaError& e) {
        view_.reportError(e.text());
    } catch (const std::exception& e) { // never let it reach the event loop
        view_.reportError(QString::fromLocal8Bit(e.what()));
    }
}

void Player::showInfo(const QString& text) {
    openingOnLabel_ = false;
    infoShown_ = text;
    view_.setInfoText(text);
}

int Player::targetIndex() const {
    return opening() ? opener_.pending().index : playlist_.CurrentIndex;
}

void Player::PlayItem(int index) {
    playlist_.at(index); // refuses a bad position before anything is released
    openFrom(index);
}

void Player::openFrom(int index) {
    for (;;) {
        const QString entry = playlist_.at(index);
        if (OpenAndPlay(index, IsAudioFileName(entry), IsStreamUrl(entry), entry)) return;
        if (index >= playlist_.LastIndex) { // never wraps to the first entry
            openGivenUp();
            return;
        }
        ++index;
    }
}

void Player::noteLeaving() {
    if (!memory_ || !liveChannel_) return;
    const auto position = channelSeconds(liveChannel_, BASS_ChannelGetPosition(liveChannel_));
    const auto length = channelSeconds(liveChannel_, BASS_ChannelGetLength(liveChannel_));
    if (position && length) memory_->leaving(entry_, *position, *length);
}

bool Player::OpenAndPlay(int index, int kind, bool isStream, const QString& entry) {
    opener_.cancel(); // a later command supersedes an open under way
    discardPrepared();
    replay_ = liveChannel_ != 0 && entry == entry_;
    noteLeaving();
    releaseCurrent();
    if (Paused) BASS_Start();

    if (kind == 0 && !isStream) return false;
    opener_.open(request(index, kind, isStream, entry));
    if (!openingShown_.isActive() && !openingOnLabel_) openingShown_.start();
    return true;
}

void Player::releaseCurrent() {
    // Silent at once; freed on the worker, since a free waits for the channel's
    // decoder, which may be inside a read from a stalled server. The handle
    // keeps its value, as after a free.
    BASS_ChannelStop(StreamHandle);
    opener_.release(StreamHandle);
    releasedHandle_ = StreamHandle;
    liveChannel_ = 0;
}

EntryOpener::Request Player::request(int index, int kind, bool isStream,
                                     const QString& entry) const {
    const auto entryAt = [&](int i) {
        return i >= 0 && i < playlist_.count() ? playlist_.at(i) : QString();
    };
    return {index, entry, kind, isStream, replayGain_, entryAt(index - 1), entryAt(index + 1)};
}

void Player::cancelOpen() {
    if (!opening()) return;
    opener_.cancel();
    openGivenUp();
}

// Nothing opened: the position, counter, selection and status keep what they
// showed before, apart from the note that an open was under way.
void Player::openGivenUp() {
    openingShown_.stop();
    if (openingOnLabel_) showInfo(infoShown_);
}

void Player::takeOverOpened(const EntryOpener::Result& opened) {
    if (!opened.handle) {
        StreamHandle = 0;
        if (opened.index < playlist_.LastIndex)
            openFrom(opened.index + 1);
        else
            openGivenUp();
        return;
    }
    // The end sync is bound before the channel starts, so even a track shorter
    // than the output buffer cannot end unseen.
    BASS_ChannelSetSync(opened.handle, BASS_SYNC_END, 0, &Player::TrackEndSync, syncUser_);
    channelSetGain(opened.handle, opened.gain);
    startWhereLeft(opened, replay_);
    BASS_ChannelPlay(opened.handle, 0);
    makeCurrent(opened);
}

void Player::startWhereLeft(const EntryOpener::Result& opened, bool replay) {
    if (!memory_) return;
    const double length =
        channelSeconds(opened.handle, BASS_ChannelGetLength(opened.handle)).value_or(0);
    if (const double at = memory_->startAt(opened.entry, length, replay); at > 0)
        BASS_ChannelSetPosition(opened.handle, channelBytes(opened.handle, at));
}

void Player::makeCurrent(const EntryOpener::Result& opened) {
    openingShown_.stop();
    openingOnLabel_ = false;
    StreamHandle = liveChannel_ = opened.handle;
    const QString& entry = opened.entry;
    const bool isStream = IsStreamUrl(entry);
    entry_ = entry;
    streamTitle_ = isStream ? channelTag(StreamHandle, BASS_TAG_STREAM_TITLE) : QString();
    view_.setTrayHint(trayHintFor(entry, streamTitle_));
    const DWORD dataBytes = BASS_StreamGetFilePosition(StreamHandle, BASS_FILEPOS_END);
    std::int64_t size = opened.fileSize;
    if (size < 0 && dataBytes != 0 && dataBytes != kFilePositionFailed) size = dataBytes;
    SizeText = formatSizeText(size);
    const QWORD length = BASS_ChannelGetLength(StreamHandle);
    BitrateText = formatBitrateText(
        dataBytes, static_cast<float>(channelSeconds(StreamHandle, length).value_or(0)));
    ActualizarGUI(); // the new channel's texts, with the counter as it was

    playlist_.CurrentIndex = opened.index;
    view_.selectAndRepaintPlaylist(opened.index);
    playlist_.rebuildCounter();
    view_.repaintJumpList();
    ActualizarGUI();
    prepareTimer_.start();
    prepareIfEnding(); // a short entry is near its end from the start
}

void Player::prepareIfEnding() {
    if (!liveChannel_) {
        prepareTimer_.stop();
        return;
    }
    if (preparedFor_ == liveChannel_) return;
    const QWORD length = BASS_ChannelGetLength(StreamHandle);
    const QWORD at = BASS_ChannelGetPosition(StreamHandle);
    // A live stream (no length) has no end to prepare for.
    if (length == BASS_NO_POSITION || length == 0 || at == BASS_NO_POSITION) return;
    if (at < length &&
        channelSeconds(StreamHandle, length - at).value_or(0) * 1000 > kPrepareAheadMs)
        return;
    preparedFor_ = liveChannel_;
    preparedAfter_ = playlist_.CurrentIndex;
    preparedPath_.clear();
    prepareFrom(playlist_.CurrentIndex + 1);
}

void Player::prepareFrom(int index) {
    // A list out of step with its entries is the advance's to report, when it comes.
    for (; index <= playlist_.LastIndex && index < playlist_.count(); ++index) {
        const QString entry = playlist_.at(index);
        preparedPath_.append(entry);
        if (IsStreamUrl(entry)) return; // a radio is opened when its turn comes
        if (const int kind = IsAudioFileName(entry)) {
            preparer_.open(request(index, kind, false, entry));
            return;
        }
    }
}

void Player::takePrepared(const EntryOpener::Result& opened) {
    if (!opened.handle) { // passed over, as at the end it would be
        prepareFrom(opened.index + 1);
        return;
    }
    BASS_ChannelSetSync(opened.handle, BASS_SYNC_END, 0, &Player::TrackEndSync, syncUser_);
    channelSetGain(opened.handle, opened.gain); // right from its first sample after the junction
    startWhereLeft(opened, false);              // a long entry follows from where it was left
    prepared_ = opened;
    // Refused once the current entry has ended: its end, on its way, plays this one.
    BASS_ChannelSetNext(StreamHandle, opened.handle);
}

void Player::discardPrepared() {
    preparer_.cancel();
    preparedFor_ = 0;
    if (!prepared_.handle) return;
    BASS_ChannelSetNext(StreamHandle, 0);
    BASS_ChannelStop(prepared_.handle); // it may have started already
    // On the worker, which frees it before it opens anything else.
    preparer_.release(std::exchange(prepared_, {}).handle);
}

void Player::checkPrepared() {
    if (!preparingNext() && !prepared_.handle) {
        preparedFor_ = 0; // the list may have a next entry now
        return;
    }
    // Still next while the current position and every entry from it to the
    // one opened ahead (those passed over included) are as they were.
    bool same = prepared_.handle && playlist_.CurrentIndex == preparedAfter_ &&
                preparedAfter_ + preparedPath_.size() <= playlist_.LastIndex &&
                preparedAfter_ + preparedPath_.size() < playlist_.count();
    for (qsizetype i = 0; same && i < preparedPath_.size(); ++i)
        same = playlist_.at(preparedAfter_ + 1 + int(i)) == preparedPath_[i];
    if (!same) discardPrepared();
}

void Player::TrackEndSync(HSYNC, DWORD channel, DWORD, DWORD user) {
    // Only posts: the work runs on the player's thread, serialised with the UI.
    // The lock keeps the player alive while the call is queued (postEvent does not block).
    const std::lock_guard lock(registryMutex);
    const auto found = registry.find(user);
    if (found == registry.end()) return;
    Player* player = found->second;
    auto* end = new TrackEndEvent(channel);
    handOver(player);
    QCoreApplication::postEvent(player, end);
}

bool Player::event(QEvent* e) {
    takeOver(this);
    if (e->type() != TrackEndEvent::kind()) return QObject::event(e);
    onTrackEnd(static_cast<TrackEndEvent*>(e)->channel);
    return true;
}

void Player::onTrackEnd(DWORD channel) {
    // An end that arrives after the user started another entry, or stopped, is stale.
    if (channel != 0 && channel == StreamHandle && channel == liveChannel_) {
        reporting([this] {
            checkPrepared();
            if (prepared_.handle) { // playing already, from the frame after the last
                const HSTREAM ended = StreamHandle;
                const EntryOpener::Result next = std::exchange(prepared_, {});
                preparedFor_ = 0;
                if (BASS_ChannelIsActive(next.handle) != BASS_ACTIVE_PLAYING)
                    BASS_ChannelPlay(next.handle, 0); // the link came too late
                noteLeaving();
                makeCurrent(next);
                preparer_.release(ended);
                return;
            }
            if (playlist_.CurrentIndex < playlist_.LastIndex)
                PlayItem(playlist_.CurrentIndex + 1);
            else
                TarvenaDetener();
        });
    }
    emit trackEndHandled();
}

} // namespace tarvena
