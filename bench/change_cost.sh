#!/usr/bin/env bash
# What one change of state costs the desktop: the bytes on the session bus,
# the instructions of tonvira-menu and those of the panel, per change, for a
# tray that draws icon names and has the icons installed (xfce4-panel with
# XDG_CURRENT_DESKTOP=XFCE) and for a tray that reads pixmaps alone (the same
# panel with no desktop named). Each runs in a private session bus and Xvfb
# display, with the panel and tonvira-menu under callgrind and dbus-monitor
# recording the bus; an idle stretch and a stretch of CHANGES changes of the
# same length are counted in one run, and their difference divided by the
# changes. For this tree and an earlier commit (--before REF, default the
# tree before the picture was sent once), built on the side in
# build/bench-change-before, all four sessions side by side.
#
#   bench/change_cost.sh [--before REF] [--changes N]
#
# The icons are installed in a data directory of the session's own, from this
# tree's build, for both trees alike; the earlier tree's build-tree theme is
# taken away, so that neither names a theme path of its own.
set -euo pipefail
. "$(dirname "$0")/../tests/e2e/session.sh"

if [ "${1:-}" = "--measure" ]; then
    # Inside the private session: BUILD CHANGES.
    build=$2 changes=$3
    work=$TONVIRA_E2E_WORK
    trap cleanup EXIT
    start_xvfb 480x320x24 || fail "Xvfb did not start"
    # The tray is a plugin process of the panel's own: counted is the process
    # that owns the watcher.
    valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$work/panel-%p.out" \
        xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
    pids+=($!)
    within 60 busctl --user status org.kde.StatusNotifierWatcher ||
        fail "the panel's tray did not come up"
    panel=$(busctl --user status org.kde.StatusNotifierWatcher | sed -n 's/^PID=//p')
    start_service "$build"
    tell normal
    tell alone
    tell state on
    TONVIRA_MENU_SOCKET=$socket valgrind --tool=callgrind --callgrind-out-file="$work/menu.out" \
        "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
    menu=$!
    pids+=("$menu")
    within 60 lists_item "org.kde.StatusNotifierItem-$menu-1" || fail "the item did not register"
    # The first answer is drawn and the panel has fetched the item.
    sleep 6
    # Every change gives another picture, menu and tool tip, and the cycle
    # ends where it starts, on "tonvira: On". The service is asked every 2 s
    # and a change drawn at the next tick; under callgrind a pass is slower.
    steps=("state paused" "state off" "state on" "viewer ana" "alone")
    gap=3
    # Instructions of PID since the last zeroing, all threads.
    instructions() {
        local before
        before=$(ls "$work/$2".out* 2>/dev/null | wc -l)
        callgrind_control -d "$1" >/dev/null 2>&1
        within 20 bash -c "[ \$(ls '$work/$2'.out* | wc -l) -gt $before ]" || fail "no dump of $2"
        local newest
        newest=$(ls -t "$work/$2".out* | head -n 1)
        # Whole once its totals are written.
        within 20 grep -qE '^(summary|totals):' "$newest" || fail "the dump of $2 was not finished"
        awk '/^(summary|totals):/ { print $2; exit }' "$newest"
    }
    # One stretch: NAME COUNT; prints bus bytes, the program's and the panel's instructions.
    stretch() {
        callgrind_control -z "$menu" >/dev/null 2>&1
        callgrind_control -z "$panel" >/dev/null 2>&1
        dbus-monitor --session --pcap >"$work/$1.pcap" 2>/dev/null &
        local monitor=$!
        # Listening once it has written the capture's header.
        within 5 test -s "$work/$1.pcap" || fail "dbus-monitor did not start"
        for ((i = 0; i < changes; i++)); do
            [ "$2" -gt 0 ] && tell ${steps[i % ${#steps[@]}]}
            sleep $gap
        done
        kill "$monitor"
        wait "$monitor" 2>/dev/null || true
        local bytes
        bytes=$(python3 - "$work/$1.pcap" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
magic = struct.unpack("<I", data[:4])[0]
order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
at, total = 24, 0
while at + 16 <= len(data):
    _, _, captured, _ = struct.unpack(order + "IIII", data[at:at + 16])
    total += captured
    at += 16 + captured
print(total)
PY
)
        echo "$bytes $(instructions "$menu" menu) $(instructions "$panel" "panel-$panel")"
    }
    read -r idle_bytes idle_menu idle_panel < <(stretch idle 0)
    read -r busy_bytes busy_menu busy_panel < <(stretch busy 1)
    tell alone
    tell state on
    echo "$(((busy_bytes - idle_bytes) / changes)) $(((busy_menu - idle_menu) / changes))" \
        "$(((busy_panel - idle_panel) / changes))"
    exit 0
fi

before=ae65611
changes=10
while [ $# -gt 0 ]; do
    case "$1" in
        --before) before=$2; shift 2 ;;
        --changes) changes=$2; shift 2 ;;
        *) echo "usage: $0 [--before REF] [--changes N]" >&2; exit 2 ;;
    esac
done
for tool in dbus-run-session dbus-monitor Xvfb xfce4-panel busctl valgrind callgrind_control python3 git; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
targets=(--target tonvira-menu tonvira-dev-service)
cmake --preset release >/dev/null
cmake --build --preset release "${targets[@]}" tonvira-install-files >/dev/null
base=$root/build/bench-change-before
rm -rf "$base/src"
mkdir -p "$base/src"
git archive "$before" | tar -x -C "$base/src"
cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$base/build" "${targets[@]}" >/dev/null
rm -rf "$base/build/icons"

work=$(mktemp -d /tmp/tonvira-change-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share"
cp -r "$root/build/release/icons" "$work/share/icons"
# NAME BUILD DESKTOP: one session's figures into $work/NAME.figure.
measure() {
    mkdir -p "$work/$1"
    write_panel_config "$work/$1/config"
    local desktop=()
    [ -z "$3" ] || desktop=(XDG_CURRENT_DESKTOP="$3")
    in_private_session "$work/$1" --service org.xfce.Xfconf NO_AT_BRIDGE=1 "${desktop[@]}" \
        XDG_DATA_DIRS="$work/share:/usr/local/share:/usr/share" \
        "$0" --measure "$2" "$changes" >"$work/$1.figure" 2>"$work/$1.log"
}
measure before-names "$base/build" XFCE &
measure after-names "$root/build/release" XFCE &
measure before-pixmaps "$base/build" "" &
measure after-pixmaps "$root/build/release" "" &
wait
row() {
    local figure
    figure=$(tail -n 1 "$work/$1.figure")
    [ -n "$figure" ] || { echo "$1 gave no figure:" >&2; tail -n 20 "$work/$1.log" >&2; exit 1; }
    read -r bytes menu panel <<<"$figure"
    printf '%-34s %12s %14s %14s\n' "$2" "$bytes" "$menu" "$panel"
}
echo "per change ($changes changes, before $(git rev-parse --short "$before"), after $(git rev-parse --short HEAD)):"
printf '%-34s %12s %14s %14s\n' "" "bus bytes" "tonvira-menu" "xfce4-panel"
row before-names "before, Xfce, icons installed"
row after-names "after, Xfce, icons installed"
row before-pixmaps "before, pixmaps alone"
row after-pixmaps "after, pixmaps alone"
