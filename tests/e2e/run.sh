#!/bin/sh
# Runs the pendant's browser test: playwright-core from npm (installed once into the build
# folder, never a browser of its own) driving Debian's Chromium.
# usage: run.sh CLI MAKEJOB WORKDIR [SCREENSHOT.png]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
# playwright-core needs Node.js 20 or later.
major=$(node -p 'process.versions.node.split(".")[0]' 2>/dev/null || echo 0)
if [ "$major" -lt 20 ]; then
    echo "run.sh: Node.js 20 or later is needed for playwright-core (found: $(node --version 2>/dev/null || echo none))" >&2
    exit 1
fi
[ -x /usr/bin/chromium ] || { echo "run.sh: /usr/bin/chromium is missing (Debian's chromium)" >&2; exit 1; }
work=$3
modules=$work/npm
if [ ! -f "$modules/node_modules/playwright-core/package.json" ] ||
   ! cmp -s "$here/package-lock.json" "$modules/package-lock.json"; then
    mkdir -p "$modules"
    cp "$here/package.json" "$here/package-lock.json" "$modules/"
    npm ci --prefix "$modules" --no-audit --no-fund --loglevel=error
fi
# Chromium's profile, crash reports and caches, and kerfline-cli's journal, go to the work
# folder, not the home.
export XDG_CONFIG_HOME="$work/home/config" XDG_CACHE_HOME="$work/home/cache" \
    XDG_DATA_HOME="$work/home/data"
NODE_PATH=$modules/node_modules exec node "$here/pendant.cjs" "$@"
