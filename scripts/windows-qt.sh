#!/usr/bin/env bash
# Makes sure what the Windows build needs beyond Debian's mingw-w64 is in the cache, and prints
# its folders, a line each: a Qt 6.4.2 for 64-bit Windows with WebSockets and HttpServer, then
# libqrencode, then libmosquitto (static, without TLS), then SQLite (static). Each is unpacked
# from a prebuilt archive when there is one (KERFLINE_QT_ARCHIVE, KERFLINE_QRENCODE_ARCHIVE
# and KERFLINE_SQLITE_ARCHIVE, by default the archives in ../shared/windows/ beside the tree),
# or else built from source. libmosquitto is always built from source, with
# scripts/mosquitto-refuses-large.sh applied (a minute; also with --at-hand when its source is
# in ../shared/windows/src): Debian's own source packages,
# fetched with apt from the deb lines of the system's own sources (its apt configuration is not
# touched), or, for a package apt cannot fetch, the sources kept in ../shared/windows/src/
# (SQLite's own release, whose one-file library Debian's source package lacks). Qt alone takes
# 45 to 60 minutes on two cores; the rest a few minutes.
# usage: scripts/windows-qt.sh [--at-hand]
#   --at-hand: never build Qt or anything apt must fetch; exit 3 when something is neither
#   cached nor in an archive (libmosquitto: nor its source at hand).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
version=6.4.2
qrversion=4.1.1
mqversion=2.0.11
sqversion=3.44.2
sqsource=sqlite-autoconf-3440200.tar.gz
cache=${KERFLINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kerfline}
shared=$top/../shared/windows
qt=$cache/qt-$version-mingw64
qrencode=$cache/qrencode-$qrversion-mingw64
qt_archive=${KERFLINE_QT_ARCHIVE:-$shared/qt-$version-mingw64.tar.xz}
qr_archive=${KERFLINE_QRENCODE_ARCHIVE:-$shared/qrencode-$qrversion-mingw64.tar.xz}
# Named for the change made to it, so that a library built without it is never taken.
mosquitto=$cache/mosquitto-$mqversion-refuses-large-mingw64
sqlite=$cache/sqlite-$sqversion-mingw64
sq_archive=${KERFLINE_SQLITE_ARCHIVE:-$shared/sqlite-$sqversion-mingw64.tar.xz}
at_hand=false
[ "${1:-}" != --at-hand ] || at_hand=true

# A cache from before the pendant lacks its modules: it is not reused.
qt_ready() {
    local m
    for m in Widgets WebSockets HttpServer; do
        [ -e "$qt/lib/cmake/Qt6$m/Qt6${m}Config.cmake" ] || return 1
    done
    [ -e "$qt/plugins/platforms/qwindows.dll" ]
}
qr_ready() { [ -e "$qrencode/lib/libqrencode.a" ] && [ -e "$qrencode/lib/pkgconfig/libqrencode.pc" ]; }
mq_ready() { [ -e "$mosquitto/lib/libmosquitto_static.a" ] && [ -e "$mosquitto/include/mosquitto.h" ]; }
sq_ready() { [ -e "$sqlite/lib/libsqlite3.a" ] && [ -e "$sqlite/include/sqlite3.h" ]; }

# unpack ARCHIVE TOP_FOLDER DEST: the archive's folder becomes DEST, whole or not at all.
unpack() {
    echo "windows-qt: unpacking $1 into $cache" >&2
    rm -rf "$3.partial"
    mkdir -p "$3.partial"
    tar -xf "$1" -C "$3.partial"
    rm -rf "$3"
    mv "$3.partial/$2" "$3"
    rm -rf "$3.partial"
}

mkdir -p "$cache"
if ! qt_ready && [ -f "$qt_archive" ]; then
    unpack "$qt_archive" "qt-$version-mingw64" "$qt"
    qt_ready || { echo "windows-qt: $qt_archive holds no Qt for Windows with WebSockets and HttpServer" >&2; exit 1; }
fi
if ! qr_ready && [ -f "$qr_archive" ]; then
    unpack "$qr_archive" "qrencode-$qrversion-mingw64" "$qrencode"
    qr_ready || { echo "windows-qt: $qr_archive holds no libqrencode" >&2; exit 1; }
fi
if ! sq_ready && [ -f "$sq_archive" ]; then
    unpack "$sq_archive" "sqlite-$sqversion-mingw64" "$sqlite"
    sq_ready || { echo "windows-qt: $sq_archive holds no SQLite" >&2; exit 1; }
fi

# Built from source, in a work folder kept until it succeeds (a second try resumes).
work=$cache/windows-build
mkdir -p "$work/apt/lists/partial" "$work/apt/archives/partial" "$work/apt/sources"
started=$(date +%s)

