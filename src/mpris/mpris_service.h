// The MPRIS2 service on the session bus: org.mpris.MediaPlayer2 and its Player
// interface at /org/mpris/MediaPlayer2, acting through the player's commands.
#pragma once

#include "commands.h"
#include "player.h"
#include "playlist.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>

#include <functional>

namespace tarvena {

inline constexpr const char* kMprisServiceName = "org.mpris.MediaPlayer2.tarvena";
inline constexpr const char* kMprisObjectPath = "/org/mpris/MediaPlayer2";
inline constexpr const char* kMprisPlayerInterface = "org.mpris.MediaPlayer2.Player";
inline constexpr const char* kHandoverInterface = "org.tarvena.Handover";

// What the service needs of the application.
class MprisHost {
public:
    virtual ~MprisHost() = default;
    virtual void raiseWindow() = 0; // shows the window on top
    virtual void quit() = 0;        // the tray menu's Close
    // Runs a command as the window runs its own, then refreshes the status;
    // an error it raises is shown as the error report (without holding up
    // the caller's reply).
    virtual void run(const std::function<void()>& command) = 0;
};

// Metadata of entry `index` of `playlist` as MPRIS gives it; the tags and
// the length come from `channel` when it is open (0: none).
QVariantMap trackMetadata(const Playlist& playlist, int index, HSTREAM channel);
// "/org/tarvena/track/<index>": stable for a playlist position.
QString trackObjectPath(int index);

class MprisService : public QObject {
    Q_OBJECT
public:
    MprisService(Player& player, Playlist& playlist, MprisHost& host, QObject* parent = nullptr);

    // Registers the object and takes kMprisServiceName, or
    // "<name>.instance<pid>" when it is taken. False when there is no bus.
    bool start(QDBusConnection bus);
    QString serviceName() const { return serviceName_; }

    // Read by the adaptors.
    QString playbackStatus() const;
    QVariantMap metadata() const;
    double volume() const;
    qint64 position() const { return commands_.positionUs(); }
    bool canGoNext() const { return commands_.canGoNext(); }
    bool canGoPrevious() const { return commands_.canGoPrevious(); }
    bool canPlay() const { return playlist_.count() > 0; }
    bool canPause() const { return commands_.state() != PlaybackState::Stopped; }
    bool canSeek() const { return commands_.canSeek(); }

    // Called by the adaptors: each runs through the host.
    void command(const std::function<void(PlayerCommands&)>& what);
    void setPositionOf(const QString& trackId, qint64 positionUs);
    // Appends the entries the URIs name and plays the first. When one of them
    // is not a URI this player opens, nothing is done and `call` is answered
    // with InvalidArgs. A burst of calls is taken in one go from the event
    // loop: all appended in order, the first of the last call played (as each
    // supersedes the open before it), and one announcement.
    void openUris(const QStringList& uris, const QDBusMessage& call);
    void setRate(double rate);
    // Answers `call` with this error instead of the reply its slot returns.
    void answerError(const QDBusMessage& call, QDBusError::ErrorType type, const QString& why);
    MprisHost& host() { return host_; }

signals:
    void Seeked(qint64 position); // relayed by the player adaptor

private:
    // The properties that PropertiesChanged reports, as last announced.
    QVariantMap announcedProperties() const;
    void announceChanges();
    void openPending();

    Player& player_;
    Playlist& playlist_;
    MprisHost& host_;
    PlayerCommands commands_;
    QDBusConnection bus_{QString()};
    QString serviceName_;
    QVariantMap announced_;
    QTimer announceTimer_;
    static constexpr int kOpeningPollMs = 20;
    mutable QVariantMap lastOpen_; // the metadata of the channel last seen open
    QStringList pendingOpens_;     // OpenUri entries not yet appended
    qsizetype pendingPlayed_ = 0;  // which of them plays: the first of the last call
};

} // namespace tarvena
