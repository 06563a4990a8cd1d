#include "mpris_adaptors.h"

#include <algorithm>
#include <cmath>

namespace tarvena {

QStringList MprisRootAdaptor::supportedUriSchemes() const {
    return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
            QStringLiteral("ftp"),  QStringLiteral("mms"),  QStringLiteral("mmsh"),
            QStringLiteral("mmst")};
}

QStringList MprisRootAdaptor::supportedMimeTypes() const {
    static const char* const types[] = {
        "audio/mpeg",   "audio/x-mp3",     "audio/ogg",        "audio/x-vorbis+ogg",
        "audio/vorbis", "audio/x-wav",     "audio/wav",        "audio/x-ms-wma",
        "audio/flac",   "audio/x-flac",    "audio/x-opus+ogg", "audio/opus",
        "audio/mp4",    "audio/x-m4a",     "audio/x-m4b",      "audio/aac",
        "audio/x-aac",  "audio/aiff",      "audio/x-aiff",     "audio/x-wavpack",
        "audio/x-ape",  "audio/x-musepack"};
    QStringList list;
    for (const char* type : types)
        list.append(QLatin1String(type));
    return list;
}

// Both change the window and may end the program: they run after the reply.
void MprisRootAdaptor::Raise() {
    QMetaObject::invokeMethod(
        service_, [s = service_] { s->host().raiseWindow(); }, Qt::QueuedConnection);
}

void MprisRootAdaptor::Quit() {
    QMetaObject::invokeMethod(
        service_, [s = service_] { s->host().quit(); }, Qt::QueuedConnection);
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
    connect(service, &MprisService::Seeked, this, &MprisPlayerAdaptor::Seeked);
}

void MprisPlayerAdaptor::setVolume(double volume) {
    if (!std::isfinite(volume)) return;
    const int percent = static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100));
    service_->command([percent](PlayerCommands& c) { c.setVolume(percent); });
}

void MprisPlayerAdaptor::Next() {
    service_->command([](PlayerCommands& c) { c.nextEntry(); });
}

void MprisPlayerAdaptor::Previous() {
    service_->command([](PlayerCommands& c) { c.previousEntry(); });
}

void MprisPlayerAdaptor::Pause() {
    service_->command([](PlayerCommands& c) { c.pause(); });
}

void MprisPlayerAdaptor::PlayPause() {
    service_->command([](PlayerCommands& c) { c.playPause(); });
}

void MprisPlayerAdaptor::Stop() {
    service_->command([](PlayerCommands& c) { c.stop(); });
}

void MprisPlayerAdaptor::Play() {
    service_->command([](PlayerCommands& c) { c.play(); });
}

void MprisPlayerAdaptor::Seek(qlonglong offset) {
    service_->command([offset](PlayerCommands& c) { c.seekFadedBy(offset); });
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    service_->setPositionOf(trackId.path(), position);
}

void MprisPlayerAdaptor::OpenUri(const QString& uri, const QDBusMessage& call) {
    service_->openUris({uri}, call);
}

void HandoverAdaptor::Open(const QStringList& uris, const QDBusMessage& call) {
    service_->openUris(uris, call);
}

} // namespace tarvena
