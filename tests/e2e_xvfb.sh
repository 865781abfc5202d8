#!/usr/bin/env bash
# End to end on a real X server: type a job and a port into the dialog, press "CUT Perform",
# see every frame reach the virtual cutter and the completion box come up, and nothing written
# to the settings. Keeps a screenshot.
# usage: e2e_xvfb.sh BIN_DIR OUT_DIR JOB
set -euo pipefail
bin=$1 out=$2 job=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
start_xvfb 800x600

"$bin/kerfline-cli" sim --log "$work/frames.log" >"$work/sim.out" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fail "the virtual cutter did not start"
device=$(head -n1 "$work/sim.out")

# The session's own settings folder, which --no-settings leaves empty.
"$bin/kerfline" --no-settings 2>"$work/app.log" &
app=$!
pids+=($app)
win=$(timeout 20 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' | head -n1) || fail "no dialog"
# Keys reach Qt only once the window has the focus; the X server hands Qt the focus before
# any key that follows.
xdotool windowfocus --sync "$win"
# Focus starts on OK; the tab order is OK, Cancel, file, CUT Perform, port.
xdotool key --clearmodifiers Tab Tab ctrl+a
xdotool type --delay 10 "$job"
xdotool key --clearmodifiers Tab Tab ctrl+a
xdotool type --delay 10 "$device"
xdotool key --clearmodifiers shift+Tab space

box=$(timeout 30 xdotool search --sync --onlyvisible --name '^kerfline$' | head -n1) || fail "no completion box"
frames=$(grep -c '^rx ' "$work/frames.log" || true)
[ "$frames" -eq 14 ] || fail "the cutter got $frames frames, not 14"
grep -q '^rx FE FE FE 68 00 ' "$work/frames.log" || fail "first frame missing"
"$bin/xshot" "$out/dialog-e2e.png" || fail "no screenshot"

xdotool windowfocus --sync "$box"
xdotool key --clearmodifiers Return
wait_for 10 bash -c "! xdotool search --onlyvisible --name '^kerfline\$' >/dev/null" || fail "the box did not close"
xdotool windowfocus --sync "$win"
xdotool key --clearmodifiers Escape
wait_for 10 bash -c "! kill -0 $app 2>/dev/null" || fail "the dialog did not close"
wait "$app" || fail "kerfline exited with $?"
written=$(find "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/kerfline" -mindepth 1 -not -path "*/stations*" 2>/dev/null || true)
[ -z "$written" ] || fail "--no-settings wrote: $written"
echo "e2e: 14 frames, completion box, screenshot in $out/dialog-e2e.png"
