#!/usr/bin/env bash
# Installs the Debian packages that kerfline's build and tests need, when they are missing.
set -euo pipefail

packages=(
    cmake g++ make pkg-config python3
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libgl-dev qt6-translations-l10n
    qt6-tools-dev qt6-l10n-tools
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libfontconfig-dev
    fonts-wqy-microhei
    xvfb xdotool openbox x11-utils
    ser2net
    g++-mingw-w64-x86-64-posix ninja-build wine wine64 nsis
    dpkg-dev file lintian appstream desktop-file-utils man-db patch
    clang libclang-rt-14-dev clang-tidy
    ccache
    qt6-httpserver-dev qt6-websockets-dev libqrencode-dev chromium
    libmosquitto-dev mosquitto mosquitto-clients openssl
    libsqlite3-dev sqlite3
)
# The pendant's browser test takes playwright-core from npm; Node.js may come from elsewhere.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
