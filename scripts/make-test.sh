#!/usr/bin/env bash
# `make test`: every stage, each timed, and a table of them at the end with the totals of each
# ctest run. A suite spends most of its time waiting on lines and time-outs, so a stage that
# only needs the processor (clang-tidy, the Windows compile) runs beside it at the lowest
# priority, where it takes what the suite leaves. clang-tidy needs no build, so it starts
# with the build, taking what the build's serial moments (configuring, linking) leave, and is
# waited for after the suite. Stops after the first step that fails.
# usage: scripts/make-test.sh   (MAKE, JOBS and the Makefile's variables come from make)
set -uo pipefail
make=${MAKE:-make}
# Each step: the target in front, a target beside it (or -), what they are, and the front
# target after which the one beside is waited for (its own unless said).
steps=(
    "build|tidy|the build|clang-tidy|unit-test"
    "unit-test|-|the suite|"
    "sanitize-build|-|the ASan/UBSan and fuzzer build|"
    "sanitize-test|windows-if-at-hand|the suite under ASan/UBSan|the Windows build"
    "wine-test|fuzz-run|the Wine tests|the fuzzers"
)
# Without a Qt for Windows at hand (an hour to build) the Windows build and its tests are left
# out, and said to be; the fuzzers take the Windows build's place.
left_out=
if ! scripts/windows-qt.sh --at-hand >/dev/null; then
    left_out="the Windows build and the Wine tests"
    steps=("${steps[@]:0:3}" "sanitize-test|fuzz-run|the suite under ASan/UBSan|the fuzzers")
    echo "=== $left_out are left out: no Qt for Windows at hand; 'make windows' makes one"
fi
table=()
totals=()
status=0
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/home-stamp"

row() { # what, seconds, exit status
    table+=("$(printf '%-36s %5ss  %s' "$1" "$2" "$([ "$3" -eq 0 ] && echo ok || echo FAILED)")")
}

besidePid=
for s in "${steps[@]}"; do
    IFS='|' read -r front beside what besideWhat until <<<"$s"
    t0=$(date +%s)
    if [ "$beside" != - ]; then
        echo "=== $besideWhat ($beside), beside $what"
        ( b0=$(date +%s)
          nice -n 19 "$make" --no-print-directory "$beside" >"$work/beside.log" 2>&1
          echo "$? $(($(date +%s) - b0))" >"$work/beside.status" ) &
        besidePid=$! besideName=$besideWhat besideTarget=$beside besideUntil=${until:-$front}
    fi
    echo "=== $what ($front)"
    "$make" --no-print-directory "$front" 2>&1 | tee "$work/front.log"
    rc=${PIPESTATUS[0]}
    row "$what" "$(($(date +%s) - t0))" "$rc"
    line=$(grep -E '^([0-9]+% tests passed|wine: [0-9]+ passed)' "$work/front.log" | tail -n1)
    [ -z "$line" ] || totals+=("$what: $line")
    if [ -n "$besidePid" ] && { [ "$besideUntil" = "$front" ] || [ "$rc" -ne 0 ]; }; then
        wait "$besidePid"
        read -r brc bsec <"$work/beside.status"
        echo "=== $besideName ($besideTarget), beside: its output"
        cat "$work/beside.log"
        row "$besideName (beside)" "$bsec" "$brc"
        [ "$brc" -eq 0 ] || rc=$brc
        besidePid=
    fi
    if [ "$rc" -ne 0 ]; then
        status=$rc
        break
    fi
done
# Nothing written into the home folder but the caches of the build's own tools (ccache,
# clang-tidy, the Qt for Windows, npm): every test keeps what it makes in folders of its own.
written=$(find "$HOME" \( -path "$HOME/.cache" -o -path "$HOME/.npm" \) -prune -o \
    -type f -newer "$work/home-stamp" -print 2>/dev/null | head -n 20)
if [ -n "$written" ]; then
    echo "=== written into $HOME:"
    echo "$written"
    row "nothing written to the home folder" 0 1
    [ "$status" -ne 0 ] || status=1
fi
echo
echo "=== make test: $(($(date +%s) - start)) s"
printf '%s\n' "${table[@]}"
[ -z "$left_out" ] || printf '%-36s %6s  %s\n' "$left_out" - "left out (no Qt for Windows; make windows)"
printf '%s\n' "${totals[@]}"
exit "$status"
