#!/usr/bin/env bash
# What starting tonvira-menu costs a script: the terminal modes --print and
# --self-check against socat doing the same one-line exchange with the
# stand-in service, and against a static C program doing it (bench/floor.c,
# the floor), and the same program linked dynamically against libc, the one
# library tonvira-menu loads (the floor of a dynamic program). They run in interleaved rounds, each RUNS times in a row and
# in a rotating order, so that a busy moment of the machine falls on all of
# them alike; each round gives each its time over socat's, and the median
# of those ratios is printed with the median time of one run and the peak
# resident memory (the median of a few runs under /usr/bin/time).
#
#   bench/start.sh [--rounds N] [--runs K] [--before OTHER_BUILD_DIR] [BUILD_DIR]
#
# BUILD_DIR (default build/release) holds tonvira-menu and
# tonvira-dev-service; a CMake build tree is brought up to date first. With
# --before, the tonvira-menu of OTHER_BUILD_DIR (an earlier tree's build, as
# it is) runs both modes in the same rounds too.
set -euo pipefail

rounds=30
runs=20
other=""
while [ $# -gt 0 ]; do
    case "$1" in
        --rounds) rounds=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --before) other=$(cd "$2" && pwd); shift 2 ;;
        -*) echo "usage: $0 [--rounds N] [--runs K] [--before OTHER_BUILD_DIR] [BUILD_DIR]" >&2; exit 2 ;;
        *) break ;;
    esac
done
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
for tool in socat cc /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
if [ -f "$build/CMakeCache.txt" ]; then
    cmake --build "$build" --target tonvira-menu tonvira-dev-service >/dev/null
fi

work=$(mktemp -d /tmp/tonvira-start-XXXXXX)
service=
trap '[ -z "$service" ] || kill "$service" 2>/dev/null; rm -rf "$work"' EXIT
cc -O2 -static "$root/bench/floor.c" -o "$work/floor"
cc -O2 "$root/bench/floor.c" -o "$work/floor-dynamic"
socket=$work/service.sock
"$build/tonvira-dev-service" serve "$socket" >/dev/null &
service=$!
for _ in $(seq 100); do [ -S "$socket" ] && break; sleep 0.05; done
[ -S "$socket" ] || { echo "the stand-in service did not start" >&2; exit 1; }
printf '{"t":"state"}\n' >"$work/request"
export TONVIRA_MENU_SOCKET=$socket

names=(socat print self-check floor floor-dynamic)
labels=("socat" "tonvira-menu --print" "tonvira-menu --self-check" "static C floor"
    "dynamic C floor (libc)")
if [ -n "$other" ]; then
    names+=(before-print before-self-check)
    labels+=("before: --print" "before: --self-check")
fi
# Sets `command` to the command line of NAME; each reads the request on its
# standard input, which only socat uses.
command_of() {
    case $1 in
        socat) command=(socat - "UNIX-CONNECT:$socket") ;;
        print) command=("$build/tonvira-menu" --print) ;;
        self-check) command=("$build/tonvira-menu" --self-check) ;;
        floor) command=("$work/floor" "$socket") ;;
        floor-dynamic) command=("$work/floor-dynamic" "$socket") ;;
        before-print) command=("$other/tonvira-menu" --print) ;;
        before-self-check) command=("$other/tonvira-menu" --self-check) ;;
    esac
}
run_one() {
    command_of "$1"
    "${command[@]}" <"$work/request"
}

# Each must really talk to the service, or its time means nothing.
[[ $(run_one socat) == *'"t":"state"'* ]] || { echo "socat got no state answer" >&2; exit 1; }
[[ $(run_one floor) == *'"t":"state"'* ]] || { echo "the floor got no state answer" >&2; exit 1; }
[[ $(run_one floor-dynamic) == *'"t":"state"'* ]] || {
    echo "the dynamic floor got no state answer" >&2; exit 1; }
[ "$(run_one print | head -n 1)" != "tonvira is not running" ] || {
    echo "tonvira-menu --print did not reach the service" >&2; exit 1; }
run_one self-check | grep -qx 'menu self-check ok' || {
    echo "tonvira-menu --self-check failed" >&2; exit 1; }
if [ -n "$other" ]; then
    [ "$(run_one before-print | head -n 1)" != "tonvira is not running" ] || {
        echo "the earlier tonvira-menu --print did not reach the service" >&2; exit 1; }
    run_one before-self-check | grep -qx 'menu self-check ok' || {
        echo "the earlier tonvira-menu --self-check failed" >&2; exit 1; }
fi

# EPOCHREALTIME in microseconds.
now() { local t=${EPOCHREALTIME/[.,]/}; echo $((10#$t)); }
declare -A total
for ((round = 0; round < rounds; round++)); do
    line=()
    for ((i = 0; i < ${#names[@]}; i++)); do
        name=${names[(round + i) % ${#names[@]}]}
        start=$(now)
        for ((k = 0; k < runs; k++)); do run_one "$name" >/dev/null; done
        total[$name]=$(($(now) - start))
    done
    for name in "${names[@]}"; do line+=("${total[$name]}"); done
    echo "${line[*]}"
done >"$work/rounds"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# The peak resident memory of a program alone, not of a shell around it.
peak_kb() {
    command_of "$1"
    for _ in 1 2 3 4 5; do
        /usr/bin/time -f %M -o "$work/rss" "${command[@]}" <"$work/request" >/dev/null
        tail -n 1 "$work/rss"
    done | median
}

echo "start-up, $rounds interleaved rounds of $runs runs each, against the stand-in service"
printf '%-28s %10s %10s %14s\n' "" "× socat" "a run" "peak RSS"
for ((i = 0; i < ${#names[@]}; i++)); do
    column=$((i + 1))
    ratio=$(awk -v c=$column '{ printf "%.4f\n", $c / $1 }' "$work/rounds" | median)
    time_ms=$(awk -v c=$column -v k="$runs" '{ printf "%.4f\n", $c / k / 1000 }' "$work/rounds" | median)
    printf '%-28s %8.2f× %7.2f ms %11s kB\n' "${labels[i]}" "$ratio" "$time_ms" "$(peak_kb "${names[i]}")"
done
