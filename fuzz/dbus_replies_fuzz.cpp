// The readers of what the desktop portal sends (portal_reply.h) and the path
// of MPRIS's OpenUri argument, on messages of any shape: the input builds
// arguments of D-Bus types (nested variants, maps, arrays of structures of the
// portal's shape and of others), which are marshalled to the wire and read
// back by Qt D-Bus as a call from the bus is, then handed to the readers. No
// fault, and what they accept is within bounds.
//
// Needs dbus-daemon: a private bus is started for the run (a call to an object
// of one's own goes through the wire format only on a connected bus).
#include "entry_input.h"
#include "fuzz_check.h"
#include "portal_reply.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

struct Pair { // (si): the shape a broken portal answered with
    QString id;
    int value = 0;
};
struct Shortcut { // (sa{sv}): the portal's own
    QString id;
    QVariantMap properties;
};

QDBusArgument& operator<<(QDBusArgument& out, const Pair& p) {
    out.beginStructure();
    out << p.id << p.value;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Pair& p) {
    in.beginStructure();
    in >> p.id >> p.value;
    in.endStructure();
    return in;
}
QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}

} // namespace

Q_DECLARE_METATYPE(Pair)
Q_DECLARE_METATYPE(Shortcut)

namespace {

// Takes what the input offers, byte by byte; zeros once it runs out.
class Input {
public:
    Input(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
    unsigned pick(unsigned n) { return byte() % n; }
    QString text() {
        const unsigned length = byte() % 24;
        QString s;
        for (unsigned i = 0; i < length; ++i)
            s += QChar(char16_t(byte() | (pick(4) == 0 ? byte() << 8 : 0)));
        return s;
    }
    QString key() {
        static const char* const known[] = {"shortcuts", "session_handle", "trigger_description",
                                            "description"};
        const unsigned k = pick(6);
        return k < 4 ? QString::fromLatin1(known[k]) : text();
    }

private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

QVariant value(Input& in, int depth);

QVariantMap map(Input& in, int depth) {
    QVariantMap m;
    for (unsigned n = in.pick(4); n > 0; --n)
        m.insert(in.key(), value(in, depth - 1));
    return m;
}

QVariant value(Input& in, int depth) {
    const unsigned kind = in.pick(depth > 0 ? 12 : 7);
    switch (kind) {
    case 0:
        return uint(in.byte());
    case 1:
        return int(in.byte()) - 128;
    case 2:
        return in.text();
    case 3:
        return QVariant::fromValue(QDBusObjectPath(in.pick(2) ? "/org/freedesktop/portal/a" : "/"));
    case 4:
        return qlonglong(in.byte()) << 40;
    case 5:
        return bool(in.pick(2));
    case 6:
        return QStringList{in.text(), in.text()};
    case 7:
        return map(in, depth);
    case 8:
        return QVariant::fromValue(QDBusVariant(value(in, depth - 1)));
    case 9: {
        QList<Pair> list;
        for (unsigned n = in.pick(3); n > 0; --n)
            list.append({in.text(), int(in.byte())});
        return QVariant::fromValue(list);
    }
    default: {
        QList<Shortcut> list;
        for (unsigned n = in.pick(3); n > 0; --n)
            list.append({in.text(), map(in, depth)});
        return QVariant::fromValue(list);
    }
    }
}

void checkReaders(const QDBusMessage& message) {
    if (const auto response = tarvena::readPortalResponse(message)) {
        if (const auto bound = tarvena::readBoundShortcuts(response->results))
            for (const tarvena::BoundShortcut& s : *bound)
                FUZZ_CHECK(s.id.size() <= tarvena::kLongestPortalText &&
                           s.trigger.size() <= tarvena::kLongestPortalText);
        (void)tarvena::readSessionHandle(response->results);
    }
    (void)tarvena::readPortalActivation(message);
    // OpenUri: its one argument, whatever was sent.
    const auto entry = tarvena::entryFromUri(message.arguments().value(0).toString());
    if (entry)
        FUZZ_CHECK(tarvena::isStorableEntry(*entry) &&
                   (tarvena::isStreamAddress(*entry) || QDir::isAbsolutePath(*entry)));
}

class Receiver : public QObject {
    Q_OBJECT
public slots:
    Q_SCRIPTABLE void Take(const QDBusMessage& message) {
        ++received;
        checkReaders(message);
    }

public:
    int received = 0;
};

pid_t busPid = 0;
QDBusConnection* connection = nullptr;
Receiver* receiver = nullptr;

void stopBus() {
    if (busPid > 0) ::kill(busPid, SIGTERM);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication app(*argc, *argv);
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    char address[512] = {};
    long pid = 0;
    if (!daemon || !std::fgets(address, sizeof address, daemon) ||
        std::fscanf(daemon, "%ld", &pid) != 1) {
        std::fprintf(stderr, "dbus_replies fuzz: no dbus-daemon\n");
        std::exit(1);
    }
    ::pclose(daemon);
    busPid = pid_t(pid);
    std::atexit(stopBus);
    qDBusRegisterMetaType<Pair>();
    qDBusRegisterMetaType<QList<Pair>>();
    qDBusRegisterMetaType<Shortcut>();
    qDBusRegisterMetaType<QList<Shortcut>>();
    connection = new QDBusConnection(
        QDBusConnection::connectToBus(QString::fromLatin1(address).trimmed(), "fuzz"));
    receiver = new Receiver;
    FUZZ_CHECK(connection->isConnected() &&
               connection->registerObject("/fuzz", "org.tarvena.Fuzz", receiver,
                                          QDBusConnection::ExportAllSlots));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    Input in(data, size);
    QDBusMessage call = QDBusMessage::createMethodCall(connection->baseService(), "/fuzz",
                                                       "org.tarvena.Fuzz", "Take");
    for (unsigned n = 1 + in.pick(4); n > 0; --n)
        call << value(in, 3);
    connection->call(call);
    // A bus that went away would leave every later input unread.
    FUZZ_CHECK(connection->isConnected());
    return 0;
}

#include "dbus_replies_fuzz.moc"
