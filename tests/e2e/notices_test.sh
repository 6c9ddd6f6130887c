#!/usr/bin/env bash
# What the icon tells the person beside its picture, on a private session bus
# with a notification service of the test's own and Xvfb. Each PART is a
# session of its own, so that ctest runs them side by side:
#
#   in-time            a tray that comes within the grace of the start is no news
#                      (the program's own ten seconds); a copy started while the icon
#                      runs says so in a passing notice, asks the service nothing, ends
#   gnome, elsewhere   no tray comes: told once, after the grace and not before, in
#                      words that fit the desktop; then on GNOME the icon is ended by
#                      SIGTERM and takes the word back, elsewhere a tray that comes
#                      late takes the icon and the word is taken back
#   no-notifications   without a notification service a second copy ends at once
#   quit, terminated   while the notice says someone views the screen, the icon
#                      quits from its menu, or gets SIGTERM: it closes the notice
#                      first, and ends within its short wait for that although the
#                      service answers the close a minute late; the quit comes
#                      while the service, a second and a half late, still owes the notice's id
#
#   notices_test.sh BUILD_DIR PART [--slow FACTOR]
#
# The parts where no tray comes shorten the grace to two seconds. Exits 77
# when a tool it needs is missing.
set -euo pipefail
. "$(dirname "$0")/session.sh"

usage() {
    echo "usage: $0 BUILD_DIR in-time|gnome|elsewhere|no-notifications|quit|terminated [--slow N]" >&2
    exit 2
}
[ $# -ge 2 ] || usage
build=$(cd "$1" && pwd)
part=$2
shift 2
slow=1
while [ $# -gt 0 ]; do
    case "$1" in
        --slow) slow=$2; shift 2 ;;
        *) usage ;;
    esac
done
# The grace the program is given where no tray comes, in seconds.
short_grace=2
case $part in
    in-time) grace_setting=() ;;
    gnome | elsewhere) grace_setting=(TONVIRA_TEST_TRAY_GRACE_MS=$((short_grace * 1000))) ;;
    no-notifications) grace_setting=() ;;
    # No tray comes, and nothing is to be said of that meanwhile.
    quit | terminated) grace_setting=(TONVIRA_TEST_TRAY_GRACE_MS=600000) ;;
    *) usage ;;
esac

for tool in dbus-run-session Xvfb xdpyinfo xfce4-panel busctl python3; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    work=$(mktemp -d /tmp/tonvira-e2e-XXXXXX)
    trap 'remove_session "$work"' EXIT
    write_panel_config "$work/config"
    in_private_session "$work" --service org.xfce.Xfconf NO_AT_BRIDGE=1 "${grace_setting[@]}" \
        "$0" "$build" "$part" --slow "$slow"
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT

start_xvfb 800x320x24 || fail "Xvfb did not start"
start_service "$build"
# A notification service of the test's own, which prints what it is told;
# where the icon ends, one that answers a close a minute late.
case $part in
    no-notifications) ;;
    quit) start_notifications "$build" --notify-late 1500 --close-late 60000 ;;
    terminated) start_notifications "$build" --close-late 60000 ;;
    *) start_notifications "$build" ;;
esac

registered() { lists_item "org.kde.StatusNotifierItem-$1-1"; }
on_bus() { busctl --user status "org.kde.StatusNotifierItem-$1-1"; }
# Whether the icon answers as the session's icon, as a second copy asks it:
# from then on a second copy finds it.
answers_as_icon() {
    busctl --user call org.tonvira.Menu /org/tonvira/Menu org.tonvira.Menu Running
}
# Starts an icon with the environment given before it; icon is its process,
# started_usec the moment just before it started.
start_icon() {
    local log=$1
    shift
    started_usec=$(now_usec)
    env "$@" TONVIRA_MENU_SOCKET="$socket" "$build/tonvira-menu" >"$log" 2>&1 &
    icon=$!
    pids+=($icon)
}

