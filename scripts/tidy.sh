#!/usr/bin/env bash
# clang-tidy over the sources of the core, the line, the run, the job, the session, the preview,
# the pendant, the command-line tool and the virtual cutter, with the checks of .clang-tidy,
# from a compile database of a file at a time.
#
# The sources of each library (those compiled with the same flags) are checked as one unit:
# most of a unit's cost is walking the Qt and standard headers it includes, so one walk for a
# library in place of one for each of its sources makes the stage several times cheaper, with
# the same checks over the same code. The unit is the sources one after the other, each under
# a #line naming it, so that each stays main-file code to the analyzer as when checked alone;
# every finding is told at its own source's file and line. A unit whose preprocessed text,
# flags, checks and clang-tidy are as at its last clean run is not checked again: the results
# are kept under ${KERFLINE_TIDY_CACHE:-~/.cache/kerfline/tidy}, keyed by all of those.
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

# One unit a library: its sources one after the other, the flags they share, where each line
# came from.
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
    text, origin = [], [None]
    for f in sorted(files):
        text.append(f'#line 1 "{f}"')
        origin.append(None)
        for i, line in enumerate(open(f, encoding="utf-8").read().splitlines(), 1):
            text.append(line)
            origin.append(f"{f}:{i}")
    with open(unit + ".cpp", "w", encoding="utf-8") as u:
        u.write("\n".join(text) + "\n")
    with open(unit + ".origin", "w") as u:
        u.write("\n".join(o or "-" for o in origin) + "\n")
    dirs = sorted({os.path.dirname(f) for f in files})
    with open(unit + ".flags", "w") as u:
        # A quoted include is looked for beside the unit: beside the sources, as when alone.
        u.write(flags + " " + shlex.join(a for d in dirs for a in ("-iquote", d)) + "\n")
    with open(unit + ".dir", "w") as u:
        u.write(directory + "\n")
    with open(unit + ".files", "w") as u:
        u.writelines(f + "\n" for f in sorted(files))
PY
# The largest units first, so that the last to end is a small one.
for u in "$work"/*.cpp; do echo "$(wc -l <"${u%.cpp}.files") $u"; done | sort -rn | cut -d' ' -f2- \
    >"$work/units"
common=$( { "$tidy" --version; cat "$top/.clang-tidy"; cat "$0"; } | sha256sum | cut -c1-64)
export cache common tidy work top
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
    rc=0
    "$tidy" -quiet --config-file="$top/.clang-tidy" "$unit" -- "${fl[@]}" >"$base.log" 2>&1 || rc=$?
    # What it found, told at each source s own file and line.
    python3 - "$unit" "$base.log" "$base.origin" >"$base.findings" <<"PY"
import re, sys
unit, log, origin = sys.argv[1], sys.argv[2], open(sys.argv[3]).read().split("\n")
at = re.compile("^" + re.escape(unit) + r":(\d+):")
for line in open(log, errors="replace").read().splitlines():
    if re.search(r"warnings? generated\.$|^Suppressed \d+ warnings", line):
        continue
    line = at.sub(lambda m: origin[int(m.group(1))] + ":", line)
    print(line)
PY
    if [ "$rc" -ne 0 ] || grep -q . "$base.findings"; then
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
