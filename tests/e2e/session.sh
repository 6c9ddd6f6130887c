# Sourced by the end-to-end scripts and the benches: what every private
# desktop session of theirs needs, in one place.

# The caller's variables that tell programs which desktop, display, bus,
# toolkit settings or folders to use; a session starts without any of them.
callers_desktop_variables() {
    compgen -e | grep -E '^(DISPLAY|WAYLAND_DISPLAY|XAUTHORITY|XDG_.*|DBUS_.*|GTK_.*|GDK_.*|QT_.*|DESKTOP_SESSION|SESSION_MANAGER|NO_AT_BRIDGE|AT_SPI_.*|TONVIRA_.*)$' || true
}

#   in_private_session WORK [--service NAME]... [NAME=VALUE]... COMMAND [ARG]...
#
# Runs COMMAND in a desktop session of its own, kept under the folder WORK
# (exported as TONVIRA_E2E_WORK): a private session bus whose configuration
# can start only the D-Bus services named with --service (from the machine's
# own service files), so that no portal, notification or desktop service of
# the machine ever comes up in it; HOME and the XDG folders under WORK
# (XDG_CONFIG_HOME is WORK/config); and none of the caller's desktop
# variables. NAME=VALUE pairs are set on top. The bus's and the desktop
# services' own chatter is kept off standard error.
in_private_session() {
    local work=$1 file
    shift
    mkdir -p "$work/services" "$work/home" "$work/config" "$work/data" "$work/cache" "$work/state"
    mkdir -p -m 700 "$work/runtime"
    while [ "${1:-}" = --service ]; do
        file=/usr/share/dbus-1/services/$2.service
        [ -f "$file" ] || { echo "FAIL: this machine has no D-Bus service $2" >&2; return 1; }
        # No systemd on this bus: the service is started by its own command.
        grep -v '^SystemdService=' "$file" >"$work/services/$2.service"
        shift 2
    done
    cat >"$work/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$work/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$work/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
    local settings=(HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
        XDG_CACHE_HOME="$work/cache" XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/runtime"
        XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
        TONVIRA_E2E_WORK="$work")
    while [[ "${1:-}" =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
        settings+=("$1")
        shift
    done
    local unset=() name
    for name in $(callers_desktop_variables); do unset+=(-u "$name"); done
    env "${unset[@]}" "${settings[@]}" dbus-run-session --config-file="$work/bus.conf" -- "$@" \
        2> >(grep -v -e "^dbus-daemon\[" -e "^dbus-run-session: dbus-daemon" \
            -e xfconfd -e xfce4-notifyd -e '^$' >&2)
}

# Removes WORK, a session's folder, once every process of that session has
# ended: services the bus started outlive it, and one that still writes its
# settings there on its way out (xfconfd does) would leave WORK half removed.
# Each is asked to end, and killed when it has not within five seconds.
remove_session() {
    local work=$1 entry pid left=()
    for entry in /proc/[0-9]*; do
        pid=${entry#/proc/}
        grep -qzxF "TONVIRA_E2E_WORK=$work" "$entry/environ" 2>/dev/null && left+=("$pid")
    done
    if [ ${#left[@]} -gt 0 ]; then
        kill "${left[@]}" 2>/dev/null || true
        for pid in "${left[@]}"; do
            timeout 5 tail --pid="$pid" -f /dev/null 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
        done
    fi
    rm -rf "$work"
}

# The five pictures in the order the tests show them, what the stand-in
# service is told to show each, and the tool tip the item then gives.
pictures=(on viewing paused off down)
declare -A picture_steps=([on]="" [viewing]="viewer ana" [paused]="alone;state paused"
    [off]="state off" [down]="silent")
declare -A picture_tips=([on]="tonvira: On" [viewing]="Someone is viewing this screen"
    [paused]="tonvira: Paused" [off]="tonvira: Off" [down]="tonvira is not running")

# Tells the stand-in service, through the script's own tell, to show PICTURE,
# and waits up to 20 s for the item's tool tip (the script's tip_is) to say so.
show_picture() {
    local command commands
    IFS=';' read -ra commands <<<"${picture_steps[$1]}"
    for command in "${commands[@]}"; do
        # shellcheck disable=SC2086 # a command is words
        tell $command
    done
    within 20 tip_is "${picture_tips[$1]}"
}

# Writes an xfce4-panel configuration with one panel holding its systray
# under CONFIG_HOME (the session's XDG_CONFIG_HOME). PANELS_XML is put among
# the panels' own properties, PANEL_XML among the panel's; SECOND_PLUGIN_XML,
# when given, is a plugin-2 that follows the systray.
write_panel_config() {
    local config_home=$1 panels_xml=${2:-} panel_xml=${3:-} second=${4:-} second_id=""
    [ -z "$second" ] || second_id='
        <value type="int" value="2"/>'

    local dir=$config_home/xfce4/xfconf/xfce-perchannel-xml
    mkdir -p "$dir"
    cat >"$dir/xfce4-panel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>$panels_xml
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>$panel_xml
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>$second_id
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>$second
  </property>
</channel>
XML
}

# Waits for PID, a process of the script's, to end: SECONDS at most
# (stretched by slow), after which it is killed and 1 returned. Its exit
# status is then in ended_status. It looks every 20 ms: bash's `wait -n` on
# the process and a timer, tried before, now and then missed the process's
# end on a busy machine and waited out the timer (100 s under valgrind).
ended_within() {
    local pid=$2 deadline=$(($(now_usec) + $1 * ${slow:-1} * 1000000))
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$(now_usec)" -ge "$deadline" ]; then
            kill -KILL "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
            return 1
        fi
        sleep 0.02
    done
    ended_status=0
    wait "$pid" 2>/dev/null || ended_status=$?
    return 0
}

# Ends PID with SIGTERM and waits for it; fails, naming WHAT, when it is
# still there ten seconds on.
stop() {
    kill "$1" 2>/dev/null || true
    ended_within 10 "$1" || fail "$2 did not end within $((10 * ${slow:-1})) s of SIGTERM"
}

# Inside a session: the processes in pids are ended when the script ends,
# killed when they do not end on their own within five seconds.
pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do ended_within 5 "$pid" || true; done
}

# Waits up to SECONDS for COMMAND to succeed; a script run under a slow
# wrapper (valgrind, say) stretches every wait by setting slow.
within() {
    local deadline=$((SECONDS + $1 * ${slow:-1}))
    shift
    until "$@" >/dev/null 2>&1; do
        [ $SECONDS -le $deadline ] || return 1
        sleep 0.1
    done
}

# The time in microseconds, and a wait until such a time (at once when it
# has passed): for a check that something did not happen by then.
now_usec() { echo "${EPOCHREALTIME//[!0-9]/}"; }
wait_until_usec() {
    local left=$(($1 - $(now_usec)))
    [ $left -le 0 ] || sleep "$((left / 1000000)).$(printf '%06d' $((left % 1000000)))"
}
# Seconds since a time in microseconds, with two decimals.
seconds_since_usec() {
    local took=$(($(now_usec) - $1))
    printf '%d.%02d\n' $((took / 1000000)) $((took % 1000000 / 10000))
}

# Takes a screenshot of the part GEOMETRY (WxH+X+Y) of the screen into FILE
# once what is drawn there has settled: three grabs in a row alike and, with
# BEFORE (an earlier screenshot), unlike that. Waits SECONDS at most.
pixels_of() { convert "$1" -depth 8 rgb:- | md5sum; }
# One grab, and whether it makes three alike in a row: within's step.
shot_settled() {
    import -window root -crop "$shot_geometry" "$shot_file"
    local now
    now=$(pixels_of "$shot_file")
    if [ "$now" = "$shot_last" ] && [ "$now" != "$shot_before" ]; then
        shot_alike=$((shot_alike + 1))
    else
        shot_alike=0
    fi
    shot_last=$now
    [ $shot_alike -ge 2 ]
}
settled_shot() {
    shot_file=$2 shot_geometry=$3 shot_before="" shot_last="" shot_alike=0
    [ -z "${4:-}" ] || shot_before=$(pixels_of "$4")
    within "$1" shot_settled
}

# Whether COMMAND stays false for SECONDS (at least): for what must not
# happen once the program has had the chance (a fence first makes that
# chance short).
stays_false() { ! within "$@"; }

# How many windows that bypass the window manager (menus, notices) show on
# the session's display, and whether more than N do.
popups() { /usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/x_probe.py" popups; }
popups_above() { [ "$(popups)" -gt "$1" ]; }
popups_below() { [ "$(popups)" -lt "$1" ]; }

# Ends the script with a failure and the tail of every log in $work.
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
    exit 1
}

# Starts a private Xvfb of GEOMETRY and exports its DISPLAY; xvfb_pid is
# its process. Xvfb picks a free display number itself and tells it
# (-displayfd), so no number is guessed; but another server starting at
# the same moment on a number near it (ctest runs these scripts side by
# side, and other X servers may come and go on the machine) can take the
# number it chose, and it then gives up. So a server that dies before it tells its number, or that does not
# answer on it, is started again. It listens on the abstract socket alone,
# which every client here tries first: a server of the usual kind that
# starts or ends on the same number replaces or removes the socket file in
# /tmp/.X11-unix, and with it the display, but cannot touch that one. It
# never resets: by default an X server resets when its last client leaves
# (the check that it answers, say), and a client that comes meanwhile
# cannot open the display.
start_xvfb() {
    local geometry=$1 attempt xvfb number
    for attempt in 1 2 3 4 5 6 7 8; do
        # The number comes through a pipe: read as soon as it is written, and
        # at the end of the pipe when the server dies first.
        rm -f "$work/display"
        mkfifo "$work/display"
        Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -nolisten unix -noreset 3>"$work/display" >>"$work/xvfb.log" 2>&1 &
        xvfb=$!
        number=""
        read -r -t "$((10 * ${slow:-1}))" number <"$work/display" || true
        if [ -n "$number" ] && within 5 xdpyinfo -display ":$number" && kill -0 "$xvfb" 2>/dev/null; then
            pids+=("$xvfb")
            xvfb_pid=$xvfb
            export DISPLAY=:$number
            return 0
        fi
        echo "Xvfb attempt $attempt failed (display '${number}')" >>"$work/xvfb.log"
        kill "$xvfb" 2>/dev/null || true
        ended_within 5 "$xvfb" || true
        sleep "0.$((RANDOM % 9 + 1))"
    done
    return 1
}

# Starts xfce4-panel on the session's display and waits for its tray;
# panel_pid is the panel's process.
start_panel() {
    xfce4-panel --disable-wm-check >>"$work/panel.log" 2>&1 &
    panel_pid=$!
    pids+=("$panel_pid")
    within 15 busctl --user status org.kde.StatusNotifierWatcher ||
        fail "the panel's tray did not come up"
}

# Starts the stand-in service of BUILD on $work/service.sock (socket);
# service_pid is its process, and `tell ARGS` changes what it answers.
start_service() {
    build_of_service=$1
    socket=$work/service.sock
    "$build_of_service/tonvira-dev-service" serve "$socket" >"$work/service.log" 2>&1 &
    service_pid=$!
    pids+=("$service_pid")
    within 5 test -S "$socket" || fail "the dev service did not start"
}
tell() { "$build_of_service/tonvira-dev-service" tell "$socket" "$@" >/dev/null; }

# Whether the panel's watcher lists the item of the bus name NAME (by default
# $item), which registers by its object's path: as its connection's unique
# name with that path after it (GNOME's extension puts an @ between), as
# watchers list such an item, or as NAME itself.
lists_item() {
    local name=${1:-$item} unique
    unique=$(busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus \
        GetNameOwner s "$name" 2>/dev/null | sed -nE 's/^s "(.*)"$/\1/p')
    [ -n "$unique" ] || return 1
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems |
        grep -qE "\"(${unique//./\\.}|${name//./\\.})(@?/[^\"]*)?\""
}

# Starts the recording notification service of BUILD as `recorder`, with
# the options that follow (--close-late MS, say); `notices` gives what it was
# told so far, one call a field, and `notices_are TEXT` compares it.
notifications_up() { busctl --user status org.freedesktop.Notifications; }
start_notifications() {
    "$1/tonvira-test-notifications" "${@:2}" >"$work/notifications.log" 2>&1 &
    recorder=$!
    pids+=("$recorder")
    within 5 notifications_up || fail "the notification recorder did not start"
}
notices() { paste -sd'|' "$work/notifications.log"; }
notices_are() { [ "$(notices)" = "$1" ]; }

# Counts the checks that passed, each with its line.
passed=0
pass() {
    passed=$((passed + 1))
    echo "ok: $*"
}
