#!/bin/sh
# Runs the pendant's browser test: playwright-core from npm (installed once into the build
# folder, never a browser of its own) driving Debian's Chromium.
# usage: run.sh CLI MAKEJOB WORKDIR [SCREENSHOT.png]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$3
modules=$work/npm
if [ ! -f "$modules/node_modules/playwright-core/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$modules/package-lock.json"; then
    mkdir -p "$modules"
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    npm ci --prefix "$modules" --no-audit --no-fund --loglevel=error
fi
NODE_PATH=$modules/node_modules exec node "$here/pendant.cjs" "$@"
