#!/usr/bin/env bash
# The status item in a real tray: a private session bus, Xvfb, an xfce4-panel
# holding only its systray, the development stand-in service and tonvira-menu.
# Reads the item and its menu back over the bus, clicks through Event and
# EventGroup, records the desktop notifications while someone views the screen,
# keeps the menu open in the panel while the state changes, stops the service,
# restarts the panel, quits from the menu, and at last takes the bus away
# under a running icon.
#
#   tray_test.sh BUILD_DIR [--wrap "COMMAND ..."] [--slow FACTOR] [--screenshot FILE]
#
# --wrap runs tonvira-menu under COMMAND (valgrind, say), --slow stretches
# every deadline for such a run; the screenshot shows the open menu and, when
# xfce4-notifyd is installed, the notification beside it. Exits 77 when a tool
# it needs is missing.
set -euo pipefail
. "$(dirname "$0")/session.sh"

build=$(cd "$1" && pwd)
shift
wrap=""
slow=1
screenshot=""
while [ $# -gt 0 ]; do
    case "$1" in
        --wrap) wrap=$2; shift 2 ;;
        --slow) slow=$2; shift 2 ;;
        --screenshot) screenshot=$2; shift 2 ;;
        *) echo "usage: $0 BUILD_DIR [--wrap CMD] [--slow N] [--screenshot FILE]" >&2; exit 2 ;;
    esac
done

for tool in dbus-run-session dbus-monitor Xvfb xdpyinfo xfce4-panel busctl xdotool import convert python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    work=$(mktemp -d /tmp/tonvira-e2e-XXXXXX)
    trap 'remove_session "$work"' EXIT
    write_panel_config "$work/config"
    args=("$build" --slow "$slow")
    [ -n "$wrap" ] && args+=(--wrap "$wrap")
    [ -n "$screenshot" ] && args+=(--screenshot "$screenshot")
    # The panel reads its configuration through Xfce's settings service. The
    # notice goes about a second and a half after the viewing ends, not four.
    # The panel comes after the icon, as at login; under a slow wrapper it
    # may take longer than the ten seconds before the person is told that no
    # tray shows the icon, which this test does not look at, so that wait
    # stretches with the others.
    in_private_session "$work" --service org.xfce.Xfconf NO_AT_BRIDGE=1 \
        TONVIRA_TEST_NOTICE_LINGER_MS=1500 TONVIRA_TEST_TRAY_GRACE_MS=$((10000 * slow)) \
        "$0" "${args[@]}"
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT

start_xvfb 800x320x24 || fail "Xvfb did not start"

start_service "$build"

# A notification service of the test's own, which prints what it is told.
start_notifications "$build"

# The calls to the item's own methods, as the bus saw them.
dbus-monitor --session "type='method_call',interface='org.kde.StatusNotifierItem'" \
    >"$work/monitor.log" 2>&1 &
pids+=($!)

# The icon starts first, as it may at login, and waits for the panel.
# shellcheck disable=SC2086 # the wrapper is a command line
TONVIRA_MENU_SOCKET=$socket $wrap "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
menu=$!
pids+=($menu)
item=org.kde.StatusNotifierItem-$menu-1
within 10 busctl --user status "$item" || fail "the icon did not come on the bus: $(cat "$work/menu.log")"
kill -0 "$menu" 2>/dev/null || fail "the icon ended without a tray: $(cat "$work/menu.log")"

registered_items() {
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems
}
registered() { lists_item; }
start_panel
within 10 registered || fail "the icon did not register with the panel that came after it"
pass "started before the panel, the icon waited and registered when the panel came"

property() { busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem "$1"; }
tool_tip() { property ToolTip | sed -E 's/^\(sa\(iiay\)ss\) "" 0 "(.*)" ""$/\1/'; }
tool_tip_is() { [ "$(tool_tip)" = "$1" ]; }
# The menu as lines of id, enabled or disabled, and label ("---" for a separator).
layout() {
    busctl --user --json=short -- call "$item" /MenuBar com.canonical.dbusmenu GetLayout iias 0 -1 0 |
        python3 -c '
import json, sys
revision, (root, root_properties, children) = json.load(sys.stdin)["data"]
for child in children:
    number, properties, _ = child["data"]
    value = lambda name, default: properties.get(name, {}).get("data", default)
    separator = value("type", "standard") == "separator"
    label = "---" if separator else value("label", "")
    print(number, "enabled" if value("enabled", True) else "disabled", label, sep="\t")'
}
labels() { layout | cut -f3 | paste -sd'|'; }
# For within, which runs its command afresh each time.
labels_are() { [ "$(labels)" = "$1" ]; }
id_of() { layout | awk -F'\t' -v label="$1" '$3 == label { print $1 }'; }
served() { grep -qF "$1" "$work/service.log"; }

