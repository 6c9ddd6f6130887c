#!/usr/bin/env bash
# Runs the GNUstep tests that FILTER names (a GoogleTest filter) in a desktop
# session of their own: a private Xvfb, bus and HOME, where GNUstep keeps its
# defaults. Exits 77 when a tool or GNUstep's X back end is missing.
#
#   gnustep_test.sh TEST_BINARY FILTER
set -euo pipefail
. "$(dirname "$0")/../e2e/session.sh"

[ $# -eq 2 ] || { echo "usage: $0 TEST_BINARY FILTER" >&2; exit 2; }
binary=$1
filter=$2

for tool in dbus-run-session Xvfb xdpyinfo; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed"
        exit 77
    fi
done
if ! compgen -G "/usr/lib/GNUstep/Bundles/libgnustep-back-*.bundle" >/dev/null; then
    echo "SKIP: GNUstep's X back end is not installed (Debian's gnustep-back0.29-cairo)"
    exit 77
fi

if [ -z "${TONVIRA_E2E_WORK:-}" ]; then
    work=$(mktemp -d /tmp/tonvira-gnustep-XXXXXX)
    trap 'remove_session "$work"' EXIT
    # The viewing notice lingers 300 ms, not seconds, after the viewing ends.
    in_private_session "$work" TONVIRA_TEST_NOTICE_LINGER_MS=300 "$0" "$binary" "$filter"
    exit $?
fi

# Inside the private session.
work=$TONVIRA_E2E_WORK
trap cleanup EXIT
start_xvfb 800x600x24 || fail "Xvfb did not start"
# No window manager runs on the private display: GNUstep is told not to look
# for one's window decorations, which it would report missing once per style.
"$binary" --gtest_filter="$filter" -GSX11HandlesWindowDecorations NO
