/*
 * Carries out the D-Bus methods and computed properties of the root, player, hand-over and
 * properties adaptors. Each adaptor is created as a child of one MprisService, which does the real
 * work. Player commands are wrapped in lambdas and handed to MprisService::command, which runs
 * them through the host. PropertiesAdaptor serves Get, GetAll and Set for its sibling adaptors by
 * walking their Qt meta-properties. Each fault is sent through answerError while the slot returns
 * a placeholder.
 */
#include "mpris_adaptors.h"

#include <QDBusArgument>
#include <QDBusMetaType>

#include <algorithm>
#include <cmath>

namespace tarvena {

QStringList MprisRootAdaptor::supportedUriSchemes() const {
    return {QStringLiteral("file"), QStringLiteral("http"), QStringLiteral("https"),
            QStringLiteral("ftp"),  QStringLiteral("mms"),  QStringLiteral("mmsh"),
            QStringLiteral("mmst")};
}

// The types are kept as plain C strings and built into a new QStringList on every read of
// SupportedMimeTypes.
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
    // Using service_ as the context object means the queued lambda is dropped if the service is
    // destroyed before the event loop reaches it.
    QMetaObject::invokeMethod(
        service_, [s = service_] { s->host().raiseWindow(); }, Qt::QueuedConnection);
}

void MprisRootAdaptor::Quit() {
    QMetaObject::invokeMethod(
        service_, [s = service_] { s->host().quit(); }, Qt::QueuedConnection);
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MprisService* service)
    : QDBusAbstractAdaptor(service), service_(service) {
    // The service's Seeked signal is relayed as this adaptor's own signal, so Qt D-Bus emits it on
    // the Player interface.
    connect(service, &MprisService::Seeked, this, &MprisPlayerAdaptor::Seeked);
}

void MprisPlayerAdaptor::setVolume(double volume) {
    // NaN and infinities leave the volume unchanged. Other values are clamped to 0..1 and rounded
    // to a percentage: 0.457 gives 46, 1.5 gives 100 and -0.2 gives 0.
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

// The offset is passed through unchanged as a relative shift in microseconds, so a negative value
// seeks backwards.
void MprisPlayerAdaptor::Seek(qlonglong offset) {
    service_->command([offset](PlayerCommands& c) { c.seekFadedBy(offset); });
}

// Only the object path's string is passed on; the service drops the request when it is not the
// current entry's track path.
void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath& trackId, qlonglong position) {
    service_->setPositionOf(trackId.path(), position);
}

// A single URI takes the same path as a hand-over, as a one-element list, so it is appended and
// played.
void MprisPlayerAdaptor::OpenUri(const QString& uri, const QDBusMessage& call) {
    service_->openUris({uri}, call);
}

void HandoverAdaptor::Open(const QStringList& uris, const QDBusMessage& call) {
    service_->openUris(uris, call);
}

namespace {

QString interfaceOf(const QDBusAbstractAdaptor* adaptor) {
    const QMetaObject* meta = adaptor->metaObject();
    return QString::fromLatin1(meta->classInfo(meta->indexOfClassInfo("D-Bus Interface")).value());
}

// The D-Bus signature of a value as it came off the wire (containers come as
// a QDBusArgument) or of a property's type.
QByteArray signatureOf(const QVariant& value) {
    // Containers such as a{sv} arrive unmarshalled, so their signature is read from the argument
    // itself. A plain value maps from its meta type, so a double gives "d".
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return qvariant_cast<QDBusArgument>(value).currentSignature().toLatin1();
    return QDBusMetaType::typeToSignature(value.metaType());
}

} // namespace

