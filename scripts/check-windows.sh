#!/usr/bin/env bash
# Compiles every source of app/, dialog/, job/, link/, preview/ and tools/ for Windows, syntax
# only, with Debian's mingw-w64 and the Qt headers at hand: Windows-only code is compiled on
# every run, although linking would need Qt built for Windows. Takes each file's include paths
# and defines from a compile database of the Linux build, a file at a time (not one whose
# sources are compiled together); the generated headers (forms, moc) come from the build
# itself when it is another folder.
# usage: scripts/check-windows.sh COMPILE_DB_DIR [BUILD_DIR]
set -euo pipefail
build=$1
generated=${2:-$1}
top=$(cd "$(dirname "$0")/.." && pwd)
cxx=${MINGW_CXX:-x86_64-w64-mingw32-g++-posix}
command -v "$cxx" >/dev/null || { echo "check-windows: $cxx not found (scripts/install-deps.sh)" >&2; exit 1; }

# Pieces that exist only where there are pseudo-terminals: not built on Windows.
linux_only='^tools/(virtualcutter|frameparser|clisim)\.cpp$'

python3 - "$build/compile_commands.json" "$top" "$linux_only" "$(cd "$build" && pwd)" "$(cd "$generated" && pwd)" \
    >"$build/check-windows.commands" <<'PY'
import json, re, shlex, sys
db, top, linux_only = sys.argv[1], sys.argv[2], re.compile(sys.argv[3])
db_dir, generated = sys.argv[4], sys.argv[5]
for e in json.load(open(db)):
    f = e["file"]
    if not f.startswith(top + "/"):
        continue
    rel = f[len(top) + 1:]
    if not re.match(r"^(app|dialog|job|link|preview|tools)/[^/]+\.cpp$", rel) or linux_only.search(rel):
        continue
    args = shlex.split(e["command"])[1:]
    keep, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-c"):
            skip = True
            continue
        # Linux's own: no pseudo-terminal cutter, no ALSA on Windows.
        if a in ("-fPIC", "-g", "-DKERFLINE_HAVE_SIM", "-DKERFLINE_HAVE_ALSA") or a.startswith("-W") or a == f:
            continue
        if a.startswith("-I" + db_dir + "/"):
            a = "-I" + generated + a[2 + len(db_dir):]
        keep.append(a.replace("mkspecs/linux-g++", "mkspecs/win32-g++"))
    # What a Windows build of Qt and of kerfline define.
    keep += ["-DUNICODE", "-D_UNICODE", "-DWIN32", "-D_WIN32_WINNT=0x0A00", "-fsyntax-only", f]
    print(shlex.join(keep))
PY

count=$(wc -l <"$build/check-windows.commands")
# A file at a time on each core; each one's words go to its own report.
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
reports="$build/check-windows.d"
rm -rf "$reports"
mkdir -p "$reports"
n=0
while IFS= read -r line; do
    n=$((n + 1))
    printf '%s\n' "$line" >"$reports/$n.cmd"
done <"$build/check-windows.commands"
export cxx reports top
seq 1 "$n" | xargs -P "$jobs" -I{} sh -c '
    eval "set -- $(cat "$reports/{}.cmd")"
    if "$cxx" -Wall -Wextra "$@" 2>"$reports/{}.out"; then : >"$reports/{}.ok"; fi' || true
failed=0
for i in $(seq 1 "$n"); do
    eval "set -- $(cat "$reports/$i.cmd")"
    file=${!#}
    if [ ! -e "$reports/$i.ok" ]; then
        echo "check-windows: ${file#"$top"/}" >&2
        cat "$reports/$i.out" >&2
        failed=$((failed + 1))
    elif [ -s "$reports/$i.out" ]; then
        cat "$reports/$i.out" >&2
    fi
done
[ "$failed" -eq 0 ] || { echo "check-windows: $failed of $count sources do not compile for Windows" >&2; exit 1; }
echo "check-windows: $count sources compile for Windows ($cxx, syntax only, $jobs at a time)"
