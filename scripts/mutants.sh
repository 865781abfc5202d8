#!/usr/bin/env bash
# `make mutants`: each small change kept in tests/mutants/ is applied alone to a scratch copy
# of the tree, rebuilt incrementally, and the tests its header names are run; a table says
# which test caught it, or that it survived. Exit status 1 when any survived, would not apply
# or would not build. A patch's header says what the change breaks and, as "# tests:", a
# ctest pattern, or wine:PATTERN for the Wine checks (these need a Qt for Windows at hand).
#
# Then mutants nobody picked (scripts/mutants_sample.py): slips made mechanically in FILES,
# COUNT a file, a sample drawn by SEED (printed, so a survivor can be made again), each
# applied alone and the whole suite run until its first failure. MUTANTS=patches or
# MUTANTS=sampled runs one kind alone.
# usage: scripts/mutants.sh [PATTERN]   (only the patches whose names match PATTERN)
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
scratch=${MUTANTS_DIR:-$top/build-mutants}
jobs=${JOBS:-$(nproc)}
only=${1:-}
src=$scratch/src build=$scratch/build log=$scratch/log
start=$(date +%s)

# A run that was cut short may have left a mutant's objects behind the original sources'
# times: then the scratch build starts afresh.
[ -e "$scratch/clean" ] || rm -rf "$build"
rm -f "$scratch/clean"
mkdir -p "$src" "$log"
# The tree as it is, committed or not, with its files' times, so only what changed rebuilds.
(cd "$top" && git ls-files -z --cached --others --exclude-standard |
    grep -zv '^build' | tar --null -T - -cf -) | tar -xf - -C "$src" || exit 1
if [ ! -e "$build/CMakeCache.txt" ]; then
    cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKERFLINE_BENCH=OFF \
        >"$log/configure.log" 2>&1 || { cat "$log/configure.log"; exit 1; }
fi
echo "mutants: building the scratch copy in $build"
cmake --build "$build" -j "$jobs" >"$log/build.log" 2>&1 || { tail -n 30 "$log/build.log"; exit 1; }

# Runs what the header names; prints who caught the mutant, nothing when nobody did.
caught_by() { # tests, log
    local tests=$1 out=$2
    if [[ $tests == wine:* ]]; then
        (cd "$src" && WINDOWS_DIR=$scratch/windows WERROR=OFF JOBS=$jobs scripts/windows.sh --at-hand) >"$out" 2>&1 ||
            { echo "(the Windows build failed)"; return; }
        KERFLINE_WINE_ONLY=${tests#wine:} "$src/tests/wine_check.sh" "$scratch/windows" "$build/bin" \
            "$src/examples/demo.bin" "$build/tests/e2e" >>"$out" 2>&1 && return
        sed -n 's/^FAIL  /wine: /p' "$out" | paste -sd ';' -
    else
        ctest --test-dir "$build" -R "$tests" --timeout 300 -j "$jobs" >"$out" 2>&1
        local rc=$?
        grep -q 'No tests were found' "$out" && { echo "(no test matches $tests)"; return; }
        [ "$rc" -ne 0 ] || return
        sed -n 's/^\s*[0-9]* - \(.*\) (.*)$/\1/p' "$out" | paste -sd ';' -
    fi
}

kinds=${MUTANTS:-all}
rows=() survived=0
for patch in "$top"/tests/mutants/*.patch; do
    [ "$kinds" != sampled ] || break
    name=$(basename "$patch" .patch)
    [[ -z $only || $name =~ $only ]] || continue
    tests=$(sed -n 's/^# tests: //p' "$patch")
    t0=$(date +%s)
    if ! patch -p1 -s -d "$src" <"$patch" >"$log/$name.patch.log" 2>&1; then
        result="(did not apply)"
    elif ! cmake --build "$build" -j "$jobs" >"$log/$name.build.log" 2>&1; then
        result="(did not build)"
    else
        result=$(caught_by "$tests" "$log/$name.log")
    fi
    patch -p1 -s -R -d "$src" <"$patch" >/dev/null 2>&1
    if [ -z "$result" ] || [[ $result == \(* ]]; then
        survived=$((survived + 1))
        result="SURVIVED ${result}"
    fi
    rows+=("$(printf '| %s | %s | %s s |' "$name" "$result" "$(($(date +%s) - t0))")")
    echo "${rows[-1]}"
done
# The scratch copy back to the tree as it is, for the next run to build on.
cmake --build "$build" -j "$jobs" >"$log/build.log" 2>&1 && touch "$scratch/clean"

if [ "${#rows[@]}" -gt 0 ]; then
    echo
    echo "| mutant | caught by | time |"
    echo "|---|---|---|"
    printf '%s\n' "${rows[@]}"
    echo "mutants: ${#rows[@]} run, $survived survived, $(($(date +%s) - start)) s"
fi
sampled=0
if [ "$kinds" != patches ]; then
    # The reader and the frame, the run model, the resume place (outcome.cpp) and the cut,
    # the journal, the pendant's access, gate and server, the bus.
    files=${FILES:-line/replyreader.cpp line/bytelink.h core/frame.cpp run/runmodel.cpp core/outcome.cpp run/cutrun.cpp session/journal.cpp pendant/access.cpp pendant/gate.cpp pendant/pendantserver.cpp bus/shopbus.cpp}
    rm -f "$scratch/clean"
    # shellcheck disable=SC2086
    python3 "$top/scripts/mutants_sample.py" run --src "$src" --build "$build" --log "$log" \
        --jobs "$jobs" --count "${COUNT:-10}" ${SEED:+--seed "$SEED"} $files || sampled=1
    touch "$scratch/clean"
fi
[ "$survived" -eq 0 ] && [ "$sampled" -eq 0 ]