within 10 tool_tip_is "tonvira: On" || fail "the item did not show the service on; tool tip: $(tool_tip)"
pass "the item is on the bus as $item and shows the service on"

expect_property() {
    local got
    got=$(property "$1")
    [ "$got" = "$2" ] || fail "$1 is $got, want $2"
}
expect_property Category 's "ApplicationStatus"'
expect_property Id 's "tonvira"'
expect_property Title 's "tonvira"'
expect_property Status 's "Active"'
expect_property IconName 's ""'
expect_property ItemIsMenu 'b true'
expect_property Menu 'o "/MenuBar"'
sizes=$(busctl --user --json=short get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem \
    IconPixmap | python3 -c '
import json, sys
print(" ".join(f"{w}x{h}:{len(p) == w * h * 4}" for w, h, p in json.load(sys.stdin)["data"]))')
[ "$sizes" = "22x22:True 32x32:True" ] || fail "IconPixmap holds $sizes"
pass "the item's properties, and its pictures of the 22 and 32 pixels hosts take"
on_pixmap=$(property IconPixmap)

quit="Quit the menu icon (the connection stays as it is)"
want="tonvira: On|---|Pause|Turn off|---|Open tonvira panel|$quit"
[ "$(labels)" = "$want" ] || fail "the menu reads $(labels)"
layout | grep -P '^\d+\tdisabled\ttonvira: On$' >/dev/null || fail "the title row is not disabled"
pass "the menu reads back: $want"

busctl --user -- call "$item" /MenuBar com.canonical.dbusmenu Event isvu "$(id_of Pause)" clicked s "" 0
within 3 served '{"t":"switch","action":"pause"}' || fail "the service got no pause request"
within 3 tool_tip_is "tonvira: Paused" || fail "the tool tip did not follow: $(tool_tip)"
within 3 labels_are "tonvira: Paused|---|Turn on|Turn off|---|Open tonvira panel|$quit" ||
    fail "the menu did not follow: $(labels)"
pass "Pause through Event: the service paused, the menu and tool tip followed"

busctl --user -- call "$item" /MenuBar com.canonical.dbusmenu EventGroup 'a(isvu)' 1 \
    "$(id_of 'Turn on')" clicked s "" 0 >/dev/null
within 3 served '{"t":"switch","action":"on"}' || fail "the service got no request to turn on"
within 3 tool_tip_is "tonvira: On" || fail "the tool tip did not follow: $(tool_tip)"
pass "Turn on through EventGroup: the service is on again"

viewing="Someone is viewing this screen"
notice() { echo "notify 1 $1 $viewing; $2; act,Turn off; urgency=2; expiry=0"; }
tell viewer alice
within 5 tool_tip_is "$viewing" || fail "the item did not show the viewer: $(tool_tip)"
within 3 notices_are "$(notice 0 "alice is viewing this screen")" || fail "notifications: $(notices)"
expect_property Status 's "NeedsAttention"'
# The viewing picture is the icon, and the attention picture while viewed,
# for hosts that then draw that alone.
[ "$(property IconPixmap)" != "$on_pixmap" ] || fail "the icon is still the on picture while viewed"
expect_property AttentionIconPixmap "$(property IconPixmap)"
tell viewer bob
within $((3 * slow)) notices_are "$(notice 0 "alice is viewing this screen")|$(notice 1 "alice and bob are viewing this screen")" ||
    fail "a second viewer did not join the notice in place: $(notices)"
pass "the notice names the viewers, critical and never expiring, a second one joining in place"

# The action, forged by another connection, is not taken; chosen in the
# notification service, it turns the service off exactly as the menu does.
busctl --user emit /org/freedesktop/Notifications org.freedesktop.Notifications ActionInvoked us 1 act
# The item has handled the signal once it answers a call that came after it;
# a switch it would have sent reaches the service a moment later.
property Status >/dev/null
stays_false 2 served '"action":"off"' || fail "a forged action turned the service off"
kill -USR1 "$recorder"
within 5 served '{"t":"switch","action":"off"}' || fail "the notice's action sent no switch"
[ "$(grep -c '"action":"off"' "$work/service.log")" -eq 1 ] || fail "the action sent more than one switch"
grep -qxF '{"t":"switch","action":"off"}' "$work/service.log" || fail "the switch was not exactly the request"
within 5 tool_tip_is "tonvira: Off" || fail "the item did not show the service off: $(tool_tip)"
within $((6 * slow)) notices_are "$(notice 0 "alice is viewing this screen")|$(notice 1 "alice and bob are viewing this screen")|close 1" ||
    fail "the notice did not go once the viewing had ended: $(notices)"
expect_property Status 's "Active"'
pass "the forged action ignored; the notice's own turned the service off, and the notice went"

# A notification service that never answers holds nothing else up.
stop "$recorder" "the notification recorder"
within 5 bash -c '! busctl --user status org.freedesktop.Notifications' || fail "the recorder did not go"
"$build/tonvira-test-notifications" --silent >"$work/notifications.log" 2>&1 &
recorder=$!
pids+=($recorder)
within 5 notifications_up || fail "the silent recorder did not start"
tell alone
tell state on
tell viewer carol
within 5 tool_tip_is "$viewing" || fail "the item did not show the viewer: $(tool_tip)"
within 3 grep -q "^notify" "$work/notifications.log" || fail "no notice went to the silent service"
busctl --user -- call "$item" /MenuBar com.canonical.dbusmenu Event isvu "$(id_of Pause)" clicked s "" 0
within 3 served '{"t":"switch","action":"pause"}' || fail "a click did not go through beside a silent service"
within 3 tool_tip_is "tonvira: Paused" || fail "the tool tip did not follow: $(tool_tip)"
tell alone
tell state on
within 5 tool_tip_is "tonvira: On" || fail "the item did not show the service on: $(tool_tip)"
pass "beside a notification service that never answers, the menu and clicks keep working"

if [ -n "$screenshot" ]; then
    # The recorder makes way for a notification daemon that draws, if there is one.
    notifyd=/usr/lib/$(gcc -print-multiarch 2>/dev/null || echo x86_64-linux-gnu)/xfce4/notifyd/xfce4-notifyd
    if [ -x "$notifyd" ]; then
        stop "$recorder" "the notification recorder"
        within 5 bash -c '! busctl --user status org.freedesktop.Notifications' ||
            fail "the recorder did not go"
        "$notifyd" >>"$work/notifyd.log" 2>&1 &
        pids+=($!)
        within 10 notifications_up || fail "xfce4-notifyd did not start"
    fi
    tell viewer alice
    within 5 tool_tip_is "$viewing" || fail "the item did not show the viewer: $(tool_tip)"
    import -window root -crop 800x180+0+0 "$work/before-menu.png"
    shown=$(popups)
    xdotool mousemove 16 16 click 1
    within 5 popups_above "$shown" || fail "the menu did not open"
    settled_shot 10 "$screenshot" 800x180+0+0 "$work/before-menu.png" ||
        fail "the screen did not settle for the screenshot"
    shown=$(popups)
    xdotool key Escape
    within 5 popups_below "$shown" || fail "the menu did not close"
    tell alone
    within 5 tool_tip_is "tonvira: On" || fail "the item did not show the viewing end: $(tool_tip)"
    pass "screenshot of the tray with its menu open and the notification: $screenshot"
fi

# The right button opens the menu too, and neither button calls the item's
# own Activate, which answers with an error for an item that is a menu: this
# panel opens the menu itself. The menu the right click opened is brought up
# to date when the left click below opens it again.
shown=$(popups)
xdotool mousemove 16 16 click 3
within 5 popups_above "$shown" || fail "a right click did not open the menu"
xdotool key Escape
within 5 popups_below "$((shown + 1))" || fail "the menu did not close"
pass "a right click opens the menu as well"

# The panel opens the menu, asking AboutToShow first, which brings the newest
# menu (this panel tells nothing when a menu closes without a click). The
# state changes under the open menu: the tool tip follows, the menu holds
# still, and a click on its "Turn off" turns the service off although the
# newest menu has other rows.
shown=$(popups)
xdotool mousemove 16 16 click 1
within 5 labels_are "tonvira: On|---|Pause|Turn off|---|Open tonvira panel|$quit" ||
    fail "the opened menu reads $(labels)"
within 5 popups_above "$shown" || fail "the panel did not show the menu"
tell state paused
within 5 tool_tip_is "tonvira: Paused" || fail "the tool tip did not follow: $(tool_tip)"
[ "$(labels)" = "tonvira: On|---|Pause|Turn off|---|Open tonvira panel|$quit" ] ||
    fail "the open menu changed: $(labels)"
xdotool mousemove 60 99 click 1
within 3 served '{"t":"switch","action":"off"}' || fail "the service got no request to turn off"
within 5 labels_are "tonvira: Off|---|Turn on|---|Open tonvira panel|$quit" ||
    fail "the menu did not follow once closed: $(labels)"
! grep -q 'member=Activate' "$work/monitor.log" || fail "the panel called Activate"
pass "an open menu stays as it opened; its Turn off turns the service off; then the menu follows; neither click called Activate"

stop "$service_pid" "the dev service"
within 5 tool_tip_is "tonvira is not running" || fail "the item did not notice: $(tool_tip)"
[ "$(labels)" = "tonvira is not running|---|$quit" ] || fail "the menu reads $(labels)"
pass "with the service stopped the item shows: tonvira is not running"

within 5 registered || fail "the watcher does not list the item"

# A second copy in the same session leaves the first one alone. Its notice
# may go to a service that never answers, and is waited for half a second.
second=$(TONVIRA_TEST_LAST_NOTICE_MS=500 timeout $((20 * slow)) "$build/tonvira-menu" 2>&1) ||
    fail "a second copy ended with status $? (124: still running after $((20 * slow)) s): $second"
[ "$second" = "tonvira-menu: the icon is already running in this session" ] ||
    fail "a second copy said: $second"
kill -0 "$menu" 2>/dev/null || fail "the first copy ended when the second started"
one_item() { case "$(registered_items)" in "as 1 "*) lists_item ;; *) false ;; esac; }
within 5 one_item || fail "the tray lists $(registered_items)"
pass "a second copy said the icon is already running and ended with 0; the tray lists one item"
stop "$panel_pid" xfce4-panel
within 5 bash -c '! busctl --user status org.kde.StatusNotifierWatcher' || fail "the panel did not go"
start_panel
within 10 registered || fail "the item did not register with the restarted panel"
pass "after a restart of the panel the item is registered again"