QList<QDBusAbstractAdaptor*> PropertiesAdaptor::adaptorsOf(const QString& interface,
                                                           const QDBusMessage& call) {
    QList<QDBusAbstractAdaptor*> found;
    // Only direct children are searched, and this adaptor is skipped, so the Properties interface
    // never reports properties of its own. An empty name matches every sibling.
    for (QDBusAbstractAdaptor* adaptor :
         parent()->findChildren<QDBusAbstractAdaptor*>(Qt::FindDirectChildrenOnly))
        if (adaptor != this && (interface.isEmpty() || interfaceOf(adaptor) == interface))
            found.append(adaptor);
    // The error is answered here; callers then return an empty value, which is not sent because
    // the reply is delayed.
    if (found.isEmpty())
        service_->answerError(
            call, QDBusError::UnknownInterface,
            QStringLiteral("Interface %1 was not found in object %2").arg(interface, call.path()));
    return found;
}

auto PropertiesAdaptor::find(const QString& interface, const QString& name,
                             const QDBusMessage& call) -> std::optional<Property> {
    const QList<QDBusAbstractAdaptor*> adaptors = adaptorsOf(interface, call);
    if (adaptors.isEmpty()) return std::nullopt;
    // Property indices below the base class's count belong to QObject, so asking for "objectName"
    // (index 0) counts as not found. Adaptors are searched in order, and the first match wins.
    const int own = QDBusAbstractAdaptor::staticMetaObject.propertyCount(); // objectName
    for (QDBusAbstractAdaptor* adaptor : adaptors) {
        const int index = adaptor->metaObject()->indexOfProperty(name.toUtf8().constData());
        if (index >= own) return Property{adaptor, adaptor->metaObject()->property(index)};
    }
    service_->answerError(call, QDBusError::UnknownProperty,
                          QStringLiteral("Property %1 of %2 was not found in object %3")
                              .arg(name, interface, call.path()));
    return std::nullopt;
}

QDBusVariant PropertiesAdaptor::Get(const QString& interface, const QString& name,
                                    const QDBusMessage& call) {
    const auto property = find(interface, name, call);
    // When find fails, the error has already been sent, and this empty variant is the reply that
    // goes unsent.
    return property ? QDBusVariant(property->meta.read(property->adaptor)) : QDBusVariant();
}

QVariantMap PropertiesAdaptor::GetAll(const QString& interface, const QDBusMessage& call) {
    QVariantMap all;
    for (QDBusAbstractAdaptor* adaptor : adaptorsOf(interface, call)) {
        const QMetaObject* meta = adaptor->metaObject();
        // Starting past the inherited properties keeps objectName out of the map.
        for (int i = QDBusAbstractAdaptor::staticMetaObject.propertyCount();
             i < meta->propertyCount(); ++i)
            all.insert(QString::fromLatin1(meta->property(i).name()),
                       meta->property(i).read(adaptor));
    }
    return all;
}

void PropertiesAdaptor::Set(const QString& interface, const QString& name,
                            const QDBusVariant& value, const QDBusMessage& call) {
    const auto property = find(interface, name, call);
    if (!property) return;
    if (!property->meta.isWritable()) {
        service_->answerError(call, QDBusError::PropertyReadOnly,
                              QStringLiteral("Property %1 is read-only").arg(name));
        return;
    }
    // Types must match exactly, with no conversion: Volume wants "d", so a client sending an int32
    // ("i") gets InvalidArgs.
    const QByteArray wanted = QDBusMetaType::typeToSignature(property->meta.metaType());
    const QByteArray given = signatureOf(value.variant());
    if (given != wanted) {
        service_->answerError(call, QDBusError::InvalidArgs,
                              QStringLiteral("Property %1 is of type '%2', not '%3'")
                                  .arg(name, QLatin1String(wanted), QLatin1String(given)));
        return;
    }
    // Setters such as setVolume silently ignore bad values, so write normally succeeds once the
    // type matches.
    if (!property->meta.write(property->adaptor, value.variant()))
        service_->answerError(call, QDBusError::InternalError,
                              QStringLiteral("Property %1 was not written").arg(name));
}

} // namespace tarvena
