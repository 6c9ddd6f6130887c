#!/usr/bin/env bash
# The viewing notice against a service whose viewer comes and goes every
# second for a minute: prints how many notices were sent and closed. Runs on
# a private session bus of its own with the notification recorder; needs a
# release build.
#
#   dbus-run-session -- bench/notice_flap.sh [BUILD_DIR]
set -u
b=$(cd "${1:-$(dirname "$0")/../build/release}" && pwd)
d=$(mktemp -d); s=$d/s.sock
$b/tonvira-dev-service serve $s > $d/service.log 2>&1 & sv=$!
while [ ! -S $s ]; do sleep 0.05; done
$b/tonvira-test-notifications > $d/notes.log 2>&1 & rec=$!
sleep 0.3
DISPLAY=:99 TONVIRA_MENU_SOCKET=$s $b/tonvira-menu > $d/menu.log 2>&1 & m=$!
end=$((SECONDS+60))
while [ $SECONDS -lt $end ]; do
  $b/tonvira-dev-service tell $s viewer ann >/dev/null; sleep 1
  $b/tonvira-dev-service tell $s alone >/dev/null; sleep 1
done
sleep 6
echo "notify: $(grep -c ^notify $d/notes.log) close: $(grep -c ^close $d/notes.log)"
kill $m $rec $sv
