#!/usr/bin/env bash
# The status item in a tray of the older kind (XEmbed): a private session bus
# and Xvfb with `trayer` and no StatusNotifierItem watcher. The icon docks
# into trayer; its pixels are the item's own picture; a click opens a menu
# whose rows, read back through the accessibility tree, are the item's; its
# "Pause" sends exactly the pause request, and the picture follows. trayer
# restarts and the icon docks again; an xfce4-panel (a watcher) comes and the
# icon moves there. First of all: neither the program nor the icon's module
# links GTK. With --watcher-late, the other way round: trayer is up when the
# icon starts and a watcher (xfce4-panel) comes a second and a half later, as
# at a login where the panel's XEmbed tray comes up before its watcher: the
# icon goes into the watcher and never docks, nor loads GTK. With
# --display-gone, the X server is killed while the icon is docked and its
# notice says someone views the screen: the icon says so in one line, the
# notice is closed at the notification service, and it ends with status 1.
#
#   xembed_test.sh BUILD_DIR [--screenshot FILE | --watcher-late | --display-gone]
#
# The screenshot shows the icon and its open menu in trayer. Exits 77 when a
# tool it needs, or the GTK module, is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/session.sh"

build=$(cd "$1" && pwd)
shift
screenshot=""
watcher_late=""
display_gone=""
while [ $# -gt 0 ]; do
    case "$1" in
        --screenshot) screenshot=$2; shift 2 ;;
        --watcher-late) watcher_late=yes; shift ;;
        --display-gone) display_gone=yes; shift ;;
        *) echo "usage: $0 BUILD_DIR [--screenshot FILE | --watcher-late | --display-gone]" >&2; exit 2 ;;
    esac
