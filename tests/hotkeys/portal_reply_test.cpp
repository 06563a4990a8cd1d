// The portal backend against a portal frontend that answers in the wrong shape
// (tests/hotkeys/malformed_portal.py on a private session bus): every such
// answer is a refusal, never a crash or a read of garbage.
#include "portal_hotkeys.h"
#include "x_session.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>

#include <csignal>

namespace {

using tarvena::PortalHotkeyBackend;

// A session bus of the test's own and the stand-in frontend on it.
class MalformedPortal {
public:
    // Starts a private dbus-daemon and reads its address from the first line it prints. If nothing
    // is printed within 10 s, the connection stays unconnected and ready() is false. The portal
    // script gets that address through DBUS_SESSION_BUS_ADDRESS. Each mode's connection has its
    // own name, "portal-" plus the mode.
    explicit MalformedPortal(const QString& mode) {
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        portal_.setProcessEnvironment(env);
        portal_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        portal_.start("/usr/bin/python3", {TARVENA_MALFORMED_PORTAL, mode});
        connection_ = QDBusConnection::connectToBus(address_, "portal-" + mode);
        // Polls up to 500 × 20 ms = 10 s for the script to register the portal name on the bus.
        for (int i = 0; i < 500 && connection_.isConnected(); ++i) {
            if (connection_.interface()->isServiceRegistered("org.freedesktop.portal.Desktop"))
                return;
            hotkeytest::processEventsFor(20);
        }
        // Replacing the connection with an unnamed one makes ready() report false.
        connection_ = QDBusConnection(QString());
    }
    // Disconnects before killing the processes. The portal script is killed before the bus, with
    // up to 3 s of wait for each.
    ~MalformedPortal() {
        QDBusConnection::disconnectFromBus(connection_.name());
        for (QProcess* p : {&portal_, &bus_}) {
            p->kill();
            p->waitForFinished(3000);
        }
    }
    bool ready() const { return connection_.isConnected(); }
    const QDBusConnection& connection() const { return connection_; }

private:
    QProcess bus_, portal_;
    QString address_;
    QDBusConnection connection_{QString()};
};

TEST(PortalReplies, AnswersOfAnotherShapeAreRefusals) {
    hotkeytest::app();
    // Each mode makes the script answer BindShortcuts in another wrong shape. Each pair holds the
    // text that the single refusal must contain.
    const std::pair<const char*, const char*> cases[] = {
        {"a(si)", "answered BindShortcuts with a malformed list"},
        {"as", "answered BindShortcuts with a malformed list"},
        {"i", "answered BindShortcuts with a malformed list"},
        {"huge", "answered BindShortcuts with a malformed list"},
        {"response", "answered BindShortcuts with a malformed reply (s)"},
    };
    for (const auto& [mode, reason] : cases) {
        MalformedPortal portal(mode);
        ASSERT_TRUE(portal.ready()) << mode;
        PortalHotkeyBackend backend(portal.connection());
        QStringList refusals;
        QObject::connect(&backend, &tarvena::HotkeyBackend::refused,
                         [&](const QString& why) { refusals.append(why); });
        // Registration itself succeeds because the request is only sent. The refusal arrives later
        // through the refused signal, so the loop waits up to 10 s for it, and exactly one refusal
        // is expected.
        ASSERT_TRUE(tarvena::registerHotkeyTable(backend).ok()) << mode;
        for (int i = 0; i < 500 && refusals.isEmpty(); ++i)
            hotkeytest::processEventsFor(20);
        ASSERT_EQ(refusals.size(), 1) << mode;
        EXPECT_TRUE(refusals[0].contains(reason)) << mode << ": " << refusals[0].toStdString();
    }
}

} // namespace
