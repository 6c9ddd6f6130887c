#!/usr/bin/env bash
# Whether the status item's glyph can be seen in a real tray, and whether it
# takes the panel's side. First an xfce4-panel with a light and a dark
# background forced on it, each with the desktop's colour scheme set to
# light, set to dark and not set at all (a settings portal of the test's own,
# or none). Then panels in the colours of their desktop's own theme, with a
# clock beside the tray: Xfce with a light and a dark GTK theme named by its
# XSETTINGS manager (xfsettingsd) and no portal, Xfce's panel in its dark
# mode, Xfce with a dark theme and the portal set, and LXQt's panel with its
# light and its dark theme. Xfce's panel draws the icon by name where the
# icons are installed, which the first three Xfce cases make so by naming the
# build tree, whose theme the build wrote, as a data directory; xfce-portal
# runs without, as from the build tree, and is given the pixmaps. Last, bars
# that say nothing of their colours: LXQt's panel painted black, #2b2b2b,
# #dcdcdc and white by a theme of the test's own, with no desktop named, no
# portal, no XSETTINGS manager and no XEmbed tray, on which the glyph's fill
# itself (the colour most of its pixels have, leaving out its black or white
# edge and the rims) must reach 3:1. For every one of the five pictures a
# screenshot of the tray is
# taken and the glyph's contrast with the panel measured. Each panel is a
# CASE of its own, a session of its own, so that ctest runs them side by side:
# PANEL-SCHEME for Xfce's forced backgrounds (light-absent, light-light,
# light-dark, dark-absent, dark-light, dark-dark), xfce-light, xfce-dark,
# xfce-dark-mode, xfce-portal, lxqt-light, lxqt-dark, and bare-000000,
# bare-2b2b2b, bare-dcdcdc and bare-ffffff.
#
#   contrast_test.sh BUILD_DIR OUT_DIR CASE
#
# The screenshots stay in OUT_DIR as PANEL-SCHEME-PICTURE.png, with
# contrast-CASE.txt listing the case's figures. How the glyph is found: the panel's
# colour is the most common colour of the tray's area (on a themed panel, of
# each row of the whole panel, since a theme may paint a gradient); the
# glyph's pixels are those whose colour is off the panel's by more than 16
# levels in a channel.
# They fall in two tones, lighter and darker than the panel (a glyph and its
# edge), and a glyph is seen when one tone stands out: the figure is the
# larger of the two tones' median contrast with the panel, counting a tone
# only when it holds at least a fifth of the glyph's pixels. Contrast is the
# ratio of relative luminances (plus 0.05) of sRGB colours. Every figure must
# reach 3:1. On the themed panels the glyph's own colour (sampled inside the
# glyph, where no edge is) must also be on the side of the panel that the
# clock's text is, lighter or darker: the icons beside it are drawn in that
# colour. Exits 77 when a tool it needs is missing.
set -euo pipefail

