#!/usr/bin/env bash
# From a signal to the end of kerfline-cli, while it waits for a cutter that never answers:
# SIGINT and SIGTERM, RUNS times each, at a different moment of the wait each time. Prints the
# median and the worst, and checks the exit codes (130 and 143). The target is 100 ms.
# usage: bench/stop.sh BIN_DIR [RUNS]
set -euo pipefail
bin=$1 runs=${2:-15}
fail() { echo "stop: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"

"$bin/kerfline-cli" sim --silent --log "$work/frames.log" >"$work/sim.out" &
pids+=($!)
wait_for 10 test -s "$work/sim.out" || fail "the virtual cutter did not start"
device=$(head -n1 "$work/sim.out")
frames() { # frames the cutter has received
    local n
    n=$(grep -c '^rx ' "$work/frames.log" 2>/dev/null) || true
    echo "${n:-0}"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

for signal in INT TERM; do
    : >"$work/ms"
    for i in $(seq "$runs"); do
        before=$(frames)
        "$bin/kerfline-cli" console set-origin --port "$device" >/dev/null 2>&1 &
        cli=$!
        more() { [ "$(frames)" -gt "$before" ]; }
        wait_for 10 more || fail "the frame did not reach the cutter"
        sleep "0.0$((i % 10))"
        t0=$(date +%s%N)
        kill -s "$signal" "$cli"
        rc=0
        wait "$cli" || rc=$?
        t1=$(date +%s%N)
        want=$([ "$signal" = INT ] && echo 130 || echo 143)
        [ "$rc" = "$want" ] || fail "SIG$signal: exit $rc, not $want"
        echo $(((t1 - t0) / 1000)) >>"$work/ms"
    done
    printf 'SIG%-4s median %6.1f ms  worst %6.1f ms  (%d runs)\n' "$signal" \
        "$(median <"$work/ms" | awk '{print $1 / 1000}')" \
        "$(sort -n "$work/ms" | tail -n1 | awk '{print $1 / 1000}')" "$runs"
done