# The second copies are given a service of their own, which logs every
# request it serves: it must log none.
"$build/tonvira-dev-service" serve "$work/second.sock" >"$work/second.log" 2>&1 &
pids+=($!)
within 5 test -S "$work/second.sock" || fail "the second copies' service did not start"
second_copy() {
    local began
    began=$(now_usec)
    status=0
    second=$(TONVIRA_MENU_SOCKET=$work/second.sock timeout $((20 * slow)) "$build/tonvira-menu" 2>&1) ||
        status=$?
    took=$(seconds_since_usec "$began")
    [ "$status" -ne 124 ] || fail "a second copy was still running after $took s: $second"
    [ "$status" -eq 0 ] && [ "$second" = "tonvira-menu: the icon is already running in this session" ] ||
        fail "a second copy ended with status $status: $second"
    [ "$(grep -vc '^serving ' "$work/second.log")" -eq 0 ] ||
        fail "a second copy asked the service: $(cat "$work/second.log")"
    kill -0 "$icon" 2>/dev/null || fail "the first copy ended when the second started"
}
in_tray_line='^tonvira-menu: the icon is in the system tray \((XEmbed|StatusNotifierItem)\)$'

case $part in
in-time)
    # The icon starts first, as at login, and the panel once the icon is up.
    start_icon "$work/icon.log" -u XDG_CURRENT_DESKTOP
    within 10 on_bus "$icon" || fail "the icon did not come on the bus: $(cat "$work/icon.log")"
    start_panel
    within 10 registered "$icon" || fail "the icon did not register with the panel that came after it"
    came=$(seconds_since_usec "$started_usec")
    # The check below needs the tray to have come in time; past the grace
    # the machine is too slow for it.
    [ "${came%.*}" -lt 8 ] || fail "the panel took $came s to take the icon, near the grace of 10 s"

    # Meanwhile a second copy, as a person might start from the desktop's menu.
    within 10 answers_as_icon || fail "the icon does not answer as the session's icon"
    second_copy
    running="notify 1 0 The tonvira menu icon is already running; ; ; urgency=1; expiry=-1"
    notices_are "$running" || fail "notifications after a second start: $(notices)"
    pass "a second copy told the person in a passing notice that the icon runs, asked the service nothing and ended with 0 after $took s"

    wait_until_usec $((started_usec + (10 + 2 * slow) * 1000000))
    notices_are "$running" || fail "a tray that came in time still brought a notice: $(notices)"
    # Only which tray it is in, as always: the panel's XEmbed tray may take
    # the icon for a moment before its StatusNotifierItem tray does.
    [ -z "$(grep -vE "$in_tray_line" "$work/icon.log")" ] &&
        [ "$(tail -n 1 "$work/icon.log")" = "tonvira-menu: the icon is in the system tray (StatusNotifierItem)" ] ||
        fail "a tray that came in time was news: $(cat "$work/icon.log")"
    pass "with a tray up $came s after the icon, nothing is said $((10 + 2 * slow)) s on"
    ;;