busctl --user -- call "$item" /MenuBar com.canonical.dbusmenu Event isvu "$(id_of "$quit")" clicked s "" 0
ended_within 10 "$menu" || fail "tonvira-menu did not end within $((10 * slow)) s of Quit"
[ "$ended_status" -eq 0 ] || fail "tonvira-menu ended with status $ended_status after Quit"
pass "Quit from the menu ends tonvira-menu with status 0"

# shellcheck disable=SC2086
check=$($wrap "$build/tonvira-menu" --gui-check 2>"$work/gui-check.log") ||
    fail "--gui-check failed: $check"
[ "$check" = "gui-check ok: status item with a template picture and a menu of 3 rows, read back" ] ||
    fail "--gui-check printed $check"
pass "$check"

# Last, as it takes the session with it: the bus goes away under a running
# icon, which says so in one line and ends with status 1.
# shellcheck disable=SC2086
TONVIRA_MENU_SOCKET=$socket $wrap "$build/tonvira-menu" >/dev/null 2>"$work/bus-loss.log" &
menu=$!
pids+=($menu)
item=org.kde.StatusNotifierItem-$menu-1
within 10 registered || fail "the last icon did not register"
daemon=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
    GetConnectionUnixProcessID s org.freedesktop.DBus | cut -d' ' -f2)
