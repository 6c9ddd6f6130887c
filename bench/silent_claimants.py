#!/usr/bin/python3
"""How long silent copies of the icon hold a new one back: COUNT connections
queue for the icon's name on a private session bus and never answer, then
tonvira-menu starts; prints the time until its item is on the bus. Each
silent claimant used to cost the bound of one answer (2 s); now all of them
together cost it once.

    dbus-run-session -- bench/silent_claimants.py [--count N] [BINARY]

BINARY defaults to build/release/tonvira-menu. Needs python3-dbus.
"""
import argparse
import os
import subprocess
import sys
import time

import dbus

parser = argparse.ArgumentParser()
parser.add_argument("--count", type=int, default=5)
parser.add_argument("binary", nargs="?",
                    default=os.path.join(os.path.dirname(__file__), "..", "build", "release",
                                         "tonvira-menu"))
arguments = parser.parse_args()
address = os.environ.get("DBUS_SESSION_BUS_ADDRESS")
if not address:
    sys.exit("run under dbus-run-session, so that the bus is a private one")

# Held open and never served: each queues for the name and stays silent.
silent = [dbus.bus.BusConnection(address) for _ in range(arguments.count)]
for each in silent:
    each.request_name("org.tonvira.Menu", 0)
bus = dbus.bus.BusConnection(address)
# A display is named but never opened: no tray comes, which changes nothing here.
environment = dict(os.environ, DISPLAY=":99", TONVIRA_MENU_SOCKET="/nonexistent/tonvira.sock")
started = time.monotonic()
icon = subprocess.Popen([arguments.binary], env=environment, stderr=subprocess.DEVNULL)
mark = "org.kde.StatusNotifierItem-%d-" % icon.pid
try:
    while not any(str(name).startswith(mark) for name in bus.list_names()):
        if time.monotonic() - started > 60 or icon.poll() is not None:
            sys.exit("the icon did not come on the bus")
        time.sleep(0.01)
    print("%d silent claimants: the icon was on the bus %.2f s after it started"
          % (arguments.count, time.monotonic() - started))
finally:
    icon.kill()
