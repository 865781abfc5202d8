#!/bin/sh
# Renders the icon's PNGs from kerfline.svg with Debian's Chromium, and packs the Windows icon
# from them: every size Windows asks for, from 16 px in a title bar to 256 px in Explorer.
# The results are kept in the tree; run this after changing the SVG.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sizes="16 20 24 32 40 48 64 128 256"
for s in $sizes; do
    printf '<html><body style="margin:0"><img src="file://%s/kerfline.svg" width="%s" height="%s"></body></html>' \
        "$here" "$s" "$s" >"$work/$s.html"
    chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --default-background-color=00000000 \
        --window-size="$s,$s" --screenshot="$here/kerfline-$s.png" "$work/$s.html" >/dev/null 2>&1
done
python3 "$here/pack-ico.py" "$here/kerfline.ico" $(for s in $sizes; do echo "$here/kerfline-$s.png"; done)
