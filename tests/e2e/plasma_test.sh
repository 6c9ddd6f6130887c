#!/usr/bin/env bash
# The status item in KDE Plasma's own system tray: plasmashell with its
# default panel on Xvfb, drawn by Qt Quick's software renderer as it runs
# without a GPU, with the activity manager and kded (whose module is the
# tray's StatusNotifierWatcher) beside it, in a private session. The global
# theme is Breeze or Breeze Dark, applied as a person does (lookandfeeltool),
# and the desktop's colour scheme is said by a settings portal of the test's
# own or not at all: each CASE a session, and a ctest test, of its own.
#
#   plasma_test.sh BUILD_DIR OUT_DIR CASE [--slow FACTOR]
#
# CASE is breeze, breeze-portal, breeze-dark or breeze-dark-portal. In each
# the icon is found in the tray (where the screenshot changes when it comes),
# each of the five pictures is measured there as the contrast test does
# (3:1 or more against the panel, the figure printed), a left click opens the
# item's menu (the tray asks the menu for its rows once its Activate has been
# answered with an error) and so does a right click, and the viewing notice
# reaches the session's notification service, which is the test's own
# recorder rather than Plasma's. Screenshots, figures and the bus's record of
# the clicks stay in OUT_DIR. Exits 77 when a tool it needs is missing or
# plasmashell cannot run on this machine's Xvfb at all.
set -euo pipefail

usage() {
    echo "usage: $0 BUILD_DIR OUT_DIR breeze|breeze-portal|breeze-dark|breeze-dark-portal [--slow N]" >&2
    exit 2
}
[ $# -ge 3 ] || usage
build=$(cd "$1" && pwd)
out=$2
case=$3
shift 3
slow=1
while [ $# -gt 0 ]; do
    case "$1" in
        --slow) slow=$2; shift 2 ;;
        *) usage ;;
    esac
done
case $case in
    breeze | breeze-portal | breeze-dark | breeze-dark-portal) ;;
    *) usage ;;
