#!/usr/bin/env bash
# The status item in GNOME Shell's top bar, through its AppIndicator
# extension: a check run by hand, not by CTest, as CI has neither GNOME Shell
# nor the extension (Debian's gnome-shell and
# gnome-shell-extension-appindicator, installed by hand).
#
# Four sessions: the icons installed where the icon theme finds them (a
# temporary prefix first among the data directories), on which the item
# gives its picture by name alone, and not installed, on which it gives its
# pixmaps; each in the default and in the dark style. Each session is sealed
# as the other end-to-end ones are, with an Xvfb of its own in which GNOME
# Shell runs as the X11 compositor (so xdotool and import work), in unsafe
# mode so that its Eval call can hide the overview and read the menu; and,
# as the shell will not start without one, a system bus of its own on which
# nothing runs. For each of the five pictures the top bar's right part is
# saved, and the glyph cut from it (and enlarged eight times) with its
# contrast against the bar; then a left and a right click on the icon must
# open the menu with the item's rows, and a click on "Pause" in it pause the
# service.
#
#   gnome_by_hand.sh BUILD_DIR [OUT_DIR [CASE]]
#
# CASE (installed-default, installed-prefer-dark, absent-default or
# absent-prefer-dark) runs that one alone. Prints an ok: or not ok: line for
# each check and says where the screenshots and the shell's logs are
# (OUT_DIR, or a new folder under /tmp). Exits 77 when a tool it needs is
# missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/session.sh"
build=$(cd "$1" && pwd)
extension=ubuntu-appindicators@ubuntu.com

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    for tool in gnome-shell dbus-run-session dbus-daemon gdbus gsettings Xvfb xdpyinfo busctl \
        dbus-monitor xdotool import convert python3 cmake; do
        command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
    done
    [ -d "/usr/share/gnome-shell/extensions/$extension" ] ||
        { echo "SKIP: gnome-shell-extension-appindicator is not installed"; exit 77; }
    out=${2:-$(mktemp -d /tmp/tonvira-gnome-shots-XXXXXX)}
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    prefix=$(mktemp -d /tmp/tonvira-gnome-prefix-XXXXXX)
    work=""
    trap '[ -z "$work" ] || remove_session "$work"; rm -rf "$prefix"' EXIT
    cmake --install "$build" --prefix "$prefix" >/dev/null
    status=0
    for icons in installed absent; do
        data_dirs=/usr/local/share:/usr/share
        [ $icons = absent ] || data_dirs=$prefix/share:$data_dirs
        for scheme in default prefer-dark; do
            [ -z "${3:-}" ] || [ "$3" = $icons-$scheme ] || continue
            work=$(mktemp -d /tmp/tonvira-gnome-XXXXXX)
            in_private_session "$work" --service ca.desrt.dconf XDG_CURRENT_DESKTOP=GNOME \
                XDG_SESSION_TYPE=x11 XDG_DATA_DIRS="$data_dirs" NO_AT_BRIDGE=1 \
                TONVIRA_GNOME_CASE=$icons-$scheme "$0" "$build" "$out" || status=1
            remove_session "$work"
            work=""
        done
    done
    echo "screenshots: $out"
    exit $status
fi

# Inside the private session of one case.
work=$TONVIRA_E2E_WORK
out=$2
case=$TONVIRA_GNOME_CASE
keep_logs() {
    local log
    for log in shell bus; do
        [ ! -f "$work/$log.log" ] || cp "$work/$log.log" "$out/$case-$log.log"
    done
}
trap 'cleanup; keep_logs' EXIT
failed=0
not_ok() {
    failed=$((failed + 1))
    echo "not ok: $case: $*"
}

start_xvfb 1280x800x24 || fail "Xvfb did not start"

# GNOME Shell asks logind on the system bus for its session and does not
# start without a system bus; on this one nothing answers, which it takes.
mkdir -p "$work/system"
sed -e 's|<type>session</type>|<type>system</type>|' -e "s|$work/runtime|$work/system|" \
    "$work/bus.conf" >"$work/system.conf"
dbus-daemon --config-file="$work/system.conf" --nofork --print-address=3 \
    3>"$work/system-address" >>"$work/system-bus.log" 2>&1 &
pids+=($!)
within 5 test -s "$work/system-address" || fail "the system bus did not start"
DBUS_SYSTEM_BUS_ADDRESS=$(head -n 1 "$work/system-address")
export DBUS_SYSTEM_BUS_ADDRESS

