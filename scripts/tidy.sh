#!/usr/bin/env bash
# clang-tidy over the sources of the core, the line, the run, the job, the session, the preview,
# the pendant, the command-line tool and the virtual cutter, with the checks of .clang-tidy,
# from a compile database of a file at a time.
#
# The sources of each library (those compiled with the same flags) are checked as one unit, as
# the build compiles them: most of a unit's cost is walking the Qt and standard headers it
# includes, so one walk for a library in place of one for each of its sources makes the stage
# several times cheaper with the same checks over the same code. Each source's diagnostics are
# still told at its own file and line. A unit whose preprocessed text, flags, checks and
# clang-tidy are as at its last clean run is not checked again: the results are kept under
# ${KERFLINE_TIDY_CACHE:-~/.cache/kerfline/tidy}, keyed by all of those.
# usage: scripts/tidy.sh COMPILE_DB_DIR [JOBS]
set -euo pipefail
db=$1
jobs=${2:-$(nproc 2>/dev/null || echo 2)}
top=$(cd "$(dirname "$0")/.." && pwd)
cache=${KERFLINE_TIDY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kerfline/tidy}
mkdir -p "$cache"
tidy=$(command -v clang-tidy-14 || command -v clang-tidy)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
folders='core|line|run|job|platform|session|preview|pendant|cli|sim'

# One unit a library: a file that includes its sources, and the flags they share.
python3 - "$db/compile_commands.json" "$top" "$work" "$folders" <<'PY'
import json, os, re, shlex, sys
db, top, work, folders = sys.argv[1:5]
groups = {}
for e in json.load(open(db)):
    f = e["file"]
    m = re.match(re.escape(top) + r"/(" + folders + r")/[^/]+\.cpp$", f)
    if not m:
        continue
    args, out, skip = shlex.split(e["command"])[1:], [], False
    for x in args:
        if skip:
            skip = False
            continue
        if x in ("-o", "-c"):
            skip = x == "-o"
            continue
        if x != f:
            out.append(x)
    groups.setdefault((e["directory"], shlex.join(out)), (m.group(1), []))[1].append(f)
names = {}
for (directory, flags), (folder, files) in sorted(groups.items(), key=lambda g: g[1][1][0]):
    n = names[folder] = names.get(folder, 0) + 1
    unit = f"{work}/{folder}-{n}"
    with open(unit + ".cpp", "w") as u:
        u.writelines(f'#include "{f}"\n' for f in sorted(files))
    with open(unit + ".flags", "w") as u:
        u.write(flags + "\n")
    with open(unit + ".dir", "w") as u:
        u.write(directory + "\n")
    with open(unit + ".files", "w") as u:
        u.writelines(f + "\n" for f in sorted(files))
PY
# The largest units first, so that the last to end is a small one.
for u in "$work"/*.cpp; do echo "$(wc -l <"${u%.cpp}.files") $u"; done | sort -rn | cut -d' ' -f2- \
    >"$work/units"
common=$( { "$tidy" --version; cat "$top/.clang-tidy"; cat "$0"; } | sha256sum | cut -c1-64)
hf="/($folders)/[^/]*\.(h|cpp)\$"
export cache common tidy work top hf
xargs -P "$jobs" -I{} bash -c '
    unit={}
    base=${unit%.cpp}
    flags=$(cat "$base.flags")
    eval "fl=($flags)"
    cd "$(cat "$base.dir")"
    key=none
    if clang++ -E -P "${fl[@]}" "$unit" >"$base.i" 2>/dev/null; then
        key=$( { echo "$common"; echo "$flags"; cat "$base.i"; } | sha256sum | cut -c1-64)
    fi
    if [ "$key" != none ] && [ -e "$cache/$key" ]; then
        echo unchanged >"$base.result"
        exit 0
    fi
    # The sources are headers of the unit here: the filter takes them too, the analyzer is told
    # to follow paths in them as it does in a main file, and the unit s own includes of .cpp
    # files are the one finding the unit itself may have.
    "$tidy" -quiet --config-file="$top/.clang-tidy" --header-filter="$hf" "$unit" -- \
        "${fl[@]}" -Xclang -analyzer-opt-analyze-headers >"$base.log" 2>&1 || true
    python3 - "$unit" "$base.log" >"$base.findings" <<"PY"
import re, sys
unit, log = sys.argv[1], open(sys.argv[2], errors="replace").read().splitlines()
keep, shown = [], False
for line in log:
    m = re.match(r"^(\S+?):\d+:\d+: (error|warning): .*\[([^\]]+)\]$", line)
    if m:
        shown = not (m.group(1) == unit and m.group(3).startswith("bugprone-suspicious-include"))
    elif re.match(r"^(\S+?):\d+:\d+: note: ", line) is None and re.search(r"^(Error while processing|error:)", line):
        shown = True
    if re.search(r"warnings? generated\.$|^Suppressed \d+ warnings", line):
        continue
    if shown:
        keep.append(line)
print("\n".join(keep))
PY
    if [ -s "$base.findings" ] && grep -q . "$base.findings"; then
        echo findings >"$base.result"
    else
        echo checked >"$base.result"
        [ "$key" = none ] || : >"$cache/$key"
    fi' <"$work/units" || true
failed=0 checked=0 kept=0 sources=0
while IFS= read -r unit; do
    base=${unit%.cpp}
    n=$(wc -l <"$base.files")
    sources=$((sources + n))
    case $(cat "$base.result" 2>/dev/null || echo findings) in
        unchanged) kept=$((kept + n)) ;;
        checked) checked=$((checked + n)) ;;
        *) failed=$((failed + 1))
           if [ -s "$base.findings" ]; then cat "$base.findings"; else cat "$base.log"; fi >&2 ||
               echo "tidy: $(basename "$unit") gave no result" >&2
           ;;
    esac
done <"$work/units"
echo "tidy: $sources sources in $(wc -l <"$work/units") units, $checked checked, $kept unchanged since a clean run, $failed units with findings"
[ "$failed" -eq 0 ]
