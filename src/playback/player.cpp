// Opening entries by kind, skipping those that fail, advancing at a track's end.
#include "player.h"

#include "channel_time.h"

#include <QCoreApplication>
#include <QEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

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

// Qt's event queue hands a posted event over under a lock of its own, which
// ThreadSanitizer does not see in a Qt that was not built with it: tell it.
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
    : QObject(parent), playlist_(playlist), view_(view) {
    const std::lock_guard lock(registryMutex);
    syncUser_ = nextSyncUser++;
    registry.emplace(syncUser_, this);
}

Player::~Player() {
    const std::lock_guard lock(registryMutex);
    registry.erase(syncUser_);
}

void Player::PlayItem(int index) {
    for (;;) {
        const QString entry =
            playlist_.at(index); // refuses a bad position before anything is released
        if (OpenAndPlay(IsAudioFileName(entry), IsStreamUrl(entry), entry)) break;
        if (index >= playlist_.LastIndex) return; // never wraps to the first entry
        ++index;
    }
    playlist_.CurrentIndex = index;
    view_.selectAndRepaintPlaylist(index);
    playlist_.rebuildCounter();
    view_.repaintJumpList();
    emit changed();
}

bool Player::OpenAndPlay(int kind, bool isStream, const QString& entry) {
    BASS_MusicFree(StreamHandle);
    BASS_StreamFree(StreamHandle);
    liveChannel_ = 0;
    if (Paused) BASS_Start();

    if (kind == 0 && !isStream) return false;
    const auto* utf16 = reinterpret_cast<const char16_t*>(entry.utf16());
    if (kind == 2)
        StreamHandle = BASS_WMA_StreamCreateFile(0, utf16, 0, 0, isStream ? 0 : BASS_UNICODE);
    else if (isStream)
        StreamHandle = BASS_StreamCreateURL(entry.toUtf8().constData(), 0, 0, nullptr, nullptr);
    else
        StreamHandle = BASS_StreamCreateFile(0, utf16, 0, 0, BASS_UNICODE);
    if (StreamHandle == 0) return false;
    liveChannel_ = StreamHandle;

    entry_ = entry;
    streamTitle_ = isStream ? channelTag(StreamHandle, BASS_TAG_STREAM_TITLE) : QString();
    view_.setTrayHint(trayHintFor(entry, streamTitle_));
    const DWORD dataBytes = BASS_StreamGetFilePosition(StreamHandle, BASS_FILEPOS_END);
    std::int64_t size = GetFileSize(entry);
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
    return true;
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
        try {
            if (playlist_.CurrentIndex < playlist_.LastIndex)
                PlayItem(playlist_.CurrentIndex + 1);
            else
                TarvenaDetener();
        } catch (const TarvenaError& e) {
            view_.reportError(e.text());
        } catch (const std::exception& e) { // never let it reach the event loop
            view_.reportError(QString::fromLocal8Bit(e.what()));
        }
    }
    emit trackEndHandled();
}

} // namespace tarvena