gsettings set org.gnome.shell disable-user-extensions false
gsettings set org.gnome.shell enabled-extensions "['$extension']"
gsettings set org.gnome.desktop.interface color-scheme "${case#*-}"
gnome-shell --x11 --replace --unsafe-mode >"$work/shell.log" 2>&1 &
pids+=($!)
within 30 busctl --user status org.kde.StatusNotifierWatcher ||
    fail "the AppIndicator extension's watcher did not come up"

# The shell's answer to a piece of JavaScript, as gdbus prints it.
shell_eval() { gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "$1"; }
evals_to() { [ "$(shell_eval "$1")" = "(true, '$2')" ]; }
# The shell ends its start in its overview, whose bar is see-through; the
# overview cannot be closed before.
within 20 evals_to 'const l = Main.layoutManager, o = Main.overview; if (!l._startingUp) o.hide();
    l._startingUp || o.visible || o.animationInProgress' false || fail "the overview did not close"

# The right part of the top bar, where the extension puts its icons; the clock
# in the middle stays out, as its minute may change between two shots.
bar=380x32+900+0
bar_left=900
settled_shot 10 "$work/previous.png" $bar || fail "the empty bar did not settle"
cp "$work/previous.png" "$work/empty.png"

start_service "$build"
# What the shell asked of the item, and the errors on the bus.
dbus-monitor --session "type='error'" "type='method_call',interface='org.freedesktop.DBus.Properties'" \
    >"$work/bus.log" 2>&1 &
pids+=($!)
property() { busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem "$1"; }
tip_is() { property ToolTip | grep -qF "\"$1\""; }
registered() { lists_item; }
# The extension's indicators; and where the first one's button is on the
# screen, as X Y WIDTH HEIGHT.
indicators='Object.keys(Main.panel.statusArea).filter(k => k.startsWith("appindicator"))
    .map(k => Main.panel.statusArea[k])'
indicator_box() {
    shell_eval "$indicators.map(a => [...a.get_transformed_position(), ...a.get_transformed_size()]
        .map(Math.round).join(' '))[0]" | sed -nE "s/^\(true, '\"([0-9 ]+)\"'\)$/\1/p" | grep .
}

# The extension (46) at times drops an item a second or so after it came:
# it clears the Id and Menu it has read when its watch of the item's bus name
# reports the owner late, fails on reading them again ("Argument two may not
# be null"), removes the icon and says the item is unregistered. The item
# then registers again, and is back in the bar a moment later.
dropped() { grep -qF "While initalizing proxy for $item:" "$work/shell.log"; }
TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
menu=$!
pids+=("$menu")
item=org.kde.StatusNotifierItem-$menu-1
within 20 registered || fail "the item did not register: $(cat "$work/menu.log")"
within 10 indicator_box || fail "the item is not in the bar"
if stays_false 3 dropped; then
    pass "$case: the item is in the bar"
else
    no_indicator() { ! indicator_box; }
    within 10 registered && within 10 indicator_box && stays_false 3 no_indicator ||
        fail "the extension dropped the item, and it did not come back"
    pass "$case: the extension dropped the item as it came, and it is back in the bar"
fi


if [ "${case%%-*}" = installed ]; then
    want_name='s "tonvira-menu-on-symbolic"' want_pixmaps='a(iiay) 0'
else
    want_name='s ""' want_pixmaps='a(iiay) 2'
fi
within 10 tip_is "tonvira: On" || fail "the item did not show the service on"
name=$(property IconName)
pixmaps=$(property IconPixmap | cut -d' ' -f1,2)
if [ "$name" = "$want_name" ] && [ "$pixmaps" = "$want_pixmaps" ]; then
    pass "$case: the item gives IconName $name and IconPixmap $pixmaps"
else
    not_ok "the item gives IconName $name and IconPixmap $pixmaps, not $want_name and $want_pixmaps"
fi

