#!/usr/bin/env bash
# The dialog killed (SIGKILL) in the middle of a run on a cutter paced at 9600 baud: started
# again, it offers to go on at most a second's worth of records behind the last one the
# cutter received, and the other remembered fields are as they were.
# usage: e2e_kill.sh BIN_DIR
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
start_xvfb 1024x768
settings=$XDG_CONFIG_HOME/kerfline/kerfline.conf
# At 9600 baud a frame and its two replies take 31 bytes, 32 ms: at most 31 records a second.
per_second=31

"$bin/kerfline-makejob" --shape hatch --records 3000 "$work/hatch.bin" >/dev/null
"$bin/kerfline-cli" sim --paced --log "$work/frames.log" >"$work/sim.out" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fail "the virtual cutter did not start"
device=$(head -n1 "$work/sim.out")
mkdir -p "$(dirname "$settings")"
cat >"$settings" <<INI
[fields]
comPort=$device
fileName=$work/hatch.bin
size=7.5
INI

dialog() { # starts kerfline; its pid in $app, its window in $win
    "$bin/kerfline" 2>>"$work/app.log" &
    app=$!
    pids+=($app)
    win=$(timeout 20 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' | head -n1) ||
        fail "no dialog"
    xdotool windowfocus --sync "$win"
}
frames() { grep -c '^rx ' "$work/frames.log" 2>/dev/null || true; }
setting() { # section key
    awk -v section="[$1]" -v key="$2" -F= '/^\[/ { in_section = $0 == section; next }
        in_section && $1 == key { sub(/^[^=]*=/, ""); print }' "$settings"
}

dialog
# Focus starts on OK: OK, Cancel, the job, CUT Perform.
xdotool key --clearmodifiers Tab Tab Tab space
enough() { [ "$(frames)" -ge 200 ]; }
wait_for 30 enough || fail "the run did not get going ($(frames) frames)"
kill -KILL "$app"
wait "$app" 2>/dev/null || true
sent=$(frames)
kept=$(setting jobs '1\\startAt')
[ -n "$kept" ] || { cat "$settings"; fail "no place kept"; }
behind=$((sent - kept))
echo "killed after $sent frames; the place kept: record $kept"
[ "$behind" -ge 0 ] || fail "kept $kept, past the $sent records sent"
[ "$behind" -le "$per_second" ] || fail "kept $kept, $behind records behind the $sent sent"
[ "$(setting fields comPort)" = "$device" ] && [ "$(setting fields size)" = 7.5 ] &&
    [ "$(setting fields fileName)" = "$work/hatch.bin" ] || { cat "$settings"; fail "the other fields changed"; }

# Started again, the field offers that place: closed (SIGTERM, as a session ends), the
# dialog keeps what its field holds.
dialog
kill -TERM "$app"
wait_for 10 bash -c "! kill -0 $app 2>/dev/null" || fail "the dialog did not close on SIGTERM"
[ "$(setting jobs '1\\startAt')" = "$kept" ] || { cat "$settings"; fail "the next start did not offer record $kept"; }
[ "$(frames)" -eq "$sent" ] || fail "frames sent after the kill"
echo "e2e: killed mid-run, the place kept within $behind records; offered again on the next start"
