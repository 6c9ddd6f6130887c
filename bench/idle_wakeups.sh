#!/usr/bin/env bash
# How often an idle icon wakes up: tonvira-menu registered in a real tray
# (xfce4-panel on a private session bus and Xvfb display) against the
# stand-in service, which answers the same state all along. Its threads'
# voluntary context switches over SECONDS are the wake-ups (each is a block
# that something ended); strace then shows, over as long again, which calls
# it waits in (the main loop's epoll_wait, the polling thread's sleep and its
# socket's poll). Both are printed per second.
#
#   bench/idle_wakeups.sh [--seconds N] [BUILD_DIR]
#
# BUILD_DIR (default build/release) holds tonvira-menu and tonvira-dev-service.
set -euo pipefail
. "$(dirname "$0")/../tests/e2e/session.sh"

if [ -z "${TONVIRA_BENCH_WORK:-}" ]; then
    seconds=60
    while [ $# -gt 0 ]; do
        case "$1" in
            --seconds) seconds=$2; shift 2 ;;
            -*) echo "usage: $0 [--seconds N] [BUILD_DIR]" >&2; exit 2 ;;
            *) break ;;
        esac
    done
    root=$(cd "$(dirname "$0")/.." && pwd)
    build=$(cd "${1:-$root/build/release}" && pwd)
    for tool in dbus-run-session Xvfb xfce4-panel busctl strace; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
    done
    work=$(mktemp -d /tmp/tonvira-idle-XXXXXX)
    trap 'remove_session "$work"' EXIT
    write_panel_config "$work/config"
    in_private_session "$work" --service org.xfce.Xfconf TONVIRA_BENCH_WORK="$work" NO_AT_BRIDGE=1 \
        "$0" "$seconds" "$build"
    exit $?
fi

# Inside the private session.
work=$TONVIRA_BENCH_WORK
seconds=$1
build=$2
trap cleanup EXIT
start_xvfb 800x320x24 || fail "Xvfb did not start"
start_service "$build"
start_panel
TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
menu=$!
pids+=("$menu")
registered() {
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -q '"'
}
within 10 registered || fail "the icon did not register with the panel"
# Start-up, the panel's first reads and the first state are over by then.
sleep 3

# Every time a thread blocks and is woken counts as a voluntary context switch.
switches() {
    cat /proc/"$menu"/task/*/status 2>/dev/null | awk '/^voluntary_ctxt_switches/ { n += $2 } END { print n }'
}
first=$(switches)
sleep "$seconds"
woken=$(($(switches) - first))
kill -0 "$menu" 2>/dev/null || fail "the icon ended during the count"
# Then which calls they wait in, over as long again (strace slows each call,
# so it is not running during the first count).
timeout -s INT "$seconds" strace -f -c -p "$menu" -o "$work/strace" 2>/dev/null || true
kill -0 "$menu" 2>/dev/null || fail "the icon ended during the count"
awk -v s="$seconds" -v woken="$woken" '
    # The calls column is the fourth whether or not an errors column follows.
    $NF ~ /^(epoll_wait|epoll_pwait|clock_nanosleep|nanosleep|poll|ppoll|futex)$/ { waits[$NF] = $4 }
    $NF == "total" { all = $4 }
    END {
        printf "idle over %d s: %.2f wake-ups a second; calls that may wait, a second:", s, woken / s
        for (name in waits) printf " %s %.2f", name, waits[name] / s
        printf "; all system calls %.2f a second\n", all / s
    }' "$work/strace"