gnome | elsewhere)
    # No tray comes: told once, after the grace, in the desktop's words.
    if [ "$part" = gnome ]; then
        desktop=ubuntu:GNOME advice="Turn on the AppIndicator extension"
    else
        desktop=XFCE advice="Use a tray that shows StatusNotifierItem icons"
    fi
    told() { [ "$(grep -c "No tray shows" "$work/notifications.log")" -ge "$1" ]; }
    log=$work/icon.log
    start_icon "$log" XDG_CURRENT_DESKTOP="$desktop"
    within $((short_grace + 10 * slow)) told 1 || fail "nothing told without a tray ($desktop): $(notices)"
    after=$(seconds_since_usec "$started_usec")
    [ "$(python3 -c "print($after >= $short_grace)")" = True ] ||
        fail "told after $after s, before the grace of $short_grace s was up"
    line="tonvira-menu: no tray shows the icon yet: ${advice,}, and it appears"
    within 5 grep -qxF "$line" "$log" || fail "standard error ($desktop): $(cat "$log")"
    [ "$(cat "$log")" = "$line" ] || fail "standard error ($desktop): $(cat "$log")"
    last_notice=$(tail -n 1 "$work/notifications.log")
    [[ "$last_notice" == "notify "*" 0 No tray shows the tonvira icon yet; $advice, and it appears.; ; urgency=2; expiry=0" ]] ||
        fail "the notice ($desktop): $(notices)"
    pass "without a tray on \"$desktop\", told after $after s: $line"
    id=$(echo "$last_notice" | cut -d' ' -f2)

    if [ "$part" = gnome ]; then
        # Ended before any tray came: the word goes with the icon.
        kill -TERM "$icon"
        ended_within 10 "$icon" || fail "the icon did not end within $((10 * slow)) s of SIGTERM"
        [ "$ended_status" -eq $((128 + 15)) ] || fail "after SIGTERM the icon ended with status $ended_status"
        within 5 grep -qx "close $id" "$work/notifications.log" || fail "the word stayed: $(notices)"
        pass "ended by SIGTERM before any tray came, the icon took its word back"
        echo "notices ($part): $passed passed, 0 failed"
        exit 0
    fi

    # The tray comes after all: the icon is in it, and the word taken back.
    # It was told once: a second telling would have come before this.
    start_panel
    within 10 registered "$icon" || fail "the icon did not register with a panel that came late"
    within 5 grep -qx "close $id" "$work/notifications.log" || fail "the notice stayed: $(notices)"
    told 2 && fail "told more than once ($desktop): $(notices)"
    [ "$(grep -cxF "$line" "$log")" -eq 1 ] && [ -z "$(grep -vxF "$line" "$log" | grep -vE "$in_tray_line")" ] ||
        fail "standard error ($desktop), once the tray came: $(cat "$log")"
    pass "told only once on \"$desktop\"; a tray that came late shows the icon, and the notice is taken back"
    ;;
no-notifications)
    start_icon "$work/icon.log"
    within 10 on_bus "$icon" || fail "the icon did not come on the bus: $(cat "$work/icon.log")"
    within 10 answers_as_icon || fail "the icon does not answer as the session's icon"
    second_copy
    # The wait for a notice on its way is two seconds at most; none is.
    python3 -c "import sys; sys.exit(0 if $took < 1.5 * $slow else 1)" ||
        fail "a second copy without a notification service took $took s"
    pass "without a notification service a second copy ended with 0 after $took s"
    ;;
quit | terminated)
    # In a tray of the newer kind, so that no XEmbed dock is tried: loading
    # GTK holds the icon's loop up for a while.
    start_panel
    start_icon "$work/icon.log"
    within 10 registered "$icon" || fail "the icon did not register: $(cat "$work/icon.log")"
    tell viewer alice
    within 10 grep -q "^notify 1 0 Someone is viewing this screen;" "$work/notifications.log" ||
        fail "no notice that someone views the screen: $(notices)"
    if [ "$part" = quit ]; then
        quit_row=$(busctl --user --json=short -- call "org.kde.StatusNotifierItem-$icon-1" /MenuBar \
            com.canonical.dbusmenu GetLayout iias 0 -1 0 | python3 -c '
import json, sys
for child in json.load(sys.stdin)["data"][1][2]:
    number, properties, _ = child["data"]
    if properties.get("label", {}).get("data", "").startswith("Quit"):
        print(number)')
        [ -n "$quit_row" ] || fail "the menu has no Quit row"
        ended_usec=$(now_usec)
        busctl --user -- call "org.kde.StatusNotifierItem-$icon-1" /MenuBar com.canonical.dbusmenu \
            Event isvu "$quit_row" clicked s "" 0
        way="Quit" want_status=0
    else
        ended_usec=$(now_usec)
        kill -TERM "$icon"
        way="SIGTERM" want_status=$((128 + 15))
    fi
    # The service answers the close a minute on; the icon waits two seconds at most.
    ended_within 10 "$icon" || fail "the icon did not end within $((10 * slow)) s of $way"
    took=$(seconds_since_usec "$ended_usec")
    [ "$ended_status" -eq "$want_status" ] || fail "after $way the icon ended with status $ended_status"
    within 5 grep -qx "close 1" "$work/notifications.log" || fail "the notice was not closed: $(notices)"
    [ -z "$(grep -vE "$in_tray_line" "$work/icon.log")" ] || fail "after $way the icon said: $(cat "$work/icon.log")"
    pass "after $way the icon closed its notice and ended with status $ended_status in $took s, not waiting for the close's answer"
    ;;
esac
echo "notices ($part): $passed passed, 0 failed"
