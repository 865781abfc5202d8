#!/usr/bin/env bash
# Start-up to the first painted window: kerfline against a minimal Qt dialog with the same
# form, started the same way on one Xvfb, in turns, RUNS times each. Prints the medians and
# their ratio (the target is at most 1.3).
# usage: bench/startup.sh BIN_DIR [RUNS]
set -euo pipefail
bin=$1 runs=${2:-21}
fail() { echo "startup: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
start_xvfb 1280x900
export KERFLINE_EXIT_AFTER_FIRST_PAINT=1

# Milliseconds from the start of the process to its end after the first paint.
time_ms() {
    local t0 t1
    t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000))
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$bin/kerfline" --no-settings >/dev/null 2>&1 # warm the page cache for both
"$bin/minimal_dialog" >/dev/null 2>&1
: >"$work/kerfline" && : >"$work/minimal"
for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 0 ]; then
        time_ms "$bin/kerfline" --no-settings >>"$work/kerfline"
        time_ms "$bin/minimal_dialog" >>"$work/minimal"
    else
        time_ms "$bin/minimal_dialog" >>"$work/minimal"
        time_ms "$bin/kerfline" --no-settings >>"$work/kerfline"
    fi
done
k=$(median <"$work/kerfline")
m=$(median <"$work/minimal")
awk -v k="$k" -v m="$m" -v n="$runs" 'BEGIN {
    printf "start-up to the first paint, median of %d runs each:\n", n
    printf "  kerfline        %.1f ms\n  minimal dialog  %.1f ms\n  ratio           %.2f (target: at most 1.30)\n", k / 1000, m / 1000, k / m }'
