#include "mpris_service.h"

#include "channel_time.h"
#include "entry_input.h"
#include "mpris_adaptors.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <unistd.h>
#include <utility>

namespace tarvena {

QString trackObjectPath(int index) {
    return QStringLiteral("/org/tarvena/track/%1").arg(index);
}

QVariantMap trackMetadata(const Playlist& playlist, int index, HSTREAM channel) {
    QVariantMap m;
    if (index < 0 || index >= playlist.count()) {
        m.insert(QStringLiteral("mpris:trackid"),
                 QVariant::fromValue(
                     QDBusObjectPath(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"))));
        return m;
    }
    const QString& entry = playlist.at(index);
    const bool stream = IsStreamUrl(entry);
    m.insert(QStringLiteral("mpris:trackid"),
             QVariant::fromValue(QDBusObjectPath(trackObjectPath(index))));
    m.insert(QStringLiteral("xesam:url"),
             stream ? entry : QString::fromUtf8(QUrl::fromLocalFile(entry).toEncoded()));
    // Tags when the file has them, a stream's title as it changes, else the name.
    QString title = channelTag(channel, stream ? BASS_TAG_STREAM_TITLE : BASS_TAG_TITLE);
    if (title.isEmpty()) title = stream ? entry : QFileInfo(entry).fileName();
    m.insert(QStringLiteral("xesam:title"), title);
    if (const QString artist = channelTag(channel, BASS_TAG_ARTIST); !artist.isEmpty())
        m.insert(QStringLiteral("xesam:artist"), QStringList{artist});
    if (const QString album = channelTag(channel, BASS_TAG_ALBUM); !album.isEmpty())
        m.insert(QStringLiteral("xesam:album"), album);
    if (const auto seconds = channelSeconds(channel, BASS_ChannelGetLength(channel));
        seconds && *seconds > 0)
        m.insert(QStringLiteral("mpris:length"), qlonglong(std::llround(*seconds * 1e6)));
    return m;
}

MprisService::MprisService(Player& player, Playlist& playlist, MprisHost& host, QObject* parent)
    : QObject(parent), player_(player), playlist_(playlist), host_(host),
      commands_(player, playlist) {
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
    new HandoverAdaptor(this);
    new PropertiesAdaptor(this);
}

bool MprisService::start(QDBusConnection bus) {
    if (!bus.isConnected()) return false;
    bus_ = bus;
    if (!bus_.registerObject(QString::fromLatin1(kMprisObjectPath), this)) return false;
    serviceName_ = QString::fromLatin1(kMprisServiceName);
    if (!bus_.registerService(serviceName_)) {
        serviceName_ += QStringLiteral(".instance%1").arg(::getpid());
        if (!bus_.registerService(serviceName_)) {
            serviceName_.clear();
            bus_.unregisterObject(QString::fromLatin1(kMprisObjectPath));
            return false;
        }
    }
    announced_ = announcedProperties();
    // A track change passes through a stop and several refreshes within one
    // turn of the event loop: what is announced is where they end up, once.
    announceTimer_.setSingleShot(true);
    announceTimer_.setInterval(0);
    connect(&announceTimer_, &QTimer::timeout, this, &MprisService::announceChanges);
    connect(&player_, &Player::changed, &announceTimer_, qOverload<>(&QTimer::start));
    connect(&player_, &Player::seeked, this, [this] {
        announceChanges();
        emit Seeked(std::max<qint64>(0, commands_.positionUs()));
    });
    return true;
}

QString MprisService::playbackStatus() const {
    switch (commands_.state()) {
    case PlaybackState::Playing:
        return QStringLiteral("Playing");
    case PlaybackState::Paused:
        return QStringLiteral("Paused");
    case PlaybackState::Stopped:
        break;
    }
    return QStringLiteral("Stopped");
}

QVariantMap MprisService::metadata() const {
    const HSTREAM channel = player_.StreamHandle;
    const QVariantMap now = trackMetadata(playlist_, playlist_.CurrentIndex, channel);
    // A stopped channel is released with its tags and length: the entry it
    // stopped on keeps showing what was read while it was open.
    if (BASS_ChannelGetPosition(channel) != BASS_NO_POSITION)
        lastOpen_ = now;
    else if (lastOpen_.value(QStringLiteral("mpris:trackid")) ==
                 now.value(QStringLiteral("mpris:trackid")) &&
             lastOpen_.value(QStringLiteral("xesam:url")) == now.value(QStringLiteral("xesam:url")))
        return lastOpen_;
    return now;
}

double MprisService::volume() const {
    const int v = BASS_GetVolume();
    return v < 0 ? 0.0 : std::min(v, 100) / 100.0;
}

void MprisService::command(const std::function<void(PlayerCommands&)>& what) {
    host_.run([&] { what(commands_); });
}

void MprisService::setRate(double rate) {
    // MPRIS: a rate of 0 acts as Pause. There is no other rate.
    if (rate == 0.0) command([](PlayerCommands& c) { c.pause(); });
}

void MprisService::setPositionOf(const QString& trackId, qint64 positionUs) {
    // A request meant for another track than the current one is stale.
    if (trackId != trackObjectPath(playlist_.CurrentIndex)) return;
    command([positionUs](PlayerCommands& c) { c.seekFadedTo(positionUs); });
}

void MprisService::openUris(const QStringList& uris, const QDBusMessage& call) {
    QStringList entries;
    for (const QString& uri : uris) {
        const auto entry = entryFromUri(uri);
        if (!entry) {
            answerError(call, QDBusError::InvalidArgs,
                        QStringLiteral("Only stream addresses and file: URLs of absolute paths "
                                       "without line breaks or NULs are opened"));
            return;
        }
        entries.append(*entry);
    }
    if (entries.isEmpty()) return;
    if (pendingOpens_.isEmpty())
        QMetaObject::invokeMethod(this, &MprisService::openPending, Qt::QueuedConnection);
    pendingPlayed_ = pendingOpens_.size();
    pendingOpens_.append(entries);
}

void MprisService::answerError(const QDBusMessage& call, QDBusError::ErrorType type,
                               const QString& why) {
    call.setDelayedReply(true); // this answer instead of the empty one
    bus_.send(call.createErrorReply(type, why));
}

void MprisService::openPending() {
    const QStringList entries = std::exchange(pendingOpens_, {});
    command([&](PlayerCommands& c) { c.openEntries(entries, pendingPlayed_); });
}

QVariantMap MprisService::announcedProperties() const {
    return {
        {QStringLiteral("PlaybackStatus"), playbackStatus()},
        {QStringLiteral("Metadata"), metadata()},
        {QStringLiteral("Volume"), volume()},
        {QStringLiteral("CanGoNext"), canGoNext()},
        {QStringLiteral("CanGoPrevious"), canGoPrevious()},
        {QStringLiteral("CanPlay"), canPlay()},
        {QStringLiteral("CanPause"), canPause()},
        {QStringLiteral("CanSeek"), canSeek()},
    };
}

void MprisService::announceChanges() {
    if (serviceName_.isEmpty()) return;
    // While an entry opens nothing plays; what changes is announced once the
    // open has played or been given up, so a track change is one signal with
    // the new track, with no "Stopped" between.
    if (player_.opening()) {
        announceTimer_.start(kOpeningPollMs);
        return;
    }
    announceTimer_.setInterval(0);
    const QVariantMap now = announcedProperties();
    QVariantMap changed;
    for (auto it = now.cbegin(); it != now.cend(); ++it)
        if (announced_.value(it.key()) != it.value()) changed.insert(it.key(), it.value());
    announced_ = now;
    if (changed.isEmpty()) return;
    // A new track comes with its state, so a listener that reset its view for
    // the track has both at once.
    if (changed.contains(QStringLiteral("Metadata")))
        changed.insert(QStringLiteral("PlaybackStatus"),
                       now.value(QStringLiteral("PlaybackStatus")));
    QDBusMessage signal = QDBusMessage::createSignal(
        QString::fromLatin1(kMprisObjectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QString::fromLatin1(kMprisPlayerInterface) << changed << QStringList();
    bus_.send(signal);
}

} // namespace tarvena
