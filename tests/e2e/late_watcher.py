#!/usr/bin/python3
# A stand-in for a panel's StatusNotifierWatcher that comes late: it connects
# to the session bus at once, says "ready" on standard output, and takes
# org.kde.StatusNotifierWatcher only when a line comes on standard input, so
# that a test decides to the moment when the watcher appears. It takes every
# item that registers and says a host is there. Runs until it is stopped.
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"


class Watcher(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.items = []

    # An item that registers by its object's path is listed, as real watchers
    # list it, by its connection's unique name with the path.
    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        self.items.append(sender + service if service.startswith("/") else service)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "IsStatusNotifierHostRegistered":
            return True
        if name == "RegisteredStatusNotifierItems":
            return dbus.Array(self.items, signature="s")
        raise dbus.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
watcher = Watcher(bus)
names = []


def take(source, condition):
    sys.stdin.readline()
    names.append(dbus.service.BusName(WATCHER, bus))
    return False


GLib.io_add_watch(sys.stdin, GLib.IO_IN, take)
print("ready", flush=True)
GLib.MainLoop().run()
