#!/usr/bin/env bash
# `make test`: every stage in turn, each timed, and a table of them at the end with the totals
# of each ctest run. Stops at the first stage that fails, after the table.
# usage: scripts/make-test.sh   (MAKE, JOBS and the Makefile's variables come from make)
set -uo pipefail
make=${MAKE:-make}
stages=(
    "build|the build"
    "unit-test|the suite"
    "tidy|clang-tidy"
    "check-windows|the Windows compile"
    "sanitize-build|the ASan/UBSan and fuzzer build"
    "sanitize-test|the suite under ASan/UBSan"
    "fuzz-run|the fuzzers"
)
table=()
totals=()
status=0
start=$(date +%s)
for s in "${stages[@]}"; do
    target=${s%%|*} what=${s#*|}
    echo "=== $what ($target)"
    t0=$(date +%s)
    log=$(mktemp)
    "$make" --no-print-directory "$target" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    t1=$(date +%s)
    # ctest's own closing line, for the table.
    line=$(grep -E '^[0-9]+% tests passed' "$log" | tail -n1)
    [ -z "$line" ] || totals+=("$what: $line")
    rm -f "$log"
    table+=("$(printf '%-36s %5ss  %s' "$what" "$((t1 - t0))" "$([ "$rc" -eq 0 ] && echo ok || echo FAILED)")")
    if [ "$rc" -ne 0 ]; then
        status=$rc
        break
    fi
done
echo
echo "=== make test: $(($(date +%s) - start)) s"
printf '%s\n' "${table[@]}"
printf '%s\n' "${totals[@]}"
exit "$status"
