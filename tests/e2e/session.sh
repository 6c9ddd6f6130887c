# Sourced by the end-to-end scripts and the redraw bench: what every private
# desktop session of theirs needs.

# Runs COMMAND in a private session bus of its own, with the bus's and the
# desktop services' own chatter kept off standard error.
in_private_session() {
    dbus-run-session -- "$@" 2> >(grep -v -e "^dbus-daemon\[" -e "^dbus-run-session: dbus-daemon" \
        -e xfconfd -e xfce4-notifyd -e '^$' >&2)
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

# Inside a session: the processes in pids are ended when the script ends.
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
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

# Ends the script with a failure and the tail of every log in $work.
fail() {
    echo "FAIL: $*" >&2
    for log in "$work"/*.log; do echo "--- $log" >&2; tail -n 20 "$log" >&2; done
    exit 1
}

# Starts a private Xvfb of GEOMETRY and exports its DISPLAY. Xvfb picks a free
# display number itself, but two servers starting at the same moment (ctest
# runs these scripts side by side) can both pick one and one then gives up;
# so a server that dies before telling its number is tried again.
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

# Starts the recording notification service of BUILD as `recorder`;
# `notices` gives what it was told so far, one call a field, and
# `notices_are TEXT` compares it.
notifications_up() { busctl --user status org.freedesktop.Notifications; }
start_notifications() {
    "$1/tonvira-test-notifications" >"$work/notifications.log" 2>&1 &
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