done

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    for tool in dbus-run-session Xvfb xdpyinfo trayer xfce4-panel busctl xdotool xwininfo import convert ldd; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
    if [ ! -f "$build/tonvira-menu-xembed.so" ]; then
        echo "SKIP: the GTK module was not built (libgtk-3-dev is not installed)"
        exit 77
    fi
    if ! /usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0")' 2>/dev/null; then
        echo "SKIP: python3-gi with Atspi is not installed"
        exit 77
    fi
    for file in tonvira-menu tonvira-menu-icon.so; do
        if ldd "$build/$file" | grep -iE 'libgtk|libgdk'; then
            echo "FAIL: $file links GTK" >&2
            exit 1
        fi
    done
    echo "ok: neither tonvira-menu nor its icon module links GTK"
    work=$(mktemp -d /tmp/tonvira-xembed-XXXXXX)
    trap 'remove_session "$work"' EXIT
    write_panel_config "$work/config"
    args=("$build")
    [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
    [ -n "$watcher_late" ] && args+=(--watcher-late)
    [ -n "$display_gone" ] && args+=(--display-gone)
    # The accessibility bus starts with the icon's GTK, and its registry
    # says so on standard output; the panel at the end reads its
    # configuration through Xfce's settings service.
    in_private_session "$work" --service org.a11y.Bus --service org.xfce.Xfconf \
        "$0" "${args[@]}" > >(grep -v "^SpiRegistry")
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT

start_xvfb 480x240x24 || fail "Xvfb did not start"
start_service "$build"

tree() { xwininfo -root -tree; }
start_trayer() {
    trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 34 \
        --SetDockType true --expand false --transparent false >>"$work/trayer.log" 2>&1 &
    trayer_pid=$!
    pids+=("$trayer_pid")
    within 10 bash -c "xwininfo -root -tree | grep -q '(\"panel\" \"trayer\")'" || fail "trayer did not come up"
}
start_trayer
# A notification service of the test's own, which prints what it is told.
[ -z "$display_gone" ] || start_notifications "$build"
if [ -n "$watcher_late" ]; then
    coproc late_watcher { exec /usr/bin/python3 "$here/late_watcher.py" 2>>"$work/watcher.log"; }
    pids+=("$late_watcher_PID")
    read -r -t 10 ready <&"${late_watcher[0]}" && [ "$ready" = ready ] || fail "the stand-in watcher did not start"
fi

started_usec=$(now_usec)
TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
menu=$!
pids+=($menu)
item=org.kde.StatusNotifierItem-$menu-1
in_xembed="tonvira-menu: the icon is in the system tray (XEmbed)"
in_sni="tonvira-menu: the icon is in the system tray (StatusNotifierItem)"
said() { grep -qxF "$1" "$work/menu.log"; }
registered() { lists_item; }

if [ -n "$watcher_late" ]; then
    # The watcher's late coming is the case itself, not a wait: it takes its
    # name a second and a half after the icon started.
    wait_until_usec $((started_usec + 1500000))
    echo go >&"${late_watcher[1]}"
    within 10 registered || fail "the icon did not register with the watcher that came late"
    within 5 said "$in_sni" || fail "the icon did not say it is in the watcher's tray: $(cat "$work/menu.log")"
    # Well past the grace a missing watcher gets: still no dock.
    wait_until_usec $((started_usec + 5 * 1000000))
    [ "$(cat "$work/menu.log")" = "$in_sni" ] || fail "the icon said more: $(cat "$work/menu.log")"
    grep -q 'libgtk-3' "/proc/$menu/maps" && fail "the icon loaded GTK although a watcher came in time"
    pass "with trayer up and a watcher 1.5 s after the start, the icon went into the watcher alone, without GTK"
    echo "xembed, watcher late: $passed passed, 0 failed"
    exit 0
fi

if [ -n "$display_gone" ]; then
    within 10 said "$in_xembed" || fail "the icon did not say it is in the XEmbed tray: $(cat "$work/menu.log")"
    tell viewer alice
    within 10 grep -q "^notify 1 0 Someone is viewing this screen;" "$work/notifications.log" ||
        fail "no notice that someone views the screen: $(notices)"
    killed_usec=$(now_usec)
    kill -KILL "$xvfb_pid"
    ended_within 10 "$menu" || fail "the icon did not end within 10 s of the display's end"
    took=$(seconds_since_usec "$killed_usec")
    [ "$ended_status" -eq 1 ] || fail "with the display gone the icon ended with status $ended_status"
    [ "$(cat "$work/menu.log")" = "$in_xembed"$'\n'"tonvira-menu: the display went away" ] ||
        fail "with the display gone the icon said: $(cat "$work/menu.log")"
    within 5 grep -qx "close 1" "$work/notifications.log" || fail "the notice was not closed: $(notices)"
    pass "with the display gone the icon said so, closed its notice and ended with status 1 after $took s"
    echo "xembed, display gone: $passed passed, 0 failed"
    exit 0
fi

# The icon's window, and whether trayer's window holds it.
icon_window() { tree | awk '/"tonvira": \("tonvira" "tonvira"\)/ { print $1; exit }'; }
parent_of() { xwininfo -children -id "$1" | sed -n 's/^ *Parent window id: \(0x[0-9a-f]*\).*/\1/p'; }
in_trayer() {
    local window
    window=$(icon_window)
    [ -n "$window" ] || return 1
    while [ -n "$window" ] && [ "$window" != 0x0 ]; do
        xwininfo -id "$window" -wm 2>/dev/null | grep -q . || return 1
        xprop -id "$window" WM_CLASS 2>/dev/null | grep -q '"trayer"' && return 0
        window=$(parent_of "$window")
    done
    return 1
}
within 10 said "$in_xembed" || fail "the icon did not say it is in the XEmbed tray"
within 5 in_trayer || fail "trayer does not hold the icon's window: $(tree)"
said "tonvira-menu: no tray shows the icon yet" && fail "the icon said no tray shows it, docked in one"
pass "the icon docked into trayer and said so: $in_xembed"

# The picture: the window's pixels against the item's own pixmap of 36
# pixels, scaled to the size drawn and put over trayer's background, at the
# offset that fits best; a mean difference of a few levels is scaling alone.
pixmap() {
    busctl --user --json=short get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem \
        IconPixmap >"$work/$1.json"
}
difference() {
    local window
    window=$(icon_window)
    import -window "$window" "$work/shot.png"
    python3 - "$work/$1.json" "$work/shot.png" "$work" <<'PY'
import json, subprocess, sys
pixmaps = json.load(open(sys.argv[1]))["data"]
shot, work = sys.argv[2], sys.argv[3]
w, h = (int(v) for v in subprocess.check_output(["identify", "-format", "%w %h", shot]).split())
got = subprocess.check_output(["convert", shot, "-depth", "8", "rgb:-"])
background = got[0:3]
best = None
for size in sorted({min(w, h), 32, 24, 16}):
    if size > min(w, h):
        continue
    # The pixmap drawn at that size, or else the largest one scaled to it.
    width, height, argb = next((p for p in pixmaps if p[0] == size),
                               max(pixmaps, key=lambda p: p[0]))
    rgba = bytearray()
    for at in range(0, len(argb), 4):
        rgba += bytes([argb[at + 1], argb[at + 2], argb[at + 3], argb[at]])
    open(work + "/want.rgba", "wb").write(rgba)
    want = subprocess.check_output(["convert", "-size", f"{width}x{height}", "-depth", "8",
                                    "rgba:" + work + "/want.rgba", "-resize", f"{size}x{size}",
                                    "-background", "rgb(%d,%d,%d)" % tuple(background),
                                    "-flatten", "rgb:-"])
    for dy in range(h - size + 1):
        for dx in range(w - size + 1):
            total = 0
            for y in range(size):
                a = (y + dy) * w * 3 + dx * 3
                b = y * size * 3
                total += sum(abs(p - q) for p, q in zip(got[a:a + size * 3], want[b:b + size * 3]))
            mean = total / (size * size * 3)
            if best is None or mean < best:
                best = mean
print(f"{best:.2f}")
PY
}
pixmap on
on_now=$(difference on)
python3 -c "import sys; sys.exit(0 if $on_now < 6 else 1)" ||
    fail "the docked picture differs from the item's by $on_now levels on average"
pass "the docked picture is the item's own (mean difference $on_now of 255)"

# A click opens the menu: its rows, read through the accessibility tree.
rows() { /usr/bin/python3 "$here/menu_rows.py" tonvira-menu; }
row_labels() { rows | cut -f2 | paste -sd'|'; }
rows_are() { [ "$(row_labels)" = "$1" ]; }
click_icon() {
    local window
    window=$(icon_window)
    xdotool mousemove --window "$window" 10 10 click 1
}
# Opens the menu and waits for its rows to read ROWS. A click that comes
# while GTK still takes down the menu before is lost, so it is given again.
open_menu_reading() {
    local attempt
    for attempt in 1 2 3; do
        click_icon
        within 4 rows_are "$1" && return 0
        xdotool key Escape
    done
    return 1
}
quit="Quit the menu icon (the connection stays as it is)"
want="tonvira: On|---|Pause|Turn off|---|Open tonvira panel|$quit"
open_menu_reading "$want" || fail "the open menu reads $(row_labels)"
read_rows=$(rows)
[ "$(head -n 1 <<<"$read_rows")" = "$(printf 'disabled\ttonvira: On')" ] ||
    fail "the title row is not disabled: $read_rows"
[ "$(grep -c '^enabled' <<<"$read_rows")" -eq 6 ] || fail "the other rows are not all enabled: $read_rows"
pass "a click opens the menu, read back: $want"
if [ -n "$screenshot" ]; then
    import -window root -crop 420x200+0+0 "$screenshot"
    pass "screenshot of the icon and its open menu in trayer: $screenshot"
fi

switches() { grep -c '"t":"switch"' "$work/service.log" || true; }
read -r x y < <(/usr/bin/python3 "$here/menu_rows.py" tonvira-menu Pause) || fail "no Pause row to click"
xdotool mousemove "$x" "$y" click 1
within 5 grep -qF '{"t":"switch","action":"pause"}' "$work/service.log" || fail "the service got no pause request"
more_than_one() { [ "$(switches)" -gt 1 ]; }
stays_false 1 more_than_one || fail "the service got $(switches) switch requests: $(grep switch "$work/service.log")"
grep -qxF '{"t":"switch","action":"pause"}' "$work/service.log" || fail "the request was not exactly the pause request"
pass "choosing Pause sent exactly the pause request"

# The picture follows: now the paused pixmap's, no longer the on one's.
paused_shown() {
    pixmap paused
    [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["data"] != json.load(open(sys.argv[2]))["data"])' \
        "$work/paused.json" "$work/on.json")" = True ] || return 1
    local d
    d=$(difference paused)
    python3 -c "import sys; sys.exit(0 if $d < 6 else 1)"
}
within 5 paused_shown || fail "the docked picture did not follow the paused state"
paused_now=$(difference paused)
on_then=$(difference on)
python3 -c "import sys; sys.exit(0 if $on_then > 2 * $paused_now + 4 else 1)" ||
    fail "the paused picture ($paused_now) cannot be told from the on one ($on_then)"
open_menu_reading "tonvira: Paused|---|Turn on|Turn off|---|Open tonvira panel|$quit" ||
    fail "the menu did not follow: $(row_labels)"
xdotool key Escape
pass "picture and menu follow the state: paused (difference $paused_now; from on $on_then)"

# trayer goes and comes back: the icon docks again, with no more words.
stop "$trayer_pid" trayer
within 5 bash -c "! xwininfo -root -tree | grep -q '(\"panel\" \"trayer\")'" || fail "trayer did not go"
start_trayer
within 10 in_trayer || fail "the icon did not dock into the restarted trayer"
[ "$(grep -c . "$work/menu.log")" -eq 1 ] || fail "the icon said more: $(cat "$work/menu.log")"
pass "after trayer restarted the icon docked again"

# Docked, the icon is seen: past the grace after its start nobody is told
# that no tray shows it.
wait_until_usec $((started_usec + 12 * 1000000))
[ "$(grep -c . "$work/menu.log")" -eq 1 ] || fail "the icon said more: $(cat "$work/menu.log")"
pass "docked past the tray's grace, nobody was told that no tray shows the icon"

# A watcher comes: the icon moves there and leaves trayer.
start_panel
within 10 registered || fail "the icon did not register with the watcher that came"
within 5 said "$in_sni" || fail "the icon did not say it moved: $(cat "$work/menu.log")"
within 5 bash -c "! xwininfo -root -tree | grep -q '\"tonvira\": (\"tonvira\" \"tonvira\")'" ||
    fail "the icon's window stayed: $(tree)"
pass "with a watcher there the icon moved into it and left trayer: $in_sni"
echo "xembed: $passed passed, 0 failed"