[ $# -eq 3 ] || { echo "usage: $0 BUILD_DIR OUT_DIR CASE" >&2; exit 2; }
build=$(cd "$1" && pwd)
out=$2
case=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/session.sh"
least=3.0

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    case $case in
        light-absent | light-light | light-dark | dark-absent | dark-light | dark-dark) ;;
        xfce-light | xfce-dark | xfce-dark-mode | xfce-portal | lxqt-light | lxqt-dark) ;;
        bare-000000 | bare-2b2b2b | bare-dcdcdc | bare-ffffff) ;;
        *) echo "$0: no case $case" >&2; exit 2 ;;
    esac
    for tool in dbus-run-session dbus-monitor Xvfb xdpyinfo xfce4-panel xfsettingsd lxqt-panel busctl \
        xdotool import convert; do
        if ! command -v "$tool" >/dev/null; then
            echo "SKIP: $tool is not installed"
            exit 77
        fi
    done
    if ! /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null; then
        echo "SKIP: python3-dbus or python3-gi is not installed"
        exit 77
    fi
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    rm -f "$out/contrast-$case.txt" "$out/clicks-$case.txt"
    work=$(mktemp -d /tmp/tonvira-contrast-XXXXXX)
    trap 'remove_session "$work"' EXIT
    config=$work/config
    # Xfce's own light and dark panels: a solid background of the light and
    # the dark theme's colour, the dark one in the panel's dark mode.
    if [ "${case%%-*}" = light ] || [ "${case%%-*}" = dark ]; then
        panel=${case%%-*} scheme=${case#*-}
        if [ $panel = light ]; then
            rgba=(0.964706 0.960784 0.956863) dark_mode=false
        else
            rgba=(0.207843 0.207843 0.207843) dark_mode=true
        fi
        write_panel_config "$config" "
    <property name=\"dark-mode\" type=\"bool\" value=\"$dark_mode\"/>" "
      <property name=\"background-style\" type=\"uint\" value=\"1\"/>
      <property name=\"background-rgba\" type=\"array\">
        <value type=\"double\" value=\"${rgba[0]}\"/>
        <value type=\"double\" value=\"${rgba[1]}\"/>
        <value type=\"double\" value=\"${rgba[2]}\"/>
        <value type=\"double\" value=\"1\"/>
      </property>"
        in_private_session "$work" --service org.xfce.Xfconf TONVIRA_PANEL=$panel \
            TONVIRA_SCHEME="$scheme" NO_AT_BRIDGE=1 \
            "$0" "$build" "$out" "$case" || status=$?
    else
        # The desktops' own themes: a panel, a clock, and what says the shade.
        desktop=$case
        case $desktop in
            xfce-light) theme=Adwaita dark_mode=false ;;
            xfce-dark | xfce-portal) theme=Adwaita-dark dark_mode=false ;;
            xfce-dark-mode) theme=Adwaita dark_mode=true ;;
        esac
        if [ "${desktop%%-*}" = xfce ]; then
            write_panel_config "$config" "
    <property name=\"dark-mode\" type=\"bool\" value=\"$dark_mode\"/>" "" "
    <property name=\"plugin-2\" type=\"string\" value=\"clock\">
      <property name=\"mode\" type=\"uint\" value=\"2\"/>
      <property name=\"digital-format\" type=\"string\" value=\"WWWW\"/>
    </property>"
            cat >"$config/xfce4/xfconf/xfce-perchannel-xml/xsettings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xsettings" version="1.0">
  <property name="Net" type="empty">
    <property name="ThemeName" type="string" value="$theme"/>
  </property>
</channel>
XML
            current=XFCE
        else
            mkdir -p "$config/lxqt"
            if [ "${desktop%%-*}" = bare ]; then
                # A theme of the test's own, whose one rule paints the panel;
                # no desktop is named, so the icon does not read it.
                mkdir -p "$work/data/lxqt/themes/$desktop"
                printf 'LXQtPanel #BackgroundWidget { background-color: #%s; }\n' \
                    "${desktop#bare-}" >"$work/data/lxqt/themes/$desktop/lxqt-panel.qss"
                printf '[General]\ntheme=%s\n' "$desktop" >"$config/lxqt/lxqt.conf"
                current=""
            else
                printf '[General]\ntheme=%s\n' "${desktop#lxqt-}" >"$config/lxqt/lxqt.conf"
                current=LXQt
            fi
            cat >"$config/lxqt/panel.conf" <<INI
[General]
__userfile__=true

[panel1]
plugins=statusnotifier, worldclock
position=Top
desktop=0
panelSize=32
iconSize=22
alignment=-1
width=100
width-percent=true

[statusnotifier]
type=statusnotifier
alignment=Left

