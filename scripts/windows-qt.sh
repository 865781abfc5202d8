#!/usr/bin/env bash
# Makes sure a Qt 6.4.2 for 64-bit Windows (mingw-w64) is in the cache and prints its folder.
# It is unpacked from a prebuilt archive when there is one (KERFLINE_QT_ARCHIVE, by default
# ../shared/windows/qt-6.4.2-mingw64.tar.xz beside the tree), or else built from Debian's own
# source package: fetched with apt through a sources list of our own (the system's apt
# configuration is not touched), only the modules kerfline uses, release. The build takes
# 45 to 60 minutes on two cores.
# usage: scripts/windows-qt.sh [--at-hand]
#   --at-hand: never build; exit 3 when there is neither a cached Qt nor an archive.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=6.4.2
cache=${KERFLINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kerfline}
qt=$cache/qt-$version-mingw64
archive=${KERFLINE_QT_ARCHIVE:-$top/../shared/windows/qt-$version-mingw64.tar.xz}

ready() { [ -e "$qt/lib/cmake/Qt6Widgets/Qt6WidgetsConfig.cmake" ] && [ -e "$qt/plugins/platforms/qwindows.dll" ]; }

if ready; then
    echo "$qt"
    exit 0
fi
mkdir -p "$cache"
if [ -f "$archive" ]; then
    echo "windows-qt: unpacking $archive into $cache" >&2
    rm -rf "$qt.partial"
    mkdir -p "$qt.partial"
    tar -xJf "$archive" -C "$qt.partial"
    rm -rf "$qt"
    mv "$qt.partial/qt-$version-mingw64" "$qt"
    rm -rf "$qt.partial"
    ready || { echo "windows-qt: $archive holds no Qt for Windows" >&2; exit 1; }
    echo "$qt"
    exit 0
fi
if [ "${1:-}" = --at-hand ]; then
    exit 3
fi

# Built from source, in a work folder kept until it succeeds (a second try resumes the build).
work=$cache/qt-$version-mingw64-build
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources"
echo "windows-qt: building Qt $version for Windows in $work (45 to 60 minutes)" >&2
started=$(date +%s)

# Debian's own mirror and keyring, as the system's deb lines name them, for source packages.
mirror=http://deb.debian.org/debian
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    uri=$(awk '/^URIs:/ && /debian\/?$/ {print $2; exit}' "$f")
    [ -z "$uri" ] || { mirror=$uri; break; }
done
suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
cat >"$work/apt/sources/qt.sources" <<SRC
Types: deb-src
URIs: $mirror
Suites: $suite $suite-updates
Components: main
Signed-By: $keyring
SRC
apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt"
             -o "Dir::Cache::archives=$work/apt/archives" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
if ! ls "$work"/qt6-base_"$version"*.orig.tar.xz >/dev/null 2>&1; then
    apt-get "${apt_private[@]}" -qq update
    (cd "$work" && apt-get "${apt_private[@]}" -qq source --download-only qt6-base)
fi
src=$work/qtbase-everywhere-src-$version
if [ ! -d "$src" ]; then
    tar -xJf "$(ls "$work"/qt6-base_"$version"*.orig.tar.xz | head -n1)" -C "$work"
fi

cat >"$work/toolchain.cmake" <<'TC'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TC
mkdir -p "$work/build"
cd "$work/build"
if [ ! -e build.ninja ]; then
    # Core, Gui, Widgets, Network and Concurrent, the windows platform and the Vista style;
    # Debian's source lacks the Wintab header that tablet support needs.
    "$src/configure" -xplatform win32-g++ -qt-host-path /usr -prefix "$qt.partial" -release \
        -nomake examples -nomake tests -no-opengl -no-dbus -no-feature-sql -no-feature-testlib \
        -no-feature-printsupport -no-feature-xml -no-feature-tabletevent -qt-zlib -qt-libpng \
        -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/configure.log" 2>&1 ||
        { tail -n 40 "$work/configure.log" >&2; exit 1; }
fi
cmake --build . --parallel "${JOBS:-$(nproc)}"
rm -rf "$qt.partial"
cmake --install . >/dev/null
find "$qt.partial" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
rm -rf "$qt"
mv "$qt.partial" "$qt"
ready || { echo "windows-qt: the build gave no Qt for Windows" >&2; exit 1; }
echo "windows-qt: built in $(( ($(date +%s) - started) / 60 )) minutes" >&2
rm -rf "$work"
echo "$qt"
