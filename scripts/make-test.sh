#!/usr/bin/env bash
# `make test`: every stage, each timed, and a table of them at the end with the totals of each
# ctest run. A suite spends most of its time waiting on lines and time-outs, so a stage that
# only needs the processor (clang-tidy, the sanitized build, the Windows compile) runs beside
# it at the lowest priority, where it takes what the suite leaves. clang-tidy needs no build,
# so it starts with the build, taking what the build's serial moments leave, and is waited for
# after the sanitized suite. Stops after the first step that fails.
# usage: scripts/make-test.sh   (MAKE, JOBS and the Makefile's variables come from make)
set -uo pipefail
make=${MAKE:-make}
# Each step: the target in front, a target beside it (or -), what they are, and the front
# target after which the one beside is waited for (its own unless said).
steps=(
    "build|tidy|the build|clang-tidy|sanitize-test"
    "unit-test|sanitize-build|the suite|the ASan/UBSan and fuzzer build"
    "sanitize-test|windows-if-at-hand|the suite under ASan/UBSan|the Windows build"
    "wine-test|fuzz-run|the Wine tests|the fuzzers"
)
# Without a Qt for Windows at hand (an hour to build) the Windows build and its tests are left
# out, and said to be; the fuzzers take the Windows build's place.
left_out=
if ! scripts/windows-qt.sh --at-hand >/dev/null; then
    left_out="the Windows build and the Wine tests"
    steps=("${steps[@]:0:2}" "sanitize-test|fuzz-run|the suite under ASan/UBSan|the fuzzers")
    echo "=== $left_out are left out: no Qt for Windows at hand; 'make windows' makes one"
fi
table=()
totals=()
status=0
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
touch "$work/home-stamp"

# Every stage runs as on a machine that has never seen kerfline: HOME and every XDG folder new
# and empty, so nothing passes here only because an earlier run or the developer's own
# settings left something behind. The caches that only make it quicker (the compiler's,
# clang-tidy's, the Windows libraries', npm's downloads) stay where they were, each named by
# its own variable.
home=$HOME
cache=${XDG_CACHE_HOME:-$HOME/.cache}
if [ -z "${CCACHE_DIR:-}" ]; then
    CCACHE_DIR=$(ccache -k cache_dir 2>/dev/null || echo "$cache/ccache")
fi
export CCACHE_DIR
export KERFLINE_TIDY_CACHE=${KERFLINE_TIDY_CACHE:-$cache/kerfline/tidy}
export KERFLINE_CACHE=${KERFLINE_CACHE:-$cache/kerfline}
export npm_config_cache=${npm_config_cache:-$HOME/.npm}
export HOME=$work/home XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
export XDG_CACHE_HOME=$work/cache XDG_STATE_HOME=$work/state XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" \
    "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

row() { # what, seconds, exit status
    table+=("$(printf '%-36s %5ss  %s' "$1" "$2" "$([ "$3" -eq 0 ] && echo ok || echo FAILED)")")
}

# What runs beside, each with its own log and status: its name, target and when it is waited for.
besides=()
# The critical path: for each step, what ended last of the front and the besides waited for.
critical=()
waitBesides() { # the front target just ended, its status; waits for those due (all after a failure)
    local keep=() b pid name target until brc bsec bend rc=0 last=$what lastEnd=$frontEnd
    for b in "${besides[@]}"; do
        IFS='|' read -r pid name target until <<<"$b"
        if [ "$until" = "$1" ] || [ "$2" -ne 0 ]; then
            wait "$pid"
            read -r brc bsec bend <"$work/$target.status"
            echo "=== $name ($target), beside: its output"
            cat "$work/$target.log"
            row "$name (beside)" "$bsec" "$brc"
            [ "$brc" -eq 0 ] || rc=$brc
            if [ "$bend" -gt "$lastEnd" ]; then
                last="$name (beside)" lastEnd=$bend
            fi
        else
            keep+=("$b")
        fi
    done
    besides=("${keep[@]}")
    critical+=("$last")
    return "$rc"
}

for s in "${steps[@]}"; do
    IFS='|' read -r front beside what besideWhat until <<<"$s"
    t0=$(date +%s)
    if [ "$beside" != - ]; then
        echo "=== $besideWhat ($beside), beside $what"
        ( b0=$(date +%s)
          nice -n 19 "$make" --no-print-directory "$beside" >"$work/$beside.log" 2>&1
          echo "$? $(($(date +%s) - b0)) $(date +%s)" >"$work/$beside.status" ) &
        besides+=("$!|$besideWhat|$beside|${until:-$front}")
    fi
    echo "=== $what ($front)"
    "$make" --no-print-directory "$front" 2>&1 | tee "$work/front.log"
    rc=${PIPESTATUS[0]}
    frontEnd=$(date +%s)
    row "$what" "$((frontEnd - t0))" "$rc"
    line=$(grep -E '^([0-9]+% tests passed|wine: [0-9]+ passed)' "$work/front.log" | tail -n1)
    [ -z "$line" ] || totals+=("$what: $line")
    waitBesides "$front" "$rc"
    brc=$?
    [ "$rc" -ne 0 ] || rc=$brc
    if [ "$rc" -ne 0 ]; then
        status=$rc
        break
    fi
done
[ "${#besides[@]}" -eq 0 ] || frontEnd=0 what=- waitBesides - 1 || [ "$status" -ne 0 ] || status=1
# Nothing written into the user's own home folder but the caches of the build's own tools
# (ccache, clang-tidy, the Qt for Windows, npm): a program that finds the home some other way
# than HOME (getpwuid) would write there.
written=$(find "$home" \( -path "$home/.cache" -o -path "$home/.npm" -o -path "$home/.ccache" \) \
    -prune -o -type f -newer "$work/home-stamp" -print 2>/dev/null | head -n 20)
if [ -n "$written" ]; then
    echo "=== written into $home:"
    echo "$written"
    row "nothing written to the home folder" 0 1
    [ "$status" -ne 0 ] || status=1
fi
echo
echo "=== make test: $(($(date +%s) - start)) s"
printf '%s\n' "${table[@]}"
printf 'the critical path: %s\n' "$(printf '%s, ' "${critical[@]}" | sed 's/, $//')"
[ -z "$left_out" ] || printf '%-36s %6s  %s\n' "$left_out" - "left out (no Qt for Windows; make windows)"
printf '%s\n' "${totals[@]}"
exit "$status"
