#!/usr/bin/python3
"""Reads an application's open popup menu through the accessibility tree.

    menu_rows.py APP            one line per row: "enabled|disabled<TAB>label", "---" for a separator
    menu_rows.py APP LABEL      the screen centre of the row LABEL as "X Y"

Exits 1 when APP has no open menu (or no row LABEL).
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def children(node):
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield child


def open_menu(node, depth=0):
    """The first menu that is showing, depth first."""
    if depth > 12:
        return None
    if node.get_role() == Atspi.Role.MENU and node.get_state_set().contains(Atspi.StateType.SHOWING):
        return node
    for child in children(node):
        found = open_menu(child, depth + 1)
        if found is not None:
            return found
    return None


def main():
    app_name = sys.argv[1]
    wanted = sys.argv[2] if len(sys.argv) > 2 else None
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() != app_name:
            continue
        menu = open_menu(app)
        if menu is None:
            continue
        for row in children(menu):
            if row.get_role() == Atspi.Role.SEPARATOR:
                label, enabled = "---", True
            else:
                label = row.get_name()
                enabled = row.get_state_set().contains(Atspi.StateType.SENSITIVE)
            if wanted is None:
                print("enabled" if enabled else "disabled", label, sep="\t")
            elif label == wanted:
                box = row.get_extents(Atspi.CoordType.SCREEN)
                print(box.x + box.width // 2, box.y + box.height // 2)
                return 0
        return 0 if wanted is None else 1
    return 1


if __name__ == "__main__":
    sys.exit(main())
