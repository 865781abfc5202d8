#!/usr/bin/env bash
# The dialog in the middle of a run on the virtual cutter, with the preview and the log open,
# as a PNG: starts its own Xvfb, drives the dialog with xdotool and grabs its window.
# usage: screenshot-dialog.sh BIN_DIR JOB OUT.png [WIDTHxHEIGHT]
set -euo pipefail
bin=$1 job=$2 out=$3 geometry=${4:-}
fail() { echo "screenshot: $*" >&2; exit 1; }
. "$(dirname "$0")/session.sh"
start_xvfb "${SCREEN:-1280x900}"

# A cutter slow enough that the run is caught half way.
"$bin/kerfline-cli" sim --delay 150 --log "$work/frames.log" >"$work/sim.out" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fail "the virtual cutter did not start"
device=$(head -n1 "$work/sim.out")

"$bin/kerfline" --no-settings ${KERFLINE_ARGS:-} 2>"$work/app.log" &
pids+=($!)
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' | head -n1) ||
    fail "no dialog"
# Into the corner first, so a larger size stays on the screen the grab reads.
[ -z "$geometry" ] || {
    xdotool windowmove --sync "$win" 0 0
    xdotool windowsize --sync "$win" "${geometry%x*}" "${geometry#*x}"
}
xdotool windowfocus --sync "$win"
sleep 0.3
# Focus starts on OK: OK, Cancel, file, CUT Perform, port, ... size, "...", start, the
# preview, Log.
xdotool key --clearmodifiers Tab Tab ctrl+a
xdotool type --delay 5 "$job"
xdotool key --clearmodifiers Tab Tab ctrl+a
xdotool type --delay 5 "$device"
xdotool key --clearmodifiers Tab Tab Tab Tab Tab ctrl+a
xdotool type --delay 5 "5"
# On to Log (Stop is disabled) to open the log, then back to CUT Perform.
xdotool key --clearmodifiers Tab Tab Tab Tab space
sleep 0.8 # the preview builds after a pause in the typing
xdotool key --clearmodifiers shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab shift+Tab \
    shift+Tab shift+Tab shift+Tab shift+Tab space
frames() { grep -c '^rx ' "$work/frames.log" 2>/dev/null || true; }
enough() { [ "$(frames)" -ge 6 ]; }
wait_for 10 enough || { "$bin/xshot" "$out" "$win"; fail "the run did not get going (see $out)"; }
sleep 0.2
"$bin/xshot" "$out" "$win" || fail "no screenshot"
echo "screenshot: $out"
