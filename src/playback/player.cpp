// Opening entries by kind, skipping those that fail, advancing at a track's end.
#include "player.h"

#include "channel_time.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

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

bool Player::OpenAndPlay(int index, int kind, bool isStream, const QString& entry) {
    opener_.cancel(); // a later command supersedes an open under way
    BASS_MusicFree(StreamHandle);
    BASS_StreamFree(StreamHandle);
    liveChannel_ = 0;
    if (Paused) BASS_Start();

    if (kind == 0 && !isStream) return false;
    opener_.open({index, entry, kind, isStream});
    if (!openingShown_.isActive() && !openingOnLabel_) openingShown_.start();
    return true;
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
    ActualizarGUI();

    // The end sync is bound before the channel starts, so even a track shorter
    // than the output buffer cannot end unseen.
    BASS_ChannelSetSync(StreamHandle, BASS_SYNC_END, 0, &Player::TrackEndSync, syncUser_);
    BASS_ChannelPlay(StreamHandle, 0);

    playlist_.CurrentIndex = opened.index;
    view_.selectAndRepaintPlaylist(opened.index);
    playlist_.rebuildCounter();
    view_.repaintJumpList();
    // The command that asked refreshed the status before this open was done.
    ActualizarGUI();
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
            if (playlist_.CurrentIndex < playlist_.LastIndex)
                PlayItem(playlist_.CurrentIndex + 1);
            else
                TarvenaDetener();
        });
    }
    emit trackEndHandled();
}

} // namespace tarvena
