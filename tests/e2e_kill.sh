#!/usr/bin/env bash
# Killed (SIGKILL) in the middle of a run on a cutter paced at 9600 baud, with a fresh home,
# every processor busy and, for the window, its thread held: the journal's place is at most a
# second's worth of records behind the last record the cutter received, and the next start
# goes on from there. The window, then the command-line tool, then two windows on two cutters
# killed together, each of which comes back to its own port, job and place.
# usage: e2e_kill.sh BIN_DIR
set -euo pipefail
bin=$1
fail() { echo "FAIL: $*" >&2; [ -n "${log:-}" ] && tail -n 20 "$work"/app-*.log "$work/xvfb.log" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
export HOME=$work/home XDG_CACHE_HOME=$work/cache
mkdir -p "$HOME"
start_xvfb 1024x768
journal=$XDG_DATA_HOME/kerfline/journal.sqlite
# At 9600 baud a frame and its two replies take 31 bytes, 32 ms: at most 31 records a second.
per_second=31
# What each window offers to start from goes to app.log.
export QT_LOGGING_RULES="kerfline.place.debug=true"

for _ in $(seq "$(nproc)"); do
    (while :; do :; done) &
    pids+=($!)
done

"$bin/kerfline-makejob" --shape hatch --records 3000 "$work/hatch.bin" >/dev/null
"$bin/kerfline-makejob" --shape contour --records 3000 "$work/contour.bin" >/dev/null

cutter() { # NAME: a paced virtual cutter logging to NAME.log; its device in $device
    "$bin/kerfline-cli" sim --paced --log "$work/$1.log" >"$work/$1.out" &
    pids+=($!)
    wait_for 10 test -s "$work/$1.out" || fail "the virtual cutter $1 did not start"
    device=$(head -n1 "$work/$1.out")
}
frames() { grep -c '^rx ' "$work/$1.log" 2>/dev/null || true; }
sql() { sqlite3 -batch -separator ' ' "$journal" "$@"; }
last_run() { # PORT: id, first record, place and state of the port's last run
    sql "SELECT id, first_record, resume_at, state FROM runs WHERE port = '$1' ORDER BY id DESC LIMIT 1"
}
windows() { xdotool search --onlyvisible --name '^QUORVELLAN_kerfline$' 2>/dev/null | sort || true; }
opened=0
dialog() { # ARGS...: starts kerfline; its pid in $app, its window in $win, its stderr in $log
    local before
    before=$(windows)
    opened=$((opened + 1))
    log=$work/app-$opened.log
    "$bin/kerfline" "$@" 2>"$log" &
    app=$!
    pids+=($app)
    new_window() { comm -13 <(echo "$before") <(windows) | grep -q .; }
    wait_for 20 new_window || fail "no window for kerfline $*"
    win=$(comm -13 <(echo "$before") <(windows) | head -n1)
}
cut_in() { # WINDOW: presses CUT Perform (focus starts on OK: OK, Cancel, the job, CUT Perform)
    xdotool windowfocus --sync "$1"
    xdotool key --clearmodifiers --window "$1" Tab Tab Tab space
}
offer() { # LOG: "START PORT JOB" as that window offered it, once it has
    grep -a '^kerfline.place: start ' "$1" | tail -n1 | awk '{ print $3, $5, $7 }'
}
has_offered() { test -n "$(offer "$1")"; }
killed() { # PID...
    kill -KILL "$@"
    for p in "$@"; do wait "$p" 2>/dev/null || true; done
}
# The port's last run, killed: its place is no more than a second behind what the cutter
# received, and never past it. CUTTER PORT FRAMES_BEFORE_THE_RUN; the place in $kept.
check_kept() {
    local id first place state received last
    read -r id first place state <<<"$(last_run "$2")"
    [ "$state" = running ] || fail "the killed run on $2 is $state"
    received=$(($(frames "$1") - $3))
    last=$((first + received - 1))
    [ "$place" -ge 1 ] && [ "$place" -le $((last + 1)) ] || fail "place $place, past record $last the cutter received"
    [ $((last - place)) -le "$per_second" ] || fail "place $place, $((last - place)) records behind record $last"
    echo "$1: killed after record $last; the place kept: record $place"
    kept=$place
}
# CUTTER FRAMES: once the cutter has received that many frames.
reached() { [ "$(frames "$1")" -ge "$2" ]; }

# The window, its thread held for 5 s from the run's first record, killed while held.
cutter a
a=$device
KERFLINE_TEST_HOLD_GUI_MS=5000 dialog --port "$a" "$work/hatch.bin"
wait_for 10 has_offered "$log" || fail "the window offered no start"
cut_in "$win"
wait_for 30 grep -q "holding the window's thread" "$log" || fail "the window's thread was never held"
wait_for 30 reached a 100 || fail "the run did not get going ($(frames a) frames)"
! grep -q "the window's thread goes on" "$log" || fail "the window's thread was let go before the kill"
killed "$app"
check_kept a "$a" 0

# Started again with nothing asked: its port and job, the place offered, and CUT goes on there.
dialog
wait_for 10 has_offered "$log" || fail "the window offered no start"
[ "$(offer "$log")" = "$kept $a $work/hatch.bin" ] || fail "offered $(offer "$log"), not $kept on $a"
[ "$(sql "SELECT state FROM runs WHERE id = 1")" = interrupted ] || fail "the killed run was not closed as interrupted"
before=$(frames a)
cut_in "$win"
wait_for 30 reached a $((before + 60)) || fail "the next run did not get going"
[ "$(last_run "$a" | awk '{ print $2 }')" = "$kept" ] || fail "the next run did not start at $kept: $(last_run "$a")"
killed "$app"
check_kept a "$a" "$before"

# The command-line tool goes on from there, is killed in turn, and goes on again.
for round in 1 2; do
    before=$(frames a)
    "$bin/kerfline-cli" cut "$work/hatch.bin" --port "$a" --resume 2>"$work/cli.err" >/dev/null &
    cli=$!
    pids+=($cli)
    wait_for 10 grep -q "going on from record $kept" "$work/cli.err" ||
        fail "kerfline-cli did not go on from $kept: $(cat "$work/cli.err")"
    wait_for 30 reached a $((before + 60)) || fail "kerfline-cli's run did not get going"
    killed "$cli"
    check_kept a "$a" "$before"
done

# Two windows on two cutters, killed together: started again with nothing asked, each comes
# back to its own port, job and place.
cutter b
b=$device
dialog --port "$a" "$work/hatch.bin"
app_a=$app win_a=$win log_a=$log
dialog --port "$b" "$work/contour.bin"
app_b=$app win_b=$win log_b=$log
wait_for 10 has_offered "$log_a" || fail "no start offered on $a"
wait_for 10 has_offered "$log_b" || fail "no start offered on $b"
before_a=$(frames a) before_b=$(frames b)
cut_in "$win_a"
cut_in "$win_b"
wait_for 30 reached a $((before_a + 60)) || fail "the run on $a did not get going"
wait_for 30 reached b $((before_b + 60)) || fail "the run on $b did not get going"
killed "$app_a" "$app_b"
check_kept a "$a" "$before_a"
kept_a=$kept
check_kept b "$b" "$before_b"
kept_b=$kept
dialog
log_1=$log
dialog
log_2=$log
wait_for 10 has_offered "$log_1" || fail "the first window offered no start"
wait_for 10 has_offered "$log_2" || fail "the second window offered no start"
expected=$(printf '%s\n' "$kept_a $a $work/hatch.bin" "$kept_b $b $work/contour.bin" | sort)
got=$(printf '%s\n' "$(offer "$log_1")" "$(offer "$log_2")" | sort)
[ "$got" = "$expected" ] || fail "the windows came back as
$got
not
$expected"
grep -a "kerfline.place" "$log_1" "$log_2" >&2
echo "e2e: killed mid-run, held or not, window or command line, one station or two: each place kept within a second"