# build_mosquitto TARBALL: libmosquitto, static, without TLS, changed to refuse what it did not ask for.
build_mosquitto() {
    echo "windows-qt: building libmosquitto $mqversion for Windows" >&2
    rm -rf "$work/mosquitto-src" "$work/mosquitto" "$mosquitto.partial"
    mkdir -p "$work/mosquitto-src"
    tar -xf "$1" -C "$work/mosquitto-src" --strip-components=1
    # Its Windows branch expects a prebuilt pthreads-win32; mingw has winpthreads.
    sed -i 's|set (PTHREAD_LIBRARIES C:.*pthreadVC2.lib)|set (PTHREAD_LIBRARIES pthread)|' \
        "$work/mosquitto-src/CMakeLists.txt"
    "$top/scripts/mosquitto-refuses-large.sh" "$work/mosquitto-src"
    cmake -G Ninja -S "$work/mosquitto-src" -B "$work/mosquitto" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DWITH_TLS=OFF -DWITH_BROKER=OFF -DWITH_APPS=OFF -DWITH_CLIENTS=OFF \
        -DWITH_PLUGINS=OFF -DDOCUMENTATION=OFF -DWITH_STATIC_LIBRARIES=ON -DWITH_LIB_CPP=OFF \
        -DWITH_THREADING=ON -DWITH_CJSON=OFF -DCMAKE_INSTALL_PREFIX="$mosquitto.partial" >"$work/mosquitto.log" 2>&1 ||
        { tail -n 40 "$work/mosquitto.log" >&2; exit 1; }
    cmake --build "$work/mosquitto" >>"$work/mosquitto.log" 2>&1 || { tail -n 40 "$work/mosquitto.log" >&2; exit 1; }
    cmake --install "$work/mosquitto" >/dev/null
    rm -rf "$mosquitto"
    mv "$mosquitto.partial" "$mosquitto"
    mq_ready || { echo "windows-qt: the build gave no libmosquitto" >&2; exit 1; }
}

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

# libmosquitto's own source is a minute's build: made even when only what is at hand may be used.
if qt_ready && qr_ready && sq_ready && ! mq_ready && [ -f "$shared/src/mosquitto-$mqversion.tar.xz" ]; then
    build_mosquitto "$shared/src/mosquitto-$mqversion.tar.xz"
fi
if qt_ready && qr_ready && mq_ready && sq_ready; then
    printf '%s\n%s\n%s\n%s\n' "$qt" "$qrencode" "$mosquitto" "$sqlite"
    exit 0
fi
$at_hand && exit 3

# The system's own deb lines, as deb-src lines of a sources list of our own.
"$top/scripts/apt-source-lines.py" >"$work/apt/sources/system.sources"
apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work/apt/sources"
             -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt"
             -o "Dir::Cache::archives=$work/apt/archives" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
apt_updated=false
# debian_source PACKAGE PATTERN: the upstream tarball of Debian's source package, in $work; false
# when apt cannot fetch it.
debian_source() {
    if ! ls "$work"/$2 >/dev/null 2>&1; then
        if ! $apt_updated; then
            apt-get "${apt_private[@]}" -qq update || return 1
            apt_updated=true
        fi
        (cd "$work" && apt-get "${apt_private[@]}" -qq source --download-only "$1") >&2 || return 1
    fi
    ls "$work"/$2 | head -n1
}
# tarball PACKAGE PATTERN KEPT: Debian's tarball if apt can fetch it, else the one kept here.
tarball() {
    debian_source "$1" "$2" && return
    echo "windows-qt: apt cannot fetch $1; using $shared/src/$3" >&2
    [ -f "$shared/src/$3" ] || { echo "windows-qt: $shared/src/$3 is missing too" >&2; return 1; }
    echo "$shared/src/$3"
}

if ! qt_ready; then
    echo "windows-qt: building Qt $version for Windows in $work (45 to 60 minutes)" >&2
    src=$work/qtbase-everywhere-src-$version
    if [ ! -d "$src" ]; then
        base=$(debian_source qt6-base "qt6-base_$version*.orig.tar.xz") ||
            { echo "windows-qt: apt cannot fetch Debian's qt6-base source (a deb line for Debian is needed)" >&2; exit 1; }
        tar -xJf "$base" -C "$work"
    fi
    mkdir -p "$work/qtbase"
    if [ ! -e "$work/qtbase/build.ninja" ]; then
        # Core, Gui, Widgets, Network and Concurrent, the windows platform and the Vista
        # style; Debian's source lacks the Wintab header that tablet support needs.
        (cd "$work/qtbase" && "$src/configure" -xplatform win32-g++ -qt-host-path /usr -prefix "$qt.partial" \
            -release -nomake examples -nomake tests -no-opengl -no-dbus -no-feature-sql \
            -no-feature-testlib -no-feature-printsupport -no-feature-xml -no-feature-tabletevent \
            -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype -qt-doubleconversion \
            -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake) >"$work/configure.log" 2>&1 ||
            { tail -n 40 "$work/configure.log" >&2; exit 1; }
    fi
    cmake --build "$work/qtbase" --parallel "${JOBS:-$(nproc)}"
    rm -rf "$qt.partial"
    cmake --install "$work/qtbase" >/dev/null
    # WebSockets first: HttpServer hands its upgrades to it.
    for module in websockets httpserver; do
        tar=$(tarball "qt6-$module" "qt6-${module}_$version*.orig.tar.xz" "qt$module-everywhere-src-$version.tar.xz")
        rm -rf "$work/qt$module-src" "$work/qt$module"
        mkdir -p "$work/qt$module-src"
        tar -xJf "$tar" -C "$work/qt$module-src" --strip-components=1
        "$qt.partial/bin/qt-cmake" -G Ninja -S "$work/qt$module-src" -B "$work/qt$module" \
            -DQT_CHAINLOAD_TOOLCHAIN_FILE="$work/toolchain.cmake" -DQT_HOST_PATH=/usr \
            -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake -DCMAKE_BUILD_TYPE=Release \
            -DCMAKE_INSTALL_PREFIX="$qt.partial" -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF \
            >"$work/$module.log" 2>&1 || { tail -n 40 "$work/$module.log" >&2; exit 1; }
        cmake --build "$work/qt$module" --parallel "${JOBS:-$(nproc)}"
        cmake --install "$work/qt$module" >/dev/null
    done
    find "$qt.partial" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
    rm -rf "$qt"
    mv "$qt.partial" "$qt"
    qt_ready || { echo "windows-qt: the build gave no Qt for Windows" >&2; exit 1; }
