#!/usr/bin/env bash
# Start-up to the first painted window: kerfline against a minimal Qt dialog with the same
# form, started the same way on one Xvfb, in turns, RUNS times each. Prints the medians and
# their ratio (the target is at most 1.10), and beside them the time to each program's end.
# usage: bench/startup.sh BIN_DIR [RUNS]
set -euo pipefail
bin=$1 runs=${2:-21}
fail() { echo "startup: $*" >&2; exit 1; }
. "$(dirname "$0")/../scripts/session.sh"
start_xvfb 1280x900
export KERFLINE_EXIT_AFTER_FIRST_PAINT=1

# Microseconds from the start of the process to its first paint, as it prints it, and to its
# end: the program ends right after the paint, but its end is not start-up.
time_us() {
    local t0 t1 out
    t0=$(date +%s%N)
    out=$("$@" 2>/dev/null) || fail "$1 failed"
    t1=$(date +%s%N)
    [[ $out =~ first-paint\ ([0-9]+) ]] || fail "$1 told no first paint"
    echo "$(((BASH_REMATCH[1] - t0) / 1000)) $(((t1 - t0) / 1000))"
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

"$bin/kerfline" --no-settings >/dev/null 2>&1 # warm the page cache for both
"$bin/minimal_dialog" >/dev/null 2>&1
: >"$work/kerfline" && : >"$work/minimal"
for i in $(seq "$runs"); do
    if [ $((i % 2)) -eq 0 ]; then
        time_us "$bin/kerfline" --no-settings ${KERFLINE_BENCH_ARGS:-} >>"$work/kerfline"
        time_us "$bin/minimal_dialog" >>"$work/minimal"
    else
        time_us "$bin/minimal_dialog" >>"$work/minimal"
        time_us "$bin/kerfline" --no-settings ${KERFLINE_BENCH_ARGS:-} >>"$work/kerfline"
    fi
done
k=$(cut -d' ' -f1 "$work/kerfline" | median) ke=$(cut -d' ' -f2 "$work/kerfline" | median)
m=$(cut -d' ' -f1 "$work/minimal" | median) me=$(cut -d' ' -f2 "$work/minimal" | median)
awk -v k="$k" -v m="$m" -v ke="$ke" -v me="$me" -v n="$runs" 'BEGIN {
    printf "start-up to the first paint (to the end), median of %d runs each:\n", n
    printf "  kerfline        %.1f ms (%.1f ms)\n", k / 1000, ke / 1000
    printf "  minimal dialog  %.1f ms (%.1f ms)\n", m / 1000, me / 1000
    printf "  ratio           %.2f (%.2f); target: at most 1.10 to the first paint\n", k / m, ke / me }'
