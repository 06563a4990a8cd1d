#!/usr/bin/python3
"""A GlobalShortcuts portal backend for tests.

It stands in for the desktop's own backend (KDE's, GNOME's, Hyprland's): the
real xdg-desktop-portal frontend finds it through the .portal file beside this
script and forwards the program's calls to it. It records every call in a log
(one JSON object a line) and answers BindShortcuts as the test asks:

  ok        every shortcut bound with its preferred trigger
  rebind    every shortcut bound, the user having chosen other triggers
  partial   the first shortcut left out of the result
  cancel    response 1 (the user cancelled the dialog)
  refuse    response 2 (the desktop refused)
  never     no answer at all, as a confirmation dialog left open

The test asks for presses through org.tarvena.test.ShortcutsBackend.Activate(id).

usage: shortcuts_backend.py MODE LOG
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.tarvenatest"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
IMPL = "org.freedesktop.impl.portal.GlobalShortcuts"
IMPL_SESSION = "org.freedesktop.impl.portal.Session"
TEST = "org.tarvena.test.ShortcutsBackend"

mode, log_path = sys.argv[1], sys.argv[2]
log = open(log_path, "a", buffering=1)


def record(**what):
    log.write(json.dumps(what) + "\n")


def plain(shortcuts):
    return [[str(sid), {str(k): str(v) for k, v in props.items()}] for sid, props in shortcuts]


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(IMPL_SESSION, in_signature="", out_signature="")
    def Close(self):
        record(call="Close", session=self.path)
        self.remove_from_connection()

    @dbus.service.signal(IMPL_SESSION, signature="")
    def Closed(self):
        pass


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PORTAL_PATH)
        self.bus = bus
        self.session = None
        self.sessions = []
        self.pending = []  # replies held back in mode "never"

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        if interface == IMPL and prop == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property",
                                            name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(1)} if interface == IMPL else {}

    @dbus.service.method(IMPL, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        record(call="CreateSession", session=str(session_handle), app_id=str(app_id))
        self.sessions.append(Session(self.bus, session_handle))
        self.session = str(session_handle)
        return dbus.UInt32(0), dbus.Dictionary({"shortcuts": dbus.Array([], signature="(sa{sv})")},
                                               signature="sv")

    @dbus.service.method(IMPL, in_signature="ooa(sa{sv})sa{sv}", out_signature="ua{sv}",
                         async_callbacks=("reply", "error"))
    def BindShortcuts(self, handle, session_handle, shortcuts, parent_window, options,
                      reply, error):
        record(call="BindShortcuts", session=str(session_handle), shortcuts=plain(shortcuts))
        if mode == "never":
            self.pending.append(reply)
            return
        if mode in ("cancel", "refuse"):
            reply(dbus.UInt32(1 if mode == "cancel" else 2), dbus.Dictionary({}, signature="sv"))
            return
        bound = []
        for i, (sid, props) in enumerate(shortcuts):
            if mode == "partial" and i == 0:
                continue
            trigger = str(props.get("preferred_trigger", ""))
            if mode == "rebind":
                trigger = "LOGO+F%d" % (i + 1)
            bound.append(dbus.Struct((sid, dbus.Dictionary({
                "description": props.get("description", ""),
                "trigger_description": dbus.String(trigger),
            }, signature="sv"))))
        reply(dbus.UInt32(0), dbus.Dictionary(
            {"shortcuts": dbus.Array(bound, signature="(sa{sv})")}, signature="sv"))

    @dbus.service.method(IMPL, in_signature="oo", out_signature="ua{sv}")
    def ListShortcuts(self, handle, session_handle):
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Activated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(IMPL, signature="osta{sv}")
    def Deactivated(self, session_handle, shortcut_id, timestamp, options):
        pass

    @dbus.service.method(TEST, in_signature="s", out_signature="")
    def Activate(self, shortcut_id):
        if self.session is None:
            raise dbus.exceptions.DBusException("no session yet")
        now = dbus.UInt64(GLib.get_monotonic_time() // 1000)
        options = dbus.Dictionary({}, signature="sv")
        self.Activated(dbus.ObjectPath(self.session), shortcut_id, now, options)
        self.Deactivated(dbus.ObjectPath(self.session), shortcut_id, now, options)


DBusGMainLoop(set_as_default=True)
session_bus = dbus.SessionBus()
backend = Backend(session_bus)
name = dbus.service.BusName(BUS_NAME, session_bus)
record(call="ready")
GLib.MainLoop().run()