esac
here=$(cd "$(dirname "$0")" && pwd)
. "$here/session.sh"
least=3.0
activity_manager=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/libexec/kactivitymanagerd

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    for tool in dbus-run-session Xvfb xdpyinfo plasmashell kded5 lookandfeeltool busctl dbus-monitor \
        xdotool import convert python3; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
    if [ ! -x "$activity_manager" ]; then
        echo "SKIP: kactivitymanagerd is not installed"
        exit 77
    fi
    if ! /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null; then
        echo "SKIP: python3-dbus or python3-gi is not installed"
        exit 77
    fi
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    rm -f "$out/plasma-$case.txt"
    work=$(mktemp -d /tmp/tonvira-plasma-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    # Plasma as it runs with no GPU, on X; the notices go after the viewing
    # ends as in the tray test.
    in_private_session "$work" XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
        DESKTOP_SESSION=plasma QT_QUICK_BACKEND=software QT_QPA_PLATFORM=xcb NO_AT_BRIDGE=1 \
        TONVIRA_TEST_NOTICE_LINGER_MS=1500 "$0" "$build" "$out" "$case" --slow "$slow" ||
        status=$?
    [ "${status:-0}" -eq 0 ] || exit "$status"
    figures=$out/plasma-$case.txt
    failed=$(grep -c FAIL "$figures" || true)
    cat "$figures"
    worst=$(awk '$2 == "glyph" { print $5 }' "$figures" | sort -g | head -n 1)
    echo "plasma ($case): worst figure ${worst:-none}"
    echo "plasma ($case): $(($(wc -l <"$figures") - failed)) passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT
figures=$out/plasma-$case.txt
note() { echo "$*" >>"$figures"; }
ok() {
    note "$case $1 ok $2"
    pass "$1: $2"
}
width=1024 height=600
start_xvfb ${width}x${height}x24 || fail "Xvfb did not start"

# The global theme, applied before the shell starts as a person's settings
# are there at login: kdeglobals and the Plasma theme's own setting.
theme=org.kde.breeze.desktop
[ "${case#breeze-dark}" = "$case" ] || theme=org.kde.breezedark.desktop
QT_QPA_PLATFORM=offscreen lookandfeeltool -a "$theme" >>"$work/lookandfeel.log" 2>&1 ||
    fail "lookandfeeltool could not apply $theme"
grep -q '^\[Colors:Window\]' "$work/config/kdeglobals" 2>/dev/null ||
    fail "$theme wrote no window colours into kdeglobals"

portal=""
if [ "${case%-portal}" != "$case" ]; then
    scheme=$([ "$theme" = org.kde.breezedark.desktop ] && echo 1 || echo 2)
    "$here/settings_portal.py" "$scheme" >"$work/portal.log" 2>&1 &
    portal=$!
    pids+=("$portal")
    within 30 busctl --user status org.freedesktop.portal.Desktop || fail "the portal did not start"
fi

# The session's notification service is the test's recorder: it takes the
# name first, and Plasma's own notification server finds it taken.
start_notifications "$build"

# The method calls to the item and its menu, and the answers, as the bus saw them.
dbus-monitor --session "type='method_call',interface='org.kde.StatusNotifierItem'" \
    "type='method_call',interface='com.canonical.dbusmenu'" "type='error'" \
    >"$work/monitor.log" 2>&1 &
pids+=($!)

"$activity_manager" >>"$work/activities.log" 2>&1 &
pids+=($!)
within 20 busctl --user status org.kde.ActivityManager ||
    fail "the activity manager did not come on the bus"
kded5 >>"$work/kded.log" 2>&1 &
pids+=($!)
within 30 busctl --user status org.kde.StatusNotifierWatcher ||
    fail "kded's StatusNotifierWatcher did not come on the bus within $((30 * slow)) s"
plasmashell --no-respawn >>"$work/plasma.log" 2>&1 &
shell=$!
pids+=("$shell")
host_registered() {
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered | grep -qx 'b true'
}
# A shell that ends at once cannot run here at all (no usable Qt platform,
# say): that machine skips. One that runs but brings no tray fails.
plasma_up() { host_registered || ! kill -0 "$shell" 2>/dev/null; }
within 90 plasma_up || fail "Plasma's system tray did not come within $((90 * slow)) s"
if ! kill -0 "$shell" 2>/dev/null; then
    echo "SKIP: plasmashell cannot run on this machine's Xvfb: $(tail -n 3 "$work/plasma.log" | tr '\n' ' ')"
    exit 77
fi
pass "plasmashell's system tray is up"

# The panel across the bottom of the screen, drawn (the screen is one
# colour until the shell has drawn it) and settled, without the icon.
panel_geometry=${width}x56+0+$((height - 56))
panel_drawn() {
    import -window root -crop "$panel_geometry" "$work/empty.png" &&
        [ "$(convert "$work/empty.png" -format %k info:)" -gt 16 ]
}
within 60 panel_drawn || fail "Plasma's panel was not drawn within $((60 * slow)) s"
settled_shot 60 "$work/empty.png" "$panel_geometry" || fail "Plasma's panel did not settle"

start_service "$build"
TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
menu=$!
pids+=("$menu")
item=org.kde.StatusNotifierItem-$menu-1
registered() { lists_item; }
within 20 registered || fail "the item did not register: $(cat "$work/menu.log")"
tip_is() {
    busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip |
        grep -qF "\"$1\""
}
within 10 tip_is "tonvira: On" || fail "the item did not show the service on"
settled_shot 60 "$work/with-icon.png" "$panel_geometry" "$work/empty.png" ||
    fail "the tray did not draw the icon within $((60 * slow)) s"

# Where the icon is: the leftmost of the parts of the tray's end of the panel
# that changed, since the tray grows to the left for a new item (the icons
# already there may shift by a pixel, the clock may tick).
convert "$work/empty.png" -depth 8 "$work/empty.ppm"
convert "$work/with-icon.png" -depth 8 "$work/with-icon.ppm"
box=$(/usr/bin/python3 "$here/panel_shot.py" changed "$work/empty.ppm" "$work/with-icon.ppm") ||
    { cp "$work/empty.png" "$work/with-icon.png" "$out/"; fail "the icon did not show in the tray"; }
read -r left top right bottom <<<"$box"
[ $((right - left)) -le 40 ] && [ $((bottom - top)) -le 40 ] ||
    fail "more than the icon changed in the tray: $box"
x=$(((left + right) / 2)) y=$((height - 56 + (top + bottom) / 2))
# The icon's square on the panel, a little larger than the icon.
shot_geometry=36x36+$((x - 18))+$((y - 18))
ok visible "in Plasma's system tray at $x,$y ($((right - left + 1))x$((bottom - top + 1)) pixels changed)"

measure() { convert "$1" -depth 8 ppm:- | /usr/bin/python3 "$here/panel_shot.py" figure; }
import -window root -crop "$shot_geometry" "$work/previous.png"
for picture in "${pictures[@]}"; do
    show_picture "$picture" || fail "$picture: the item did not follow"
    shot=$out/plasma-$case-$picture.png
    # The On picture is drawn already; each other one once the tray has it.
    before=$work/previous.png
    [ "$picture" != on ] || before=""
    settled_shot 30 "$shot" "$shot_geometry" $before ||
        fail "$picture: the tray did not settle on a new picture"
    cp "$shot" "$work/previous.png"
    figure=$(measure "$shot")
    verdict=$(/usr/bin/python3 -c "print('ok' if ${figure%% *} >= $least else 'FAIL')")
    note "$case glyph $picture $verdict $figure"
    [ "$picture" != viewing ] ||
        within 10 grep -q '^notify' "$work/notifications.log" ||
        fail "the viewing notice did not reach the notification service: $(notices)"
done
ok notice "the viewing notice reached the session's notification service: $(grep -m 1 '^notify' "$work/notifications.log")"
tell normal
tell alone
tell state on
within 10 tip_is "tonvira: On" || fail "the item did not show the service on again"

# The clicks: the tray asks the menu for its rows (AboutToShow, or GetLayout
# for its first showing) once it opens it.
menu_asked() { grep -c -E "member=(AboutToShow|GetLayout)" "$work/monitor.log" || true; }
asked_more() { [ "$(menu_asked)" -gt "$1" ]; }
click() {
    local button=$1 name=$2 asked shown
    asked=$(menu_asked)
    shown=$(popups)
    xdotool mousemove "$x" "$y" click "$button"
    within 10 asked_more "$asked" || fail "a $name click did not open the menu; the bus saw: $(tail -n 20 "$work/monitor.log")"
    within 10 popups_above "$shown" || fail "a $name click asked for the menu, but none showed"
    settled_shot 20 "$out/plasma-$case-$name-click.png" ${width}x${height}+0+0 ||
        fail "the screen did not settle with the menu open"
    xdotool key Escape
    within 10 popups_below "$((shown + 1))" || fail "the menu did not close"
    # The pointer away, so that no tool tip stands in the next click's way.
    xdotool mousemove 10 10
}
click 1 left
grep -q 'member=Activate' "$work/monitor.log" || fail "the left click sent no Activate"
grep -q 'error_name=org.freedesktop.DBus.Error.NotSupported' "$work/monitor.log" ||
    fail "Activate was not answered with NotSupported"
ok left-click "Activate answered NotSupported, and the tray opened the menu"
click 3 right
ok right-click "the tray opened the menu"

stop "$menu" tonvira-menu
[ -z "$portal" ] || stop "$portal" "the settings portal"