[worldclock]
type=worldclock
formatType=custom
customFormat=WWWW
INI
        fi
        services=()
        [ "$current" != XFCE ] || services=(--service org.xfce.Xfconf)
        data_dirs=/usr/local/share:/usr/share
        case $desktop in
            xfce-light | xfce-dark | xfce-dark-mode) data_dirs=$build:$data_dirs ;;
        esac
        in_private_session "$work" "${services[@]}" TONVIRA_DESKTOP=$desktop \
            XDG_CURRENT_DESKTOP=$current XDG_DATA_DIRS=$data_dirs NO_AT_BRIDGE=1 \
            "$0" "$build" "$out" "$case" || status=$?
    fi
    [ "${status:-0}" -eq 0 ] || exit "$status"
    figures=$out/contrast-$case.txt
    failed=$(grep -c FAIL "$figures" || true)
    cat "$figures"
    [ ! -f "$out/clicks-$case.txt" ] || cat "$out/clicks-$case.txt"
    if [ "${case%%-*}" = bare ]; then
        echo "contrast ($case): worst fill $(awk '{ print $5 }' "$figures" | sort -g | head -n 1)"
    fi
    echo "contrast ($case): $(($(wc -l <"$figures") - failed)) passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
fi

# Inside the private session of one panel.
work=$TONVIRA_E2E_WORK
desktop=${TONVIRA_DESKTOP:-}
panel=${TONVIRA_PANEL:-$desktop}
trap cleanup EXIT

start_xvfb 480x320x24 || fail "Xvfb did not start"
# A forced background's tray alone, or a themed panel whole.
if [ -z "$desktop" ]; then shot_geometry=40x32+0+0; else shot_geometry=480x32+0+0; fi
no_items() {
    busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
        org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -qx 'as 0'
}
tray_columns=24
case $desktop in
    xfce-*)
        xfsettingsd --disable-wm-check >>"$work/xfsettingsd.log" 2>&1 &
        pids+=($!)
        # The manager takes its selection once it has read its settings.
        within 10 /usr/bin/python3 "$here/x_probe.py" owned _XSETTINGS_S0 ||
            fail "xfsettingsd did not take the display's settings selection"
        start_panel
        ;;
    lxqt-* | bare-*)
        # LXQt's panel has a grip before the tray.
        tray_columns=40
        lxqt-panel >>"$work/panel.log" 2>&1 &
        panel_pid=$!
        pids+=("$panel_pid")
        within 15 busctl --user status org.kde.StatusNotifierWatcher ||
            fail "LXQt's tray did not come up"
        ;;
    *) start_panel ;;
esac
start_service "$build"

# The glyph's figure in one screenshot (panel_shot.py says how), with a
# second argument of the glyph in that many columns at the left; and on a
# themed panel which side the glyph's and the clock's colours are on.
measure() { convert "$1" -depth 8 ppm:- | /usr/bin/python3 "$here/panel_shot.py" figure ${2:+"$2"}; }
sides() { convert "$1" -depth 8 ppm:- | /usr/bin/python3 "$here/panel_shot.py" sides "$2" "$3"; }
fill() { convert "$1" -depth 8 ppm:- | /usr/bin/python3 "$here/panel_shot.py" fill "$2"; }

