#!/usr/bin/env bash
# Builds the Debian package, installs it into a staging root and checks it as a distribution
# would: the desktop entry, the AppStream metainfo, lintian (no errors), the man pages, the bash
# completion, and the installed programs running from the staging root alone. Also checks that
# `cmake --install` honours a prefix and DESTDIR.
# usage: package_check.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# What the installed programs keep (the journal among it) stays in the work folder.
export XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
    XDG_CACHE_HOME="$work/home/cache" XDG_STATE_HOME="$work/home/state"

(cd "$build" && cpack -G DEB -B "$work/package" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$work"/package/kerfline_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

desktop-file-validate "$root/usr/share/applications/org.kerfline.Kerfline.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.kerfline.Kerfline.metainfo.xml" ||
    fail "appstreamcli validate"
# lintian as root says so on stderr; its findings go to stdout.
lintian --fail-on error --display-info "$deb" 2>/dev/null | tee "$work/lintian.txt" ||
    fail "lintian reports errors"
! grep -q '^E:' "$work/lintian.txt" || fail "lintian reports errors"

for page in kerfline kerfline-cli; do
    rendered=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>"$work/man.err")
    [ -s "$work/man.err" ] && { cat "$work/man.err" >&2; fail "man -l $page: warnings"; }
    grep -q "^NAME" <<<"$rendered" || fail "man -l $page renders no NAME section"
done
for size in 16x16 32x32 48x48; do
    [ -s "$root/usr/share/icons/hicolor/$size/apps/kerfline.png" ] || fail "no $size icon"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/kerfline.svg" ] || fail "no scalable icon"

# The installed programs need nothing of the build tree.
"$root/usr/bin/kerfline-cli" --help >"$work/help.txt" || fail "kerfline-cli --help"
grep -q "cut JOB --port P" "$work/help.txt" || fail "kerfline-cli --help says nothing of cut"
(cd "$work" && "$root/usr/bin/kerfline-cli" cut "$root/usr/share/kerfline/examples/demo.bin" \
    --port sim --quiet) || fail "the installed kerfline-cli cannot cut the installed example"
out=$(bash -c "source '$root/usr/share/bash-completion/completions/kerfline-cli'
    COMP_WORDS=(kerfline-cli cut x.bin --po); COMP_CWORD=3; _kerfline_cli; echo \${COMPREPLY[*]}")
[ "$out" = "--port" ] || fail "bash completion: '$out'"

# make install's rules: a prefix of one's own, under DESTDIR.
DESTDIR="$work/dest" cmake --install "$build" --prefix /opt/kerfline >"$work/install.log"
for f in bin/kerfline bin/kerfline-cli share/man/man1/kerfline-cli.1.gz \
    share/applications/org.kerfline.Kerfline.desktop; do
    [ -e "$work/dest/opt/kerfline/$f" ] || fail "make install put no $f under the prefix"
done
echo "package: $(basename "$deb") checked; lintian: $(grep -c . "$work/lintian.txt" || true) notes, no errors"
