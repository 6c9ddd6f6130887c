#!/usr/bin/env bash
# Runs the release preset's tests RUNS times in a row on a machine under
# stress: stress-ng keeps every core busy, and X servers of their own come and
# go on the display numbers the tests' servers pick from (some killed hard,
# leaving their lock files behind). Reports the failures of each test; the
# output of a run with failures stays in build/soak/run-N.log.
#
#   tests/soak_suite.sh RUNS
#
# Exits 1 when any run had a failure.
set -euo pipefail

runs=${1:?usage: tests/soak_suite.sh RUNS}
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "usage: tests/soak_suite.sh RUNS" >&2; exit 2; }
cd "$(dirname "$0")/.."
for tool in stress-ng Xvfb ctest; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (Debian: apt-get install $tool)" >&2; exit 1; }
done
cores=$(nproc)
out=build/soak
mkdir -p "$out"
rm -f "$out"/run-*.log

echo "Building the release preset"
cmake --preset release >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }
cmake --build --preset release >"$out/build.log" 2>&1 || { tail -n 40 "$out/build.log"; exit 1; }

helpers=()
stop_helpers() {
    for pid in "${helpers[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap stop_helpers EXIT

# Every core busy for as long as the runs go on.
stress-ng --cpu "$cores" --cpu-method all --timeout 0 --quiet &
helpers+=($!)

# X servers that come and go on the low display numbers, where Xvfb's
# -displayfd search begins: each takes a free number for a fraction of a
# second to two seconds and then ends, now and then killed without warning.
churn() {
    local server=""
    trap '[ -z "$server" ] || kill -KILL "$server" 2>/dev/null; exit 0' TERM
    while :; do
        Xvfb ":$((RANDOM % 12))" -nolisten tcp -screen 0 64x64x24 >/dev/null 2>&1 &
        server=$!
        sleep "$((RANDOM % 2)).$((RANDOM % 10))"
        if [ $((RANDOM % 3)) -eq 0 ]; then kill -KILL "$server" 2>/dev/null || true; else kill "$server" 2>/dev/null || true; fi
        wait "$server" 2>/dev/null || true
        server=""
    done
}
for _ in 1 2 3; do
    churn &
    helpers+=($!)
done

declare -A failures=()
failed_runs=0
for run in $(seq 1 "$runs"); do
    failed_list=build/release/Testing/Temporary/LastTestsFailed.log
    rm -f "$failed_list"
    started=$(date +%s)
    status=0
    ctest --preset release -j "$cores" >"$out/run-$run.log" 2>&1 || status=$?
    took=$(($(date +%s) - started))
    if [ "$status" -eq 0 ]; then
        echo "run $run/$runs: passed in $took s"
        rm -f "$out/run-$run.log"
        continue
    fi
    failed_runs=$((failed_runs + 1))
    names=()
    if [ -f "$failed_list" ]; then
        while IFS=: read -r _ name; do
            names+=("$name")
            failures[$name]=$((${failures[$name]:-0} + 1))
        done <"$failed_list"
    else
        names=("(ctest itself, status $status)")
        failures["(ctest itself)"]=$((${failures["(ctest itself)"]:-0} + 1))
    fi
    echo "run $run/$runs: FAILED in $took s: ${names[*]} (log: $out/run-$run.log)"
done

echo "soak: $runs runs of the release tests with $cores cores loaded and X servers coming and going"
if [ "$failed_runs" -eq 0 ]; then
    echo "soak: 0 failures"
    exit 0
fi
echo "soak: $failed_runs of $runs runs failed; failures per test:"
for name in "${!failures[@]}"; do printf '  %-50s %d of %d runs\n' "$name" "${failures[$name]}" "$runs"; done | sort
exit 1
