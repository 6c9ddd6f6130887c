# Sourced by the end-to-end scripts: starts a private Xvfb and exports its
# DISPLAY. Xvfb picks a free display number itself, but two servers starting at
# the same moment (ctest runs these scripts side by side) can both pick one and
# one then gives up; so a server that dies before telling its number is tried
# again. Needs $work and the array pids of the calling script.
start_xvfb() {
    local geometry=$1 attempt
    for attempt in 1 2 3 4 5; do
        : >"$work/display"
        Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
        local xvfb=$!
        local deadline=$((SECONDS + 10))
        while [ ! -s "$work/display" ] && kill -0 "$xvfb" 2>/dev/null && [ $SECONDS -le $deadline ]; do
            sleep 0.1
        done
        if [ -s "$work/display" ]; then
            pids+=("$xvfb")
            export DISPLAY=:$(cat "$work/display")
            return 0
        fi
        kill "$xvfb" 2>/dev/null || true
        wait "$xvfb" 2>/dev/null || true
        sleep "0.$((RANDOM % 9 + 1))"
    done
    return 1
}