fi

if ! qr_ready; then
    echo "windows-qt: building libqrencode $qrversion for Windows" >&2
    tar=$(tarball qrencode "qrencode_$qrversion*.orig.tar.*" "qrencode_$qrversion.orig.tar.bz2")
    rm -rf "$work/qrencode-src" "$work/qrencode" "$qrencode.partial"
    mkdir -p "$work/qrencode-src"
    tar -xf "$tar" -C "$work/qrencode-src" --strip-components=1
    cmake -G Ninja -S "$work/qrencode-src" -B "$work/qrencode" -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DWITH_TOOLS=OFF -DWITH_TESTS=OFF \
        -DCMAKE_INSTALL_PREFIX="$qrencode.partial" >"$work/qrencode.log" 2>&1 ||
        { tail -n 40 "$work/qrencode.log" >&2; exit 1; }
    cmake --build "$work/qrencode"
    cmake --install "$work/qrencode" >/dev/null
    # Its pkg-config file names the prefix it was built for: it names its own folder instead.
    sed -i -e 's|^prefix=.*|prefix=${pcfiledir}/../..|' -e 's|^exec_prefix=.*|exec_prefix=${prefix}|' \
        -e 's|^libdir=.*|libdir=${prefix}/lib|' -e 's|^includedir=.*|includedir=${prefix}/include|' \
        "$qrencode.partial/lib/pkgconfig/libqrencode.pc"
    rm -rf "$qrencode"
    mv "$qrencode.partial" "$qrencode"
    qr_ready || { echo "windows-qt: the build gave no libqrencode" >&2; exit 1; }
fi
if ! mq_ready; then
    build_mosquitto "$(tarball mosquitto "mosquitto_$mqversion*.orig.tar.*" "mosquitto-$mqversion.tar.xz")"
fi
if ! sq_ready; then
    echo "windows-qt: building SQLite $sqversion for Windows" >&2
    [ -f "$shared/src/$sqsource" ] || { echo "windows-qt: $shared/src/$sqsource is missing" >&2; exit 1; }
    rm -rf "$work/sqlite-src" "$sqlite.partial"
    mkdir -p "$work/sqlite-src" "$sqlite.partial/lib/pkgconfig" "$sqlite.partial/include"
    tar -xf "$shared/src/$sqsource" -C "$work/sqlite-src" --strip-components=1
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_DQS=0 -DSQLITE_OMIT_LOAD_EXTENSION \
        -c "$work/sqlite-src/sqlite3.c" -o "$work/sqlite-src/sqlite3.o"
    x86_64-w64-mingw32-ar rcs "$sqlite.partial/lib/libsqlite3.a" "$work/sqlite-src/sqlite3.o"
    cp "$work/sqlite-src/sqlite3.h" "$work/sqlite-src/sqlite3ext.h" "$sqlite.partial/include/"
    cat >"$sqlite.partial/lib/pkgconfig/sqlite3.pc" <<PC
prefix=\${pcfiledir}/../..
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: SQLite
Description: SQL database engine
Version: $sqversion
Libs: -L\${libdir} -lsqlite3
Cflags: -I\${includedir}
PC
    rm -rf "$sqlite"
    mv "$sqlite.partial" "$sqlite"
    sq_ready || { echo "windows-qt: the build gave no SQLite" >&2; exit 1; }
fi
echo "windows-qt: built in $(( ($(date +%s) - started) / 60 )) minutes" >&2
rm -rf "$work"
printf '%s\n%s\n%s\n%s\n' "$qt" "$qrencode" "$mosquitto" "$sqlite"
