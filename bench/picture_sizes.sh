#!/usr/bin/env bash
# Which of the sizes a status item offers its picture in a host takes, and at
# what size it draws it. tonvira_picture_pick offers a solid square of another
# colour at each size given, all of them over the bus; a screenshot of the
# panel shows the colour (the size taken) and the square's side (the size
# drawn). A size that no host takes need not be sent; one a host takes and
# draws at another size is scaled. In trayer the icon's own dock takes a size
# from those given.
#
#   bench/picture_sizes.sh [--sides "S..."] [HOST:SIZE]...
#
# HOST:SIZE is xfce:PANEL (xfce4-panel of that size), lxqt:ICON (lxqt-panel
# 32 high with that icon size) or trayer:HEIGHT (trayer of that height, an
# XEmbed tray, where the icon's own dock picks from the sizes); by default
# the panels of the end-to-end tests: xfce:32 lxqt:22 trayer:34. --sides
# gives the sizes offered (by default the program's seven).
set -euo pipefail
. "$(dirname "$0")/../tests/e2e/session.sh"
here=$(cd "$(dirname "$0")" && pwd)

if [ "${1:-}" = "--measure" ]; then
    # Inside the private session: BUILD HOST SIZE SIDES.
    build=$2 host=$3 size=$4 sides=$5
    work=$TONVIRA_E2E_WORK
    trap cleanup EXIT
    start_xvfb 480x240x24 || fail "Xvfb did not start"
    case $host in
        xfce) start_panel ;;
        lxqt)
            lxqt-panel >>"$work/panel.log" 2>&1 &
            pids+=($!)
            within 15 busctl --user status org.kde.StatusNotifierWatcher ||
                fail "LXQt's tray did not come up"
            ;;
        trayer)
            trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel \
                --height "$size" --SetDockType true --expand false --transparent false \
                >>"$work/trayer.log" 2>&1 &
            pids+=($!)
            within 10 bash -c "xwininfo -root -tree | grep -q '(\"panel\" \"trayer\")'" ||
                fail "trayer did not come up"
            ;;
    esac
    # shellcheck disable=SC2086
    "$build/tonvira_picture_pick" $sides >>"$work/pick.log" 2>&1 &
    pids+=($!)
    drawn() {
        import -window root -crop 480x48+0+0 "$work/shot.png"
        convert "$work/shot.png" -depth 8 ppm:- | python3 "$here/picture_sizes.py" $sides
    }
    within 20 drawn || fail "no offered colour was drawn"
    # Once drawn, the next frames must agree.
    settled_shot 10 "$work/shot.png" 480x48+0+0 || fail "the panel did not settle"
    convert "$work/shot.png" -depth 8 ppm:- | python3 "$here/picture_sizes.py" $sides
    exit 0
fi

for tool in dbus-run-session Xvfb xdpyinfo xfce4-panel lxqt-panel trayer xwininfo busctl import convert python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done
sides="16 22 24 32 36 48 64"
if [ "${1:-}" = "--sides" ]; then
    sides=$2
    shift 2
fi
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(xfce:32 lxqt:22 trayer:34)
root=$(cd "$here/.." && pwd)
build=$root/build/release
cmake --build --preset release --target tonvira_picture_pick tonvira-menu-icon >/dev/null

echo "offered: $sides"
for each in "${cases[@]}"; do
    host=${each%%:*} size=${each#*:}
    work=$(mktemp -d /tmp/tonvira-sizes-XXXXXX)
    services=()
    case $host in
        xfce)
            write_panel_config "$work/config" "" "" ""
            sed -i "s|name=\"size\" type=\"uint\" value=\"32\"|name=\"size\" type=\"uint\" value=\"$size\"|" \
                "$work/config/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml"
            services=(--service org.xfce.Xfconf)
            ;;
        lxqt)
            mkdir -p "$work/config/lxqt"
            printf '[General]\n__userfile__=true\n\n[panel1]\nplugins=statusnotifier\nposition=Top\npanelSize=32\niconSize=%s\n\n[statusnotifier]\ntype=statusnotifier\n' \
                "$size" >"$work/config/lxqt/panel.conf"
            ;;
        trayer) services=(--service org.a11y.Bus) ;;
        *) echo "unknown host $host" >&2; exit 2 ;;
    esac
    result=$(in_private_session "$work" "${services[@]}" NO_AT_BRIDGE=1 "$0" --measure "$build" \
        "$host" "$size" "$sides" 2>&1 | tail -n 1)
    rm -rf "$work"
    printf '%-12s %s\n' "$each" "$result"
done
