#!/usr/bin/env python3
"""Writes the app bundle's Info.plist and its start-at-login LaunchAgent.

usage: plists.py APP BUNDLE_ID VERSION OLDEST_MACOS

The LaunchAgent goes into the bundle's Resources, named BUNDLE_ID.plist, for
the app installed as /Applications/tonvira-menu.app.
"""
import pathlib
import plistlib
import sys

NAME = "tonvira-menu"
INSTALLED = f"/Applications/{NAME}.app/Contents/MacOS/{NAME}"
# In Contents/Resources, written by macos/icns.py.
ICON = f"{NAME}.icns"


def info(bundle_id, version, oldest):
    return {
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleIdentifier": bundle_id,
        "CFBundleName": NAME,
        "CFBundleExecutable": NAME,
        "CFBundleShortVersionString": version,
        "CFBundleVersion": version,
        "CFBundlePackageType": "APPL",
        "CFBundleDevelopmentRegion": "en",
        "CFBundleIconFile": ICON,
        "LSMinimumSystemVersion": oldest,
        # Sharp on Retina screens: without it the app may be drawn at one
        # pixel a point and scaled up.
        "NSHighResolutionCapable": True,
        # A menu-bar app: no Dock icon and no app menu.
        "LSUIElement": True,
        # Its notices start as alerts, which stay until they are dealt with
        # and show "Turn off" at once: someone viewing the screen must not
        # slide away unseen as a banner does. The person may change it in
        # System Settings.
        "NSUserNotificationAlertStyle": "alert",
    }


def launch_agent(bundle_id):
    return {
        "Label": bundle_id,
        "ProgramArguments": [INSTALLED],
        "RunAtLoad": True,
        # Only in the session of the person at the screen.
        "LimitLoadToSessionType": "Aqua",
        # Started again after a crash, never after Quit, which exits with 0.
        "KeepAlive": {"SuccessfulExit": False},
        # Something the person uses: launchd does not throttle it as it does
        # background jobs.
        "ProcessType": "Interactive",
        # Login Items in System Settings (macOS 13 and later) show the app's
        # name and icon for it rather than an unknown item.
        "AssociatedBundleIdentifiers": [bundle_id],
    }


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    app, bundle_id, version, oldest = pathlib.Path(sys.argv[1]), *sys.argv[2:]
    contents = app / "Contents"
    (contents / "Resources").mkdir(parents=True, exist_ok=True)
    with open(contents / "Info.plist", "wb") as out:
        plistlib.dump(info(bundle_id, version, oldest), out)
    with open(contents / "Resources" / f"{bundle_id}.plist", "wb") as out:
        plistlib.dump(launch_agent(bundle_id), out)


if __name__ == "__main__":
    main()
