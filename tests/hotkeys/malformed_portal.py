#!/usr/bin/python3
"""A desktop portal frontend that answers GlobalShortcuts in the wrong shape.

It owns org.freedesktop.portal.Desktop on the session bus it is started on,
opens sessions as the real portal does, and answers BindShortcuts as MODE says:

  a(si)     "shortcuts" as an array of (string, int32)
  as        "shortcuts" as an array of strings
  i         "shortcuts" as one int32
  huge      the right type, the first trigger_description 1 MB long
  response  the Response signal itself with one string argument

usage: malformed_portal.py MODE
"""
import sys

import dbus
import dbus.lowlevel
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL_PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"

mode = sys.argv[1]


def request_path(sender, token):
    return "%s/request/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"), token)


def respond(path, signature, *args):
    def send():
        message = dbus.lowlevel.SignalMessage(path, REQUEST, "Response")
        message.append(*args, signature=signature)
        bus.send_message(message)
        return False
    GLib.idle_add(send)


class Portal(dbus.service.Object):
    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return dbus.UInt32(1)

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o",
                         sender_keyword="sender")
    def CreateSession(self, options, sender):
        path = request_path(sender, options["handle_token"])
        session = "%s/session/%s/%s" % (PORTAL_PATH, sender[1:].replace(".", "_"),
                                         options["session_handle_token"])
        respond(path, "ua{sv}", dbus.UInt32(0),
                dbus.Dictionary({"session_handle": dbus.ObjectPath(session)}, signature="sv"))
        return dbus.ObjectPath(path)

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o",
                         sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent, options, sender):
        path = request_path(sender, options["handle_token"])
        if mode == "response":
            respond(path, "s", "not a response")
            return dbus.ObjectPath(path)
        if mode == "a(si)":
            value = dbus.Array([dbus.Struct((sid, dbus.Int32(7))) for sid, _ in shortcuts],
                               signature="(si)")
        elif mode == "as":
            value = dbus.Array([sid for sid, _ in shortcuts], signature="s")
        elif mode == "i":
            value = dbus.Int32(14)
        else:
            value = dbus.Array([dbus.Struct((sid, dbus.Dictionary(
                {"trigger_description": dbus.String("CTRL+" * (1 << 18) if i == 0 else
                                                    props["preferred_trigger"])},
                signature="sv"))) for i, (sid, props) in enumerate(shortcuts)],
                signature="(sa{sv})")
        respond(path, "ua{sv}", dbus.UInt32(0),
                dbus.Dictionary({"shortcuts": value}, signature="sv"))
        return dbus.ObjectPath(path)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, PORTAL_PATH)
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
