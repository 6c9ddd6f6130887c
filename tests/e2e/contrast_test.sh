#!/usr/bin/env bash
# Whether the status item's glyph can be seen in a real tray: an xfce4-panel
# with a light and with a dark background, each with the desktop's colour
# scheme set to light, set to dark and not set at all (a settings portal of
# the test's own, or none). For every one of the five pictures a screenshot of
# the tray is taken and the glyph's contrast with the panel measured.
#
#   contrast_test.sh BUILD_DIR OUT_DIR
#
# The screenshots stay in OUT_DIR as PANEL-SCHEME-PICTURE.png, with
# contrast.txt listing every figure. How the glyph is found: the panel's
# colour is the most common colour of the tray's area; the glyph's pixels are
# those whose colour is off the panel's by more than 16 levels in a channel.
# They fall in two tones, lighter and darker than the panel (a glyph and its
# edge), and a glyph is seen when one tone stands out: the figure is the
# larger of the two tones' median contrast with the panel, counting a tone
# only when it holds at least a fifth of the glyph's pixels. Contrast is the
# ratio of relative luminances (plus 0.05) of sRGB colours. Every figure must
# reach 3:1. Exits 77 when a tool it needs is missing.
set -euo pipefail

build=$(cd "$1" && pwd)
out=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/session.sh"
least=3.0

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    for tool in dbus-run-session Xvfb xfce4-panel busctl import convert; do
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
    rm -f "$out"/*.png "$out/contrast.txt"
    work=$(mktemp -d /tmp/tonvira-contrast-XXXXXX)
    trap 'rm -rf "$work"' EXIT
    # Xfce's own light and dark panels: a solid background of the light and
    # the dark theme's colour, the dark one in the panel's dark mode.
    for panel in light dark; do
        if [ $panel = light ]; then
            rgba=(0.964706 0.960784 0.956863) dark_mode=false
        else
            rgba=(0.207843 0.207843 0.207843) dark_mode=true
        fi
        write_panel_config "$work/$panel/config" "
    <property name=\"dark-mode\" type=\"bool\" value=\"$dark_mode\"/>" "
      <property name=\"background-style\" type=\"uint\" value=\"1\"/>
      <property name=\"background-rgba\" type=\"array\">
        <value type=\"double\" value=\"${rgba[0]}\"/>
        <value type=\"double\" value=\"${rgba[1]}\"/>
        <value type=\"double\" value=\"${rgba[2]}\"/>
        <value type=\"double\" value=\"1\"/>
      </property>"
        TONVIRA_E2E_WORK=$work/$panel TONVIRA_PANEL=$panel XDG_CONFIG_HOME=$work/$panel/config \
            NO_AT_BRIDGE=1 dbus-run-session -- "$0" "$build" "$out" \
            2> >(grep -v -e "^dbus-daemon\[" -e "xfconfd" -e '^$' >&2) || exit $?
    done
    failed=$(grep -c FAIL "$out/contrast.txt" || true)
    cat "$out/contrast.txt"
    echo "contrast: $((30 - failed)) passed, $failed failed"
    [ "$failed" -eq 0 ]
    exit $?
fi

# Inside the private session of one panel.
work=$TONVIRA_E2E_WORK
panel=$TONVIRA_PANEL
trap cleanup EXIT

start_xvfb 480x320x24 || fail "Xvfb did not start"
start_panel
start_service "$build"

# The glyph's figure in one screenshot, as "RATIO (light TONE, dark TONE)".
measure() {
    convert "$1" -depth 8 ppm:- | /usr/bin/python3 -c '
import statistics, sys
from collections import Counter
data = sys.stdin.buffer.read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace(): at += 1
    end = at
    while not data[end:end + 1].isspace(): end += 1
    fields.append(int(data[at:end]) if fields else data[at:end]); at = end
at += 1
width, height = fields[1], fields[2]
pixels = [tuple(data[at + 3 * i:at + 3 * i + 3]) for i in range(width * height)]
def luminance(colour):
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (linear(c) for c in colour)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b
def contrast(a, b):
    high, low = sorted((luminance(a) + 0.05, luminance(b) + 0.05), reverse=True)
    return high / low
panel = Counter(pixels).most_common(1)[0][0]
glyph = [p for p in pixels if max(abs(a - b) for a, b in zip(p, panel)) > 16]
tones = {"light": [p for p in glyph if luminance(p) > luminance(panel)],
         "dark": [p for p in glyph if luminance(p) <= luminance(panel)]}
figures = {name: statistics.median(contrast(p, panel) for p in tone) if tone else 1.0
           for name, tone in tones.items()}
counted = [figures[name] for name, tone in tones.items() if len(tone) * 5 >= len(glyph) > 0]
light, dark = figures["light"], figures["dark"]
lights, darks = len(tones["light"]), len(tones["dark"])
print(f"{max(counted, default=1.0):.2f} (panel #{bytes(panel).hex()}, {len(glyph)} pixels:"
      f" light tone {light:.2f} x{lights}, dark tone {dark:.2f} x{darks})")'
}

pictures=(on viewing paused off down)
declare -A steps=([on]="" [viewing]="viewer ana" [paused]="alone;state paused"
    [off]="state off" [down]="silent")
declare -A tips=([on]="tonvira: On" [viewing]="Someone is viewing this screen"
    [paused]="tonvira: Paused" [off]="tonvira: Off" [down]="tonvira is not running")

for scheme in absent light dark; do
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
    TONVIRA_MENU_SOCKET=$socket "$build/tonvira-menu" >"$work/menu.log" 2>&1 &
    menu=$!
    pids+=($menu)
    item=org.kde.StatusNotifierItem-$menu-1
    tip_is() {
        busctl --user get-property "$item" /StatusNotifierItem org.kde.StatusNotifierItem ToolTip |
            grep -qF "\"$1\""
    }
    registered() {
        busctl --user get-property org.kde.StatusNotifierWatcher /StatusNotifierWatcher \
            org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems | grep -qF "\"$item"
    }
    within 20 registered || fail "the item did not register"
    for picture in "${pictures[@]}"; do
        IFS=';' read -ra commands <<<"${steps[$picture]}"
        for command in "${commands[@]}"; do
            # shellcheck disable=SC2086 # a command is words
            tell $command
        done
        within 20 tip_is "${tips[$picture]}" || fail "$picture: the item did not follow"
        # The panel draws the new picture once it has fetched it.
        sleep 1
        shot=$out/$panel-$scheme-$picture.png
        import -window root -crop 40x32+0+0 "$shot"
        figure=$(measure "$shot")
        verdict=$(/usr/bin/python3 -c "print('ok' if ${figure%% *} >= $least else 'FAIL')")
        printf '%-5s panel, scheme %-6s %-8s %s %s\n' "$panel" "$scheme" "$picture" "$verdict" \
            "$figure" >>"$out/contrast.txt"
    done
    kill "$menu"
    wait "$menu" 2>/dev/null || true
    if [ -n "$portal" ]; then
        kill "$portal"
        wait "$portal" 2>/dev/null || true
        within 15 bash -c '! busctl --user status org.freedesktop.portal.Desktop' ||
            fail "the portal did not go"
    fi
done
