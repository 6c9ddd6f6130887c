#!/usr/bin/env bash
# The instructions one redraw of the status item costs tonvira-menu, with the
# calls a real tray makes after it (the layout, the pictures, the tool tip).
# callgrind counts the main thread over a run of state changes and over an
# idle run of the same length, each in an xfce4-panel on a private session bus
# and display; the difference divided by the number of redraws it saw is the
# figure. Prints it for this tree and for an earlier commit, built on the side;
# with --parts, for this tree alone, with where it goes: each part counted by
# callgrind inside one function only, in runs side by side.
#
#   bench/redraw_cost.sh [--before REF] [--changes N] [--parts]
#
# REF defaults to the commit before the redraw was made cheaper. Builds go to
# build/release (this tree) and build/bench-before (REF, without tests).
set -euo pipefail
. "$(dirname "$0")/../tests/e2e/session.sh"

if [ "${1:-}" = "--measure" ]; then
    inner=1
    shift
else
    inner=0
fi

if [ $inner = 0 ]; then
    before=eb1d0c1
    changes=15
    parts=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --before) before=$2; shift 2 ;;
            --changes) changes=$2; shift 2 ;;
            --parts) parts=1; shift ;;
            *) echo "usage: $0 [--before REF] [--changes N] [--parts]" >&2; exit 2 ;;
        esac
    done
    for tool in dbus-run-session Xvfb xfce4-panel busctl valgrind python3 git; do
        command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
    done
    root=$(cd "$(dirname "$0")/.." && pwd)
    cd "$root"
    targets=(--target tonvira-menu tonvira-dev-service)
    cmake --preset release >/dev/null
    cmake --build --preset release "${targets[@]}" >/dev/null

    work=$(mktemp -d /tmp/tonvira-bench-XXXXXX)
    trap 'remove_session "$work"' EXIT
    write_panel_config "$work/config"
    # NAME BUILD [FUNCTION]: the figure of one run pair, counted inside
    # FUNCTION (a callgrind pattern) alone when it is given.
    measure() {
        mkdir -p "$work/$1"
        in_private_session "$work/$1" --service org.xfce.Xfconf TONVIRA_BENCH_WORK="$work/$1" \
            XDG_CONFIG_HOME="$work/config" NO_AT_BRIDGE=1 "$0" --measure "$2" "$changes" "${3:-}"
    }

    if [ $parts = 1 ]; then
        build=$root/build/release
        names=(whole redraw picture bus layout group signals)
        functions=("" 'tonvira::appkit::redraw*' 'tonvira::icon::png*' sd_bus_process
            '*MenuExport::get_layout*' '*MenuExport::get_group_properties*' sd_bus_emit_signalv)
        for i in "${!names[@]}"; do
            measure "${names[i]}" "$build" "${functions[i]}" >"$work/${names[i]}.figure" &
        done
        wait
        figure() { cut -d' ' -f1 "$work/$1.figure"; }
        bus=$(figure bus)
        rest=$((bus - $(figure layout) - $(figure group)))
        echo "instructions per redraw and where they go ($changes state changes, $(git rev-parse --short HEAD)):"
        printf '  %-62s %9s\n' "the whole redraw with the tray's calls" "$(figure whole)" \
            "the front end's redraw (menu, picture, the layer's objects)" "$(figure redraw)" \
            "  of which drawing and encoding the picture" "$(figure picture)" \
            "the calls the tray makes, read and answered" "$bus" \
            "  GetLayout" "$(figure layout)" \
            "  GetGroupProperties" "$(figure group)" \
            "  the item's GetAll, reading and sending" "$rest" \
            "the signals that tell the tray of the change" "$(figure signals)"
        exit 0
    fi

    base=$root/build/bench-before
    rm -rf "$base/src"
    mkdir -p "$base/src"
    git archive "$before" | tar -x -C "$base/src"
    cmake -S "$base/src" -B "$base/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF >/dev/null
    cmake --build "$base/build" "${targets[@]}" >/dev/null

    echo "instructions per redraw, with the tray's follow-up calls ($changes state changes):"
    printf '  before (%s): %s\n' "$(git rev-parse --short "$before")" \
        "$(measure before "$base/build")"
    printf '  after  (%s): %s\n' "$(git rev-parse --short HEAD)" \
        "$(measure after "$root/build/release")"
    exit 0
fi

# Inside the private session: BUILD CHANGES [FUNCTION].
build=$1
changes=$2
function=${3:-}
work=$TONVIRA_BENCH_WORK
trap cleanup EXIT

start_xvfb 480x320x24 || fail "Xvfb did not start"
start_panel
start_service "$build"

# Every change gives another picture, menu and tool tip, and the cycle ends
# where it starts, on "tonvira: On", as the idle run stays.
steps=("state paused" "state off" "state on" "viewer ana" "alone")
# The service is asked every 2 s and a change drawn at the next tick; under
# callgrind a pass takes a few milliseconds more.
gap=3

# Runs tonvira-menu under callgrind for a fixed time, changing the service's
# state CHANGES times or not at all, and prints the main thread's
# instructions and the number of pictures it encoded (one a redraw).
run() {
    local name=$1 count=$2
    tell normal
    tell alone
    tell state on
    local only=()
    [ -n "$function" ] && only=("--toggle-collect=$function")
    TONVIRA_MENU_SOCKET=$socket valgrind --tool=callgrind --separate-threads=yes "${only[@]}" \
        --callgrind-out-file="$work/$name.out" "$build/tonvira-menu" >"$work/$name.log" 2>&1 &
    local menu=$!
    within 60 lists_item "org.kde.StatusNotifierItem-$menu-1" || fail "the item did not register"
    # The first answer of the service is drawn, and the tray has fetched the item.
    sleep 5
    for ((i = 0; i < changes; i++)); do
        [ "$count" -gt 0 ] && tell ${steps[i % ${#steps[@]}]}
        sleep $gap
    done
    # Back to the state the idle run is in, whatever the count was.
    if [ "$count" -gt 0 ]; then
        tell alone
        tell state on
    fi
    sleep $gap
    kill -TERM "$menu"
    wait "$menu" 2>/dev/null || true
    python3 - "$work/$name.out-01" <<'PY'
import re, sys
total = 0
pictures = 0
names = {}
callee = None
for line in open(sys.argv[1]):
    if line.startswith("summary:") or line.startswith("totals:"):
        total = int(line.split()[1])
    m = re.match(r"c?fn=\((\d+)\)(?: (.*))?", line)
    if m:
        if m.group(2):
            names[m.group(1)] = m.group(2)
        if line.startswith("cfn="):
            callee = names.get(m.group(1), "")
        continue
    # One picture a redraw in the menu bar's size; the panel's sizes beside it
    # are drawn by the overloads that take a side.
    if line.startswith("calls=") and callee == "tonvira::icon::png(tonvira::model::IconKind)":
        pictures += int(line[6:].split()[0])
print(total, pictures)
PY
}

read -r idle idle_pictures < <(run idle 0)
read -r busy busy_pictures < <(run changes 1)
redraws=$((busy_pictures - idle_pictures))
# Counted inside one function, the pictures may be out of sight: every change
# is one redraw, as the whole run shows.
[ -n "$function" ] && redraws=$changes
if [ "$redraws" -le 0 ]; then
    echo "no redraw was seen" >&2
    exit 1
fi
echo "$(((busy - idle) / redraws)) ($redraws redraws; main thread $busy - $idle instructions)"
