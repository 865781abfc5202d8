#!/usr/bin/env bash
# `make windows`: kerfline.exe and kerfline-cli.exe for 64-bit Windows, cross-compiled with
# Debian's mingw-w64 against a Qt for Windows (scripts/windows-qt.sh), and from them
#   build-windows/kerfline-VERSION/            everything the programs need to run
#   build-windows/kerfline-VERSION.zip         the same, zipped
#   build-windows/kerfline-setup-VERSION.exe   the installer (NSIS)
# usage: scripts/windows.sh [--at-hand]
#   --at-hand: build only with a Qt for Windows already at hand; exit 3 without one.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=${WINDOWS_DIR:-$top/build-windows}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
mingw=x86_64-w64-mingw32
deps=$("$top/scripts/windows-qt.sh" "$@") || exit $?
{ read -r qt; read -r qrencode; read -r mosquitto; read -r sqlite; } <<<"$deps"
version=$(sed -n 's/^project(kerfline VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")

# Configured once for the same libraries; later runs only build what changed.
configured="$qt $qrencode $mosquitto $sqlite ${WERROR:-OFF}"
if [ ! -e "$out/build/build.ninja" ] || [ "$(cat "$out/build/kerfline-configured" 2>/dev/null)" != "$configured" ]; then
    rm -rf "$out/build"
    cmake -G Ninja -S "$top" -B "$out/build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DKERFLINE_QT_WINDOWS="$qt" \
        -DKERFLINE_QRENCODE_WINDOWS="$qrencode" -DKERFLINE_MOSQUITTO_WINDOWS="$mosquitto" \
        -DKERFLINE_SQLITE_WINDOWS="$sqlite" \
        -DCMAKE_PREFIX_PATH="$qt" -DQT_HOST_PATH=/usr \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DKERFLINE_WERROR="${WERROR:-OFF}" >"$out/configure.log" 2>&1 ||
        { cat "$out/configure.log" >&2; exit 1; }
    echo "$configured" >"$out/build/kerfline-configured"
fi
cmake --build "$out/build" -j "$jobs"

# The folder: the programs, the DLLs they load (Qt's, its plugins', mingw's runtime), found by
# following each file's imports, so nothing is missing and nothing is extra.
folder=$out/kerfline-$version
rm -rf "$folder"
mkdir -p "$folder/examples"
cp "$out/build/bin/kerfline.exe" "$out/build/bin/kerfline-cli.exe" "$folder/"
cp "$top/examples/demo.bin" "$folder/examples/"
for plugin in platforms/qwindows.dll styles/qwindowsvistastyle.dll imageformats/qgif.dll \
    imageformats/qico.dll imageformats/qjpeg.dll; do
    mkdir -p "$folder/$(dirname "$plugin")"
    cp "$qt/plugins/$plugin" "$folder/$plugin"
done
# Qt's own texts in Chinese (its standard buttons, the file chooser's), from Debian's Qt of
# the same version; kerfline looks for them beside itself.
mkdir -p "$folder/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$folder/translations/"
runtime_dirs=("$qt/bin" "$(dirname "$("$mingw-g++-posix" -print-file-name=libstdc++-6.dll)")"
              "/usr/$mingw/lib")
find_dll() {
    local d
    for d in "${runtime_dirs[@]}"; do
        if [ -f "$d/$1" ]; then
            echo "$d/$1"
            return
        fi
    done
}
todo=("$folder"/*.exe "$folder"/*/*.dll)
while [ ${#todo[@]} -gt 0 ]; do
    f=${todo[0]}
    todo=("${todo[@]:1}")
    for dll in $("$mingw-objdump" -p "$f" | sed -n 's/^\s*DLL Name: //p'); do
        [ -e "$folder/$dll" ] && continue
        src=$(find_dll "$dll")
        [ -n "$src" ] || continue # the system's own
        cp "$src" "$folder/$dll"
        todo+=("$folder/$dll")
    done
done
# Debian's mingw runtime DLLs keep their debug symbols (libstdc++ 24 MB, 2 MB without).
find "$folder" \( -name '*.exe' -o -name '*.dll' \) -exec "$mingw-strip" --strip-unneeded {} +

# The licences of what ships beside kerfline, and the notice that says which is whose.
licenses=$folder/licenses
mkdir -p "$licenses"
crlf() { sed 's/$/\r/' "$1" >"$2"; } # for Notepad, and the installer's licence page
crlf "$top/res/licenses/NOTICE.txt" "$folder/NOTICE.txt"
crlf /usr/share/common-licenses/LGPL-3 "$licenses/LGPL-3.txt"
crlf /usr/share/common-licenses/GPL-3 "$licenses/GPL-3.txt"
crlf /usr/share/common-licenses/LGPL-2.1 "$licenses/LGPL-2.1.txt"
crlf /usr/share/doc/libmosquitto1/copyright "$licenses/mosquitto.txt"
crlf /usr/share/doc/gcc-mingw-w64-base/copyright "$licenses/gcc-runtime.txt"
crlf /usr/share/doc/mingw-w64-common/copyright "$licenses/mingw-w64.txt"

rm -f "$out/kerfline-$version.zip"
(cd "$out" && cmake -E tar cf "kerfline-$version.zip" --format=zip "kerfline-$version")

# The installer, with the folder's files listed for the uninstaller; the installed folder has
# the program Windows runs to uninstall, which the zip has no use for.
cp "$out/build/bin/uninstall.exe" "$folder/"
"$mingw-strip" --strip-unneeded "$folder/uninstall.exe"
nsh=$out/files.nsh
{
    echo '!macro KERFLINE_INSTALL_FILES'
    (cd "$folder" && find . -type d | sort) | while read -r d; do
        d=${d#./}
        [ "$d" = . ] && d=
        echo "  SetOutPath \"\$INSTDIR${d:+\\${d//\//\\}}\""
        find "$folder/${d:-.}" -maxdepth 1 -type f | sort | while read -r f; do
            echo "  File \"$f\""
        done
    done
    echo '  SetOutPath "$INSTDIR"'
    echo '!macroend'
    echo '!macro KERFLINE_REMOVE_FILES'
    (cd "$folder" && find . -type f | sort) | while read -r f; do
        f=${f#./}
        echo "  Delete \"\$INSTDIR\\${f//\//\\}\""
    done
    (cd "$folder" && find . -mindepth 1 -type d | sort -r) | while read -r d; do
        d=${d#./}
        echo "  RMDir \"\$INSTDIR\\${d//\//\\}\""
    done
    echo '!macroend'
} >"$nsh"
size_kb=$(du -sk "$folder" | cut -f1)
setup=$out/kerfline-setup-$version.exe
makensis -V2 -DVERSION="$version" -DICON="$top/res/icons/kerfline.ico" -DFILES="$nsh" \
    -DSIZE_KB="$size_kb" -DNOTICE="$folder/NOTICE.txt" -DOUTFILE="$setup" "$top/res/kerfline.nsi"
echo "windows: $folder ($(du -sh "$folder" | cut -f1)), $out/kerfline-$version.zip, $setup"
