#!/usr/bin/env bash
# What the icon tells the person beside its picture, on a private session bus
# with a notification service of the test's own and Xvfb: nothing when a tray
# comes up within ten seconds of the start; once, in words that fit the
# desktop, when none has by then, taken back when one comes; and that the
# icon is already running, to a copy started while it runs, which asks the
# service nothing and ends at once without a notification service.
#
#   notices_test.sh BUILD_DIR [--slow FACTOR]
#
# Takes about 40 seconds: the ten-second wait is waited out three times.
# Exits 77 when a tool it needs is missing.
set -euo pipefail
. "$(dirname "$0")/session.sh"

build=$(cd "$1" && pwd)
shift
slow=1
while [ $# -gt 0 ]; do
    case "$1" in
        --slow) slow=$2; shift 2 ;;
        *) echo "usage: $0 BUILD_DIR [--slow N]" >&2; exit 2 ;;
    esac
done

for tool in dbus-run-session Xvfb xfce4-panel busctl python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    work=$(mktemp -d /tmp/tonvira-e2e-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    write_panel_config "$work/config"
    TONVIRA_E2E_WORK=$work XDG_CONFIG_HOME=$work/config NO_AT_BRIDGE=1 \
        in_private_session "$0" "$build" --slow "$slow"
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT

start_xvfb 800x320x24 || fail "Xvfb did not start"
start_service "$build"

# A notification service of the test's own, which prints what it is told.
start_notifications "$build"

registered() {
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -qF "\"org.kde.StatusNotifierItem-$1-"
}
stop_panel() {
    kill "$panel_pid"
    wait "$panel_pid" 2>/dev/null || true
    within 5 bash -c '! busctl --user status org.kde.StatusNotifierWatcher' || fail "the panel did not go"
}
# Starts an icon with the environment given before it; icon is its process.
start_icon() {
    local log=$1
    shift
    env "$@" TONVIRA_MENU_SOCKET="$socket" "$build/tonvira-menu" >"$log" 2>&1 &
    icon=$!
    pids+=($icon)
    started=$SECONDS
}
stop_icon() {
    kill "$icon"
    wait "$icon" 2>/dev/null || true
}
wait_past_grace() { sleep $((started + 12 * slow - SECONDS)); }
seconds_since() { python3 -c "print(f'{$EPOCHREALTIME - $1:.2f}')"; }

# The second copies are given a service of their own, which logs every
# request it serves: it must log none.
"$build/tonvira-dev-service" serve "$work/second.sock" >"$work/second.log" 2>&1 &
pids+=($!)
within 5 test -S "$work/second.sock" || fail "the second copies' service did not start"
second_copy() {
    began=$EPOCHREALTIME
    status=0
    second=$(TONVIRA_MENU_SOCKET=$work/second.sock "$build/tonvira-menu" 2>&1) || status=$?
    took=$(seconds_since "$began")
    [ "$status" -eq 0 ] && [ "$second" = "tonvira-menu: the icon is already running in this session" ] ||
        fail "a second copy ended with status $status: $second"
    [ "$(grep -vc '^serving ' "$work/second.log")" -eq 0 ] ||
        fail "a second copy asked the service: $(cat "$work/second.log")"
    kill -0 "$icon" 2>/dev/null || fail "the first copy ended when the second started"
}

# The icon starts first, as at login, and the panel a moment later.
start_icon "$work/icon1.log" -u XDG_CURRENT_DESKTOP
sleep 2
start_panel
within 10 registered "$icon" || fail "the icon did not register with the panel that came after it"

# Meanwhile a second copy, as a person might start from the desktop's menu.
second_copy
running="notify 1 0 The tonvira menu icon is already running; ; ; urgency=1; expiry=-1"
notices_are "$running" || fail "notifications after a second start: $(notices)"
pass "a second copy told the person in a passing notice that the icon runs, asked the service nothing and ended with 0 after $took s"

wait_past_grace
notices_are "$running" || fail "a tray that came in time still brought a notice: $(notices)"
# Only which tray it is in, as always.
[ -z "$(grep -vxF 'tonvira-menu: the icon is in the system tray (StatusNotifierItem)' "$work/icon1.log")" ] ||
    fail "a tray that came in time was news: $(cat "$work/icon1.log")"
pass "with a tray up two seconds after the icon, nothing is said twelve seconds on"
stop_panel
stop_icon

# No tray comes, on GNOME and elsewhere: told once, ten seconds after start.
told() { [ "$(grep -c "No tray shows" "$work/notifications.log")" -ge "$1" ]; }
expect_told() {
    local desktop=$2 advice=$3 count=$4 log=$work/icon$1.log
    start_icon "$log" XDG_CURRENT_DESKTOP="$desktop"
    within $((15 * slow)) told "$count" || fail "nothing told without a tray ($desktop): $(notices)"
    local after=$((SECONDS - started))
    [ "$after" -ge 9 ] || fail "told after $after s, before the ten seconds were up"
    sleep $((2 * slow))
    local line="tonvira-menu: no tray shows the icon yet: ${advice,}, and it appears"
    [ "$(cat "$log")" = "$line" ] || fail "standard error ($desktop): $(cat "$log")"
    last_notice=$(tail -n 1 "$work/notifications.log")
    [[ "$last_notice" == "notify "*" 0 No tray shows the tonvira icon yet; $advice, and it appears.; ; urgency=2; expiry=0" ]] ||
        fail "the notice ($desktop): $(notices)"
    told "$((count + 1))" && fail "told more than once ($desktop): $(notices)"
    pass "without a tray on \"$desktop\", told once after $after s: $line"
}
expect_told 2 ubuntu:GNOME "Turn on the AppIndicator extension" 1

# The tray comes after all: the icon is in it, and the word taken back.
start_panel
within 10 registered "$icon" || fail "the icon did not register with a panel that came late"
id=$(echo "$last_notice" | cut -d' ' -f2)
within 5 grep -qx "close $id" "$work/notifications.log" || fail "the notice stayed: $(notices)"
pass "a tray that came late shows the icon, and the notice is taken back"
stop_panel
stop_icon

expect_told 3 XFCE "Use a tray that shows StatusNotifierItem icons" 2

# With no notification service a second copy ends at once.
kill "$recorder"
wait "$recorder" 2>/dev/null || true
within 5 bash -c '! busctl --user status org.freedesktop.Notifications' || fail "the recorder did not go"
second_copy
# The wait for a notice on its way is two seconds at most; none is.
python3 -c "import sys; sys.exit(0 if $took < 1.5 * $slow else 1)" ||
    fail "a second copy without a notification service took $took s"
pass "without a notification service a second copy ended with 0 after $took s"
echo "notices: $passed passed, 0 failed"