ppm() { convert "$1" -depth 8 ppm:-; }
declare -A seen=()
for picture in "${pictures[@]}"; do
    show_picture "$picture" || fail "$picture: the item did not follow"
    shot=$out/$case-$picture-bar.png
    if ! settled_shot 20 "$shot" $bar "$work/previous.png"; then
        not_ok "$picture: the bar did not settle on a picture new after the one before"
        continue
    fi
    convert "$shot" +repage "$shot"
    cp "$shot" "$work/previous.png"
    [ "$picture" != on ] || import -window root "$out/$case-screen.png"
    if ! box=$(indicator_box); then
        not_ok "$picture: no icon in the bar"
        continue
    fi
    read -r left top width height <<<"$box"
    glyph=$out/$case-$picture.png
    convert "$shot" -crop "${width}x$height+$((left - bar_left))+$top" +repage "$glyph"
    convert "$glyph" -filter point -resize 800% "$out/$case-$picture-x8.png"
    sum=$(pixels_of "$glyph")
    again=${seen[$sum]:-}
    seen[$sum]=$picture
    figure=$(ppm "$glyph" | /usr/bin/python3 "$here/panel_shot.py" figure)
    fill=$(ppm "$glyph" | /usr/bin/python3 "$here/panel_shot.py" fill "$width")
    # The ink: what differs from the bar's colour in the corner by over 6 %.
    ink=$(convert "$glyph" -fuzz 6% -trim -format '%wx%h' info:)
    where="button ${width}x$height px at x $left, y $top, ink $ink px"
    # With no picture of the item's the extension's icon shows its own
    # stand-in, the theme's image-loading-symbolic (three dots).
    if ! evals_to "$indicators.map(a => a._icon.gicon !== null)[0]" true; then
        not_ok "$picture: the extension has no picture of the item's and shows image-loading-symbolic" \
            "($where, item status $(property Status)); contrast $figure"
    elif [ -n "$again" ]; then
        not_ok "$picture: the icon ($where) looks as $again did"
    else
        pass "$case: $picture: icon $where; contrast $figure; fill $fill"
    fi
done

# The menu as the shell holds it: whether it is open, and its rows.
menu_js="const P = imports.ui.popupMenu; $indicators.map(a => a.menu)
    .map(m => [m.isOpen, m._getMenuItems().map(i => i instanceof P.PopupSeparatorMenuItem ? \"---\" : i.label.text)])"
menu_is() { evals_to "$menu_js" "$1"; }
# Where the row LABEL is on the screen, its middle.
row_at() {
    shell_eval "const P = imports.ui.popupMenu; $indicators.map(a => a.menu._getMenuItems())
        .flat().filter(i => !(i instanceof P.PopupSeparatorMenuItem) && i.label.text === '$1')
        .map(i => { const [x, y] = i.get_transformed_position(); const [w, h] = i.get_transformed_size();
                    return [Math.round(x + w / 2), Math.round(y + h / 2)]; })[0]" |
        sed -E "s/^\(true, '\[([0-9]+),([0-9]+)\]'\)$/\1 \2/"
}
served() { grep -qF "$1" "$work/service.log"; }

tell normal
tell alone
tell state on
within 10 tip_is "tonvira: On" || fail "the item did not show the service on again"
quit="Quit the menu icon (the connection stays as it is)"
rows='"tonvira: On","---","Pause","Turn off","---","Open tonvira panel","'$quit'"'
if read -r left top width height < <(indicator_box); then
    x=$((left + width / 2)) y=$((top + height / 2))
    for button in 1 3; do
        xdotool mousemove "$x" "$y" click "$button"
        if within 5 menu_is "[[true,[$rows]]]"; then
            pass "$case: button $button opens the menu: $rows"
        else
            not_ok "button $button: the menu reads $(shell_eval "$menu_js")"
        fi
        # The menu the right button opened stays open for the screenshot.
        [ "$button" = 3 ] && break
        xdotool key Escape
        within 5 menu_is "[[false,[$rows]]]" || not_ok "Escape did not close the menu"
    done
    import -window root -crop 520x320+760+0 +repage "$out/$case-menu.png"
    read -r px py <<<"$(row_at Pause)"
    if [ -n "${px:-}" ]; then
        xdotool mousemove "$px" "$py" click 1
        if within 5 served '{"t":"switch","action":"pause"}' && within 5 tip_is "tonvira: Paused"; then
            pass "$case: a click on Pause in the menu paused the service"
        else
            not_ok "a click on Pause at $px,$py did not pause the service"
        fi
    else
        not_ok "the menu has no Pause row to click"
    fi
else
    not_ok "no icon to click"
fi

[ "$failed" -eq 0 ]
