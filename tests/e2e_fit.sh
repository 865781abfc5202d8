#!/usr/bin/env bash
# The window on a 1366x768 screen with a window manager (openbox, so windows have a title bar
# and borders) and a 40-pixel taskbar at the bottom: at scale 1, 1.5 and 2, in both languages,
# with the log and a notice, the whole frame stays within what the taskbar leaves free.
# usage: e2e_fit.sh TEST_DIALOG
set -euo pipefail
test_dialog=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
start_xvfb 1366x768
# The taskbar: a margin the window manager keeps free, which it leaves out of the work area.
sed 's|<bottom>0</bottom>|<bottom>40</bottom>|' /etc/xdg/openbox/rc.xml >"$work/rc.xml"
openbox --config-file "$work/rc.xml" 2>"$work/openbox.log" &
pids+=($!)
managed() { xprop -root _NET_WORKAREA 2>/dev/null | grep -q ', 728'; }
wait_for 10 managed || fail "openbox did not take the screen: $(cat "$work/openbox.log")"
for scale in 1 1.5 2; do
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale KERFLINE_FRAMED=1 \
        "$test_dialog" --gtest_filter='AtScale.TheWindowStaysOnTheScreen' >"$work/at-$scale.log" 2>&1 ||
        { cat "$work/at-$scale.log" >&2; fail "at scale $scale"; }
    echo "scale $scale: within the work area"
done
