#!/usr/bin/env bash
# The installed tree: `cmake --install` of a build into a temporary prefix
# gives exactly the files a desktop needs, and each of them validates.
#
#   install_test.sh BUILD_DIR
#
# Exits 77 when a tool it needs is missing.
set -euo pipefail

build=$(cd "$1" && pwd)
for tool in desktop-file-validate mandoc python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

prefix=$(mktemp -d /tmp/tonvira-install-XXXXXX)
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || { cat "$prefix.log" >&2; rm -f "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"

# The autostart entry sits in the prefix's own configuration directory unless
# the build was told to put it elsewhere.
cached() { sed -n "s/^$1:PATH=//p" "$build/CMakeCache.txt"; }
autostart=$(cached TONVIRA_AUTOSTART_DIR)
[ -n "$autostart" ] || autostart=$(cached CMAKE_INSTALL_SYSCONFDIR)/xdg/autostart
configured_prefix=$(cached CMAKE_INSTALL_PREFIX)
case "$autostart" in
    "$configured_prefix"/*) autostart=${autostart#"$configured_prefix"/} ;;
    /*) fail "this test wants the autostart entry inside the prefix, not in $autostart" ;;
esac

# The icon's module, in the program's private library directory.
libdir=$(cached CMAKE_INSTALL_LIBDIR)
case "$libdir" in
    "$configured_prefix"/*) libdir=${libdir#"$configured_prefix"/} ;;
    /*) fail "this test wants the library directory inside the prefix, not in $libdir" ;;
esac

want=(
    bin/tonvira-menu
    "$libdir/tonvira-menu/tonvira-menu-icon.so"
    "$autostart/tonvira-menu.desktop"
    share/applications/tonvira-menu.desktop
    share/doc/tonvira-menu/LICENSE
    share/doc/tonvira-menu/NEWS
    share/icons/hicolor/scalable/apps/tonvira-menu.svg
    share/man/man1/tonvira-menu.1.gz
)
for side in 16 22 24 32 36 48 64 128 256; do
    want+=("share/icons/hicolor/${side}x$side/apps/tonvira-menu.png")
done
for status in on viewing paused off down; do
    want+=("share/icons/hicolor/scalable/status/tonvira-menu-$status-symbolic.svg")
done
# The GTK module for XEmbed trays goes beside it, when the build has one.
[ -f "$build/tonvira-menu-xembed.so" ] && want+=("$libdir/tonvira-menu/tonvira-menu-xembed.so")
got=$(cd "$prefix" && find . -type f -printf '%P\n' | sort)
expected=$(printf '%s\n' "${want[@]}" | sort)
[ "$got" = "$expected" ] || fail "installed files differ from the list:
$(diff <(echo "$expected") <(echo "$got"))"
echo "ok: installed exactly: ${want[*]}"

[ -x "$prefix/bin/tonvira-menu" ] || fail "the program is not executable"
report=$(TONVIRA_MENU_SOCKET="$prefix/no-service.sock" "$prefix/bin/tonvira-menu" --self-check) || fail "the installed program's self-check failed"
[ "$(tail -n 1 <<<"$report")" = "menu self-check ok" ] || fail "self-check printed $report"
echo "ok: the installed program runs its self-check"

# Without a session bus the GUI check skips, after loading the icon's module
# from the private directory.
report=$(DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$prefix/bin/tonvira-menu" --gui-check 2>&1) ||
    fail "the installed program's GUI check failed: $report"
[[ $report == "SKIP gui-check: "* ]] || fail "the GUI check printed $report"
echo "ok: the installed program loads its icon module"

# The program carries the little of the C++ runtime it uses and no libm;
# the module has the system's. Nothing of the program's may be what the
# module's libraries bind to: its dynamic symbols are C ones alone (no
# mangled name), and not the names of libm's that it answers itself.
if command -v readelf >/dev/null; then
    needed=$(readelf -d "$prefix/bin/tonvira-menu" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | paste -sd' ')
    [[ " $needed " != *" libstdc++"* && " $needed " != *" libgcc_s"* ]] ||
        fail "the program loads a shared C++ runtime: $needed"
    [[ " $needed " != *" libm."* ]] || fail "the program loads libm: $needed"
    exported=$(readelf --dyn-syms -W "$prefix/bin/tonvira-menu" |
        awk '$7 != "UND" && ($8 ~ /^_Z/ || $8 ~ /^(pow|log|fmod)$/) { print $8 }' | head -n 3)
    [ -z "$exported" ] || fail "the program exports names the module could bind to: $exported"
    echo "ok: the program loads $needed and exports no C++ or libm name"
fi

for entry in share/applications/tonvira-menu.desktop "$autostart/tonvira-menu.desktop"; do
    desktop-file-validate "$prefix/$entry" || fail "$entry does not validate"
    grep -qx 'Exec=tonvira-menu' "$prefix/$entry" || fail "$entry does not run tonvira-menu"
    grep -qx 'Icon=tonvira-menu' "$prefix/$entry" || fail "$entry does not name the icon"
done
echo "ok: both desktop entries validate, run tonvira-menu and name its icon"

# Each PNG icon is an RGBA picture of the size its directory promises, and
# each SVG icon a document of one svg element.
python3 - "$prefix/share/icons/hicolor" <<'PY' || fail "an icon is not what its directory promises"
import pathlib, struct, sys, xml.etree.ElementTree as tree
for path in pathlib.Path(sys.argv[1]).rglob("*.*"):
    size = path.relative_to(sys.argv[1]).parts[0]
    if path.suffix == ".png":
        data = path.read_bytes()
        assert data[:8] == b"\x89PNG\r\n\x1a\n" and data[12:16] == b"IHDR", path
        width, height, depth, colour = struct.unpack(">IIBB", data[16:26])
        assert (f"{width}x{height}", depth, colour) == (size, 8, 6), (path, width, height, depth, colour)
    else:
        assert (size, path.suffix) == ("scalable", ".svg"), path
        assert tree.parse(path).getroot().tag == "{http://www.w3.org/2000/svg}svg", path
PY
echo "ok: every PNG icon is an RGBA picture of its directory's size, every SVG icon an SVG document"

lint=$(mandoc -T lint "$prefix/share/man/man1/tonvira-menu.1.gz" 2>&1) || fail "mandoc -T lint: $lint"
page=$(gzip -dc "$prefix/share/man/man1/tonvira-menu.1.gz")
for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT FILES "EXIT STATUS"; do
    grep -qx ".Sh $section" <<<"$page" || fail "the manual page has no $section section"
done
for mode in print self-check gui-check; do
    grep -qx ".It Fl \\\\-$mode" <<<"$page" || fail "the manual page does not describe --$mode"
done
# Its files are where this build puts them, the socket the Linux service's.
for file in "$configured_prefix/$libdir/tonvira-menu/tonvira-menu-icon.so" \
    "$configured_prefix/share/applications/tonvira-menu.desktop" /run/tonvira-connect/screen.sock; do
    grep -qx ".It Pa $file" <<<"$page" || fail "the manual page does not name $file"
done
! grep -n "@" <<<"$page" || fail "the manual page has a path the build left out"
echo "ok: the manual page is clean under mandoc -T lint and names the modes, environment, files where they are installed and exit statuses"

grep -q 'MIT License' "$prefix/share/doc/tonvira-menu/LICENSE" || fail "LICENSE is not the MIT licence"
echo "install: all passed"
