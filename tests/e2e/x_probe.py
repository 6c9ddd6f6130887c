#!/usr/bin/python3
"""Asks the X display of DISPLAY what the end-to-end tests wait for.

    x_probe.py owned SELECTION   exits 0 when some client owns SELECTION (_XSETTINGS_S0, say)
    x_probe.py popups            prints how many top-level windows that bypass the window
                                 manager (menus, notices) are viewable

Exits 2 when the display cannot be opened. Talks to the display through the
machine's Xlib, which every X client here links already.
"""
import ctypes
import ctypes.util
import sys


class XWindowAttributes(ctypes.Structure):
    _fields_ = [
        ("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
        ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
        ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
        ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
        ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
        ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
        ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
        ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
        ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
        ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p),
    ]


IS_VIEWABLE = 2


def main():
    xlib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XGetSelectionOwner.restype = ctypes.c_ulong
    xlib.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xlib.XDefaultRootWindow.restype = ctypes.c_ulong
    xlib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    xlib.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.c_ulong),
                                ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                ctypes.POINTER(ctypes.c_uint)]
    xlib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                          ctypes.POINTER(XWindowAttributes)]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    display = xlib.XOpenDisplay(None)
    if not display:
        print("x_probe.py: cannot open the display", file=sys.stderr)
        return 2
    try:
        if sys.argv[1:2] == ["owned"] and len(sys.argv) == 3:
            atom = xlib.XInternAtom(display, sys.argv[2].encode(), 0)
            return 0 if xlib.XGetSelectionOwner(display, atom) else 1
        if sys.argv[1:] == ["popups"]:
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children = ctypes.POINTER(ctypes.c_ulong)()
            count = ctypes.c_uint()
            xlib.XQueryTree(display, xlib.XDefaultRootWindow(display), ctypes.byref(root),
                            ctypes.byref(parent), ctypes.byref(children), ctypes.byref(count))
            popups = 0
            for index in range(count.value):
                attributes = XWindowAttributes()
                if (xlib.XGetWindowAttributes(display, children[index], ctypes.byref(attributes))
                        and attributes.override_redirect and attributes.map_state == IS_VIEWABLE):
                    popups += 1
            if children:
                xlib.XFree(children)
            print(popups)
            return 0
        print(__doc__, file=sys.stderr)
        return 2
    finally:
        xlib.XCloseDisplay(display)


sys.exit(main())
