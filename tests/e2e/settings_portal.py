#!/usr/bin/python3
# A stand-in for the desktop's settings portal on the session bus: it owns
# org.freedesktop.portal.Desktop and answers ReadOne and Read for the colour
# scheme with the number it was given (1 prefers dark, 2 prefers light), and
# "not found" for any other setting. Runs until it is stopped.
#
#   settings_portal.py SCHEME
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SETTINGS = "org.freedesktop.portal.Settings"


class Portal(dbus.service.Object):
    def __init__(self, bus, scheme):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.scheme = dbus.UInt32(scheme)

    def value(self, namespace, key):
        if namespace == "org.freedesktop.appearance" and key == "color-scheme":
            return self.scheme
        raise dbus.DBusException("no such setting", name="org.freedesktop.portal.Error.NotFound")

    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def ReadOne(self, namespace, key):
        return self.value(namespace, key)

    # The older form gives the value in a variant inside another.
    @dbus.service.method(SETTINGS, in_signature="ss", out_signature="v")
    def Read(self, namespace, key):
        return dbus.types.Variant(self.value(namespace, key), variant_level=1)


dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
portal = Portal(bus, int(sys.argv[1]))
name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
GLib.MainLoop().run()