schemes=("${TONVIRA_SCHEME:-absent}")
[ -z "$desktop" ] || schemes=(absent)
[ "$desktop" != xfce-portal ] || schemes=(dark)
for scheme in "${schemes[@]}"; do
    portal=""
    if [ $scheme != absent ]; then
        number=$([ $scheme = dark ] && echo 1 || echo 2)
        "$here/settings_portal.py" "$number" >"$work/portal.log" 2>&1 &
        portal=$!
        pids+=($portal)
        within 30 busctl --user status org.freedesktop.portal.Desktop || fail "the portal did not start"
    fi
    tell normal
    tell alone
    tell state on
    # The tray as it is without the icon, to tell when the icon is drawn.
    within 10 no_items || fail "the tray still lists an item"
    settled_shot 10 "$work/previous.png" "$shot_geometry" || fail "the empty tray did not settle"
    if [ "$desktop" = lxqt-light ]; then
        dbus-monitor --session "type='method_call',interface='org.kde.StatusNotifierItem'" \
            "type='error'" >"$work/monitor.log" 2>&1 &
        pids+=($!)
    fi
    TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
    menu=$!
    pids+=($menu)
    item=org.kde.StatusNotifierItem-$menu-1
    tip_is() {
        busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip |
            grep -qF "\"$1\""
    }
    within 20 lists_item || fail "the item did not register"
    # By name with the icons installed on Xfce, and else by its pixmaps.
    icon_name=""
    case $desktop in
        xfce-light | xfce-dark | xfce-dark-mode) icon_name=tonvira-menu-on-symbolic ;;
    esac
    icon_name_is() {
        [ "$(busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem \
            IconName)" = "s \"$1\"" ]
    }
    within 10 icon_name_is "$icon_name" || fail "the item's IconName is not \"$icon_name\""
    for picture in "${pictures[@]}"; do
        show_picture "$picture" || fail "$picture: the item did not follow"
        # The panel draws the new picture once it has fetched it: the tray
        # differs from the picture before, and holds still.
        shot=$out/$panel-$scheme-$picture.png
        settled_shot 20 "$shot" "$shot_geometry" "$work/previous.png" ||
            fail "$picture: the tray did not settle on a new picture"
        cp "$shot" "$work/previous.png"
        if [ -z "$desktop" ]; then
            figure=$(measure "$shot")
            verdict=$(/usr/bin/python3 -c "print('ok' if ${figure%% *} >= $least else 'FAIL')")
            printf '%-5s panel, scheme %-6s %-8s %s %s\n' "$panel" "$scheme" "$picture" \
                "$verdict" "$figure" >>"$out/contrast-$case.txt"
        elif [ "${desktop%%-*}" = bare ]; then
            # A bar that says nothing: the fill itself must stand out.
            figure=$(fill "$shot" "$tray_columns")
            verdict=$(/usr/bin/python3 -c "print('ok' if ${figure%% *} >= $least else 'FAIL')")
            printf '%-14s %-8s %s fill %s\n' "$panel" "$picture" "$verdict" "$figure" \
                >>"$out/contrast-$case.txt"
        else
            # The whole panel; the figure is the tray's.
            figure=$(measure "$shot" "$tray_columns")
            side=$(sides "$shot" "$picture" "$tray_columns")
            verdict=$(/usr/bin/python3 -c "print('ok' if ${figure%% *} >= $least and
                '$side'.endswith('same side') else 'FAIL')")
            printf '%-14s %-8s %s %s; %s\n' "$panel" "$picture" "$verdict" "${figure%% (*}" \
                "$side" >>"$out/contrast-$case.txt"
        fi
    done
    if [ "$desktop" = lxqt-light ]; then
        # How this panel opens the menu: on the right button alone. The left
        # one calls Activate, which the item answers with an error, as it is
        # a menu; the panel opens nothing then, and the item goes on.
        read -r x y < <(convert "$shot" -depth 8 ppm:- |
            /usr/bin/python3 "$here/panel_shot.py" where "$tray_columns")
        shown=$(popups)
        xdotool mousemove "$x" "$y" click 3
        within 10 popups_above "$shown" || fail "a right click did not open the menu"
        xdotool key Escape
        within 10 popups_below "$((shown + 1))" || fail "the menu did not close"
        activated() { grep -q 'error_name=org.freedesktop.DBus.Error.NotSupported' "$work/monitor.log"; }
        xdotool mousemove "$x" "$y" click 1
        within 10 activated || fail "a left click did not call Activate: $(cat "$work/monitor.log")"
        stays_false 2 popups_above "$shown" || fail "a left click opened something"
        tip_is "tonvira is not running" || fail "the item did not go on after Activate"
        echo "lxqt clicks: the right one opens the menu; the left one calls Activate, answered NotSupported, and opens nothing" \
            >"$out/clicks-$case.txt"
    fi
    stop "$menu" tonvira-menu
    if [ -n "$portal" ]; then
        stop "$portal" "the settings portal"
        within 15 bash -c '! busctl --user status org.freedesktop.portal.Desktop' ||
            fail "the portal did not go"
    fi
done