started=$EPOCHREALTIME
kill -KILL "$daemon"
# A watchdog in case it never ends; its sleep goes with it.
(
    trap 'kill "$nap" 2>/dev/null; exit 0' TERM
    sleep $((5 * slow)) &
    nap=$!
    wait "$nap"
    kill -KILL "$menu" 2>/dev/null
) &
watchdog=$!
status=0
wait "$menu" || status=$?
took=$(python3 -c "print(f'{$EPOCHREALTIME - $started:.2f}')")
kill "$watchdog" 2>/dev/null || true
[ "$status" -eq 1 ] || fail "with the bus gone tonvira-menu ended with status $status after $took s"
python3 -c "import sys; sys.exit(0 if $took < 2 * $slow else 1)" ||
    fail "tonvira-menu took $took s to notice the bus was gone"
# What the program wrote, without the lines of a --wrap valgrind and the
# one that said which tray it was in.
said=$(grep -v -e '^==[0-9]*==' -e '^tonvira-menu: the icon is in the system tray' "$work/bus-loss.log" || true)
[ "$(printf '%s\n' "$said" | wc -l)" -eq 1 ] && [[ "$said" == "tonvira-menu: "* ]] ||
    fail "with the bus gone tonvira-menu wrote: $(cat "$work/bus-loss.log")"
pass "with the bus gone tonvira-menu says \"$said\" and ends with status 1 after $took s"
echo "tray: $passed passed, 0 failed"
