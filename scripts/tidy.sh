#!/usr/bin/env bash
# clang-tidy over the sources of the core, the line, the run, the job, the session, the preview,
# the pendant, the command-line tool and the virtual cutter, with the checks of
# .clang-tidy, from a compile database. A file whose preprocessed text, flags, checks and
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

# Each file's key: what clang-tidy would see, what it checks with, and which one it is.
python3 - "$db/compile_commands.json" "$top" >"$work/files" <<'PY'
import json, re, sys
db, top = sys.argv[1], sys.argv[2]
for e in json.load(open(db)):
    f = e["file"]
    if re.match(re.escape(top) + r"/(core|line|run|job|platform|session|preview|pendant|cli|sim)/[^/]+\.cpp$", f):
        print(f)
PY
common=$( { "$tidy" --version; cat "$top/.clang-tidy"; } | sha256sum | cut -c1-64)
export db cache common tidy work top
xargs -P "$jobs" -I{} bash -c '
    f={}
    # The preprocessed text under the file'"'"'s own flags, as the database gives them.
    flags=$(python3 -c "
import json, shlex, sys
for e in json.load(open(sys.argv[1])):
    if e[\"file\"] == sys.argv[2]:
        a = shlex.split(e[\"command\"])[1:]
        out, skip = [], False
        for x in a:
            if skip: skip = False; continue
            if x in (\"-o\", \"-c\"): skip = x == \"-o\"; continue
            if x == sys.argv[2]: continue
            out.append(x)
        print(shlex.join(out))
" "$db/compile_commands.json" "$f")
    pp="$work/$(basename "$f").i"
    key=none
    if eval "clang++ -E -P $flags \"\$f\"" >"$pp" 2>/dev/null; then
        key=$( { echo "$common"; echo "$flags"; cat "$pp"; } | sha256sum | cut -c1-64)
    fi
    if [ "$key" != none ] && [ -e "$cache/$key" ]; then
        echo "tidy: ${f#"$top"/} unchanged" >"$work/$(basename "$f").log"
        exit 0
    fi
    if "$tidy" -p="$db" -quiet "$f" >"$work/$(basename "$f").log" 2>&1; then
        [ "$key" = none ] || : >"$cache/$key"
    else
        echo FAILED >>"$work/$(basename "$f").log"
        exit 1
    fi' <"$work/files" || true
failed=0
checked=0
kept=0
while IFS= read -r f; do
    log="$work/$(basename "$f").log"
    if grep -q '^FAILED$' "$log"; then
        grep -v '^FAILED$' "$log" | grep -v 'warnings generated\.$' >&2 || true
        failed=$((failed + 1))
    elif grep -q ' unchanged$' "$log"; then
        kept=$((kept + 1))
    else
        checked=$((checked + 1))
    fi
done <"$work/files"
total=$(wc -l <"$work/files")
echo "tidy: $total sources, $checked checked, $kept unchanged since a clean run, $failed with findings"
[ "$failed" -eq 0 ]
