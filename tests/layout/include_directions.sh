#!/usr/bin/env bash
# Fails when a source file includes what its room may not: the portable core
# includes only itself; the front end the core and itself; the tray only
# itself and the interface of the GTK module it loads (no Objective-C, no
# layer, no front end, no core); that module only itself; the AppKit-shaped
# layer the bridge, the tray and itself; the program's entry the core, the
# icon's entry points, which it loads at run time on Linux (src/bin/icon.hpp),
# and the header-only finder of its own folder, which the tray uses too.
#
#   include_directions.sh SOURCE_DIR
set -u
src=${1:?usage: include_directions.sh SOURCE_DIR}/src
status=0

# check ROOM ALLOWED_PATTERN: every quoted include and every <objc/...> under
# ROOM must match ALLOWED_PATTERN.
check() {
    local room=$1 allowed=$2 bad
    bad=$(grep -rnHE '^#include ("[^"]*"|<objc/[^>]*>)' "$src/$room" | grep -vE "#include ($allowed)")
    if [ -n "$bad" ]; then
        echo "src/$room may include only $allowed:"
        echo "$bad" | sed "s|^$src/|  src/|"
        status=1
    fi
}

check core '"core/[^"]*"'
check front '"(core|front)/[^"]*"|<objc/[^>]*>'
check platform/linux/tray '"platform/linux/(tray/[^"]*|xembed/dock\.hpp)"'
check platform/linux/xembed '"platform/linux/xembed/[^"]*"'
check platform/linux/appkit '"(front/objc\.hpp|platform/linux/(appkit|tray)/[^"]*)"|<objc/[^>]*>'
check bin/main.cpp '"(core/[^"]*|bin/icon\.hpp|platform/linux/tray/place\.hpp)"'

[ $status -eq 0 ] && echo "include directions: every room includes only what it may"
exit $status
