#!/usr/bin/env bash
# The Windows programs under Wine against the virtual cutter, mapped as the prefix's COM7:
# the cutter receives from kerfline-cli.exe exactly what it receives from the Linux
# kerfline-cli for the same commands; a silent cutter, a hang-up, a port that does not exist
# and Ctrl-C end as they do on Linux; kerfline.exe shows its window, cuts the demo job and
# opens its About box from the system menu; the installer installs silently, the installed
# program runs and the uninstaller leaves nothing behind.
# usage: wine_check.sh WINDOWS_DIR LINUX_BIN_DIR JOB
#   WINDOWS_DIR: what scripts/windows.sh made (the folder kerfline-VERSION and the installer)
set -euo pipefail
windows=$(cd "$1" && pwd) bin=$(cd "$2" && pwd) job=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(kerfline VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
folder=$windows/kerfline-$version
failures=0 passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$top/scripts/session.sh"
check() { # name, then the command that passes or prints why not
    local name=$1; shift
    if "$@" >"$work/check.out" 2>&1; then
        passed=$((passed + 1)); echo "ok    $name"
    else
        failures=$((failures + 1)); echo "FAIL  $name"; sed 's/^/      /' "$work/check.out"
    fi
    # No cutter outlives its check.
    if [ ${#sims[@]} -gt 0 ]; then
        kill "${sims[@]}" 2>/dev/null || true
        wait "${sims[@]}" 2>/dev/null || true
    fi
    sims=()
}
sims=()

# The build's own prefix, made without a display; no Mono or Gecko asked for.
export WINEPREFIX=$windows/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY
wineserver -k 2>/dev/null || true # a server left from before may hold another display
if [ ! -e "$WINEPREFIX/system.reg" ]; then
    wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "no Wine prefix"; }
    wineserver -w
fi
# Every program below shares one server and one desktop, on a display of our own.
start_xvfb 1024x768
wineserver -p >"$work/wineserver.log" 2>&1
stop_wine() { wineserver -k 2>/dev/null || true; cleanup; }
trap stop_wine EXIT
cli="$folder/kerfline-cli.exe"
winjob=$(winepath -w "$job")

# A virtual cutter: sim NAME [options]; its device in $work/NAME.dev, its frames in NAME.log.
sim() {
    local name=$1; shift
    : >"$work/$name.log"
    rm -f "$work/$name.out"
    "$bin/kerfline-cli" sim --log "$work/$name.log" "$@" >"$work/$name.out" &
    pids+=($!)
    sims+=($!)
    eval "${name}_pid=$!"
    wait_for 10 test -s "$work/$name.out" || fail "the virtual cutter did not start"
    head -n1 "$work/$name.out" >"$work/$name.dev"
}
stop_sim() { local p="${1}_pid"; kill "${!p}" 2>/dev/null || true; wait "${!p}" 2>/dev/null || true; }
as_com7() { ln -sfn "$(cat "$work/$1.dev")" "$WINEPREFIX/dosdevices/com7"; }

# ser2net on 127.0.0.1 in front of cutter NAME, raw (socket) or RFC 2217 (rfc2217); its URL
# in $work/NAME.url.
serve() { # name, socket | rfc2217
    local name=$1 scheme=$2 mode=tcp port
    [ "$scheme" = socket ] || mode="telnet(rfc2217),tcp"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'connection: &cutter\n  accepter: %s,127.0.0.1,%s\n  connector: serialdev,%s,9600n81,local\n  options:\n    mdns: false\n' \
        "$mode" "$port" "$(cat "$work/$name.dev")" >"$work/$name.yaml"
    ser2net -n -c "$work/$name.yaml" -P "$work/$name.pid" 2>/dev/null &
    pids+=($!)
    sims+=($!)
    # Listening, seen without connecting (a connection would open the device).
    wait_for 10 bash -c "ss -ltnH 'sport = :$port' | grep -q ." || fail "ser2net did not listen"
    echo "$scheme://127.0.0.1:$port" >"$work/$name.url"
}

# Runs the same command on both sides against cutters in the same mode; passes when each
# cutter received the same bytes and both ended with the same exit status. With via set to
# socket or rfc2217, each side reaches its cutter through ser2net instead of the serial port.
via=
same_as_linux() { # mode words (quoted as one), then the command's words with PORT for the port
    local mode=$1; shift
    # shellcheck disable=SC2086
    sim lin $mode
    # shellcheck disable=SC2086
    sim win $mode
    as_com7 win
    local lin_port win_port=7
    lin_port=$(cat "$work/lin.dev")
    if [ -n "$via" ]; then
        serve lin "$via"
        serve win "$via"
        lin_port=$(cat "$work/lin.url")
        win_port=$(cat "$work/win.url")
    fi
    local lin_args=() win_args=() a
    for a in "$@"; do
        case $a in
            PORT) lin_args+=("$lin_port"); win_args+=("$win_port") ;;
            JOB) lin_args+=("$job"); win_args+=("$winjob") ;;
            *) lin_args+=("$a"); win_args+=("$a") ;;
        esac
    done
    local lrc=0 wrc=0
    "$bin/kerfline-cli" "${lin_args[@]}" >"$work/lin.txt" 2>&1 || lrc=$?
    wine "$cli" "${win_args[@]}" >"$work/win.txt" 2>&1 || wrc=$?
    stop_sim lin
    stop_sim win
    [ -s "$work/lin.log" ] || { echo "the Linux side sent nothing"; cat "$work/lin.txt"; return 1; }
    cmp -s "$work/lin.log" "$work/win.log" ||
        { echo "the frames differ:"; diff "$work/lin.log" "$work/win.log" | head -n 20; return 1; }
    [ "$lrc" -eq "$wrc" ] ||
        { echo "exit status $wrc on Windows, $lrc on Linux"; cat "$work/win.txt"; return 1; }
    # What the Windows side said, for the checks that look at it.
    cp "$work/win.txt" "$work/said.txt"
    echo "$wrc" >"$work/said.rc"
}
said() { grep -qF -- "$1" "$work/said.txt" || { echo "not said: $1"; cat "$work/said.txt"; return 1; }; }
ended() { [ "$(cat "$work/said.rc")" -eq "$1" ] || { echo "exit status $(cat "$work/said.rc"), not $1"; return 1; }; }

version_check() { [ "$(wine "$cli" --version | tr -d '\r')" = "kerfline-cli $version" ]; }
check "kerfline-cli.exe --version says $version" version_check

for c in change-sheet set-origin reset-relay; do
    check "console $c: the same frame as on Linux" same_as_linux "" console "$c" --port PORT --quiet
done
for size in 1 5 10; do
    check "cut at size $size: the same frames as on Linux" \
        same_as_linux "" cut JOB --port PORT --size "$size" --quiet
done
check "cut from record 6 with Blade Enter: the same frames" \
    same_as_linux "" cut JOB --port PORT --size 5 --from 6 --blade-enter --quiet
check "replies cut to 5 bytes: the same frames and ending" \
    same_as_linux "--short 5" cut JOB --port PORT --size 5 --quiet --reply-timeout 300

for via in socket rfc2217; do
    check "cut through ser2net ($via://): the same frames as on Linux" \
        same_as_linux "" cut JOB --port PORT --size 5 --quiet
done
via=

silent() {
    same_as_linux "--silent" console set-origin --port PORT --quiet --reply-timeout 300 &&
        said "did not acknowledge" && ended 3
}
check "a silent cutter: not acknowledged after --reply-timeout" silent
hangup() {
    same_as_linux "--hang-up-after 3" cut JOB --port PORT --size 5 --quiet --reply-timeout 300 &&
        said "The line to COM7 failed: the device hung up." && ended 1
}
check "a hang-up: the line fails, and says so" hangup
no_port() {
    local rc=0
    wine "$cli" console set-origin --port 42 --quiet >"$work/said.txt" 2>&1 || rc=$?
    echo "$rc" >"$work/said.rc"
    said "Cannot open the port COM42: no such device." && ended 1
}
check "a port that does not exist" no_port

ctrl_c() {
    sim quiet --silent
    as_com7 quiet
    wine "$cli" cut "$winjob" --port 7 --size 5 --quiet --reply-timeout 60000 >"$work/said.txt" 2>&1 &
    local app=$! rc=0
    wait_for 20 grep -q '^rx ' "$work/quiet.log" || { echo "no frame reached the cutter"; return 1; }
    kill -INT "$app"
    wait "$app" || rc=$?
    stop_sim quiet
    echo "$rc" >"$work/said.rc"
    said "stopped with 15 records left; the port is closed." && ended 130 || return 1
    [ "$(grep -c '^rx ' "$work/quiet.log")" -eq 1 ] || { echo "frames after the stop"; return 1; }
}
check "Ctrl-C stops a run waiting on a reply" ctrl_c

# The dialog.
gui() {
    sim gui
    as_com7 gui
    wine "$folder/kerfline.exe" --no-settings >"$work/gui.txt" 2>&1 &
    local app=$!
    local win
    win=$(timeout 60 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' | head -n1) ||
        { echo "no window with the caption QUORVELLAN_kerfline"; return 1; }
    xdotool windowfocus --sync "$win"
    # Focus starts on OK; the tab order is OK, Cancel, file, CUT Perform, port.
    xdotool key --clearmodifiers Tab Tab ctrl+a
    xdotool type --delay 10 "$winjob"
    xdotool key --clearmodifiers Tab Tab ctrl+a
    xdotool type --delay 10 "7"
    xdotool key --clearmodifiers shift+Tab space
    local box
    box=$(timeout 60 xdotool search --sync --onlyvisible --name '^kerfline$' | head -n1) ||
        { echo "no completion box"; return 1; }
    [ "$(grep -c '^rx ' "$work/gui.log")" -eq 14 ] ||
        { echo "the cutter got $(grep -c '^rx ' "$work/gui.log") frames, not 14"; return 1; }
    [ -z "${KERFLINE_WINE_SHOT:-}" ] || "$bin/xshot" "$KERFLINE_WINE_SHOT"
    xdotool windowfocus --sync "$box"
    xdotool key --clearmodifiers Return
    wait_for 20 bash -c "! xdotool search --onlyvisible --name '^kerfline\$' >/dev/null" ||
        { echo "the completion box did not close"; return 1; }
    # The About box, from the end of the system menu.
    xdotool windowfocus --sync "$win"
    xdotool key --clearmodifiers alt+space
    xdotool key --clearmodifiers Up Return
    local about
    about=$(timeout 30 xdotool search --sync --onlyvisible --name '^About kerfline$' | head -n1) ||
        { echo "no About box from the system menu"; return 1; }
    xdotool windowfocus --sync "$about"
    xdotool key --clearmodifiers Return
    wait_for 20 bash -c "! xdotool search --onlyvisible --name '^About kerfline\$' >/dev/null" ||
        { echo "the About box did not close"; return 1; }
    xdotool windowfocus --sync "$win"
    xdotool key --clearmodifiers Escape
    wait_for 30 bash -c "! kill -0 $app 2>/dev/null" || { echo "kerfline.exe did not close"; return 1; }
    wait "$app" || { echo "kerfline.exe exited with $?"; cat "$work/gui.txt"; return 1; }
    stop_sim gui
}
check "kerfline.exe: its window, a cut of the demo job, the About box" gui

# The installer, silently into the prefix; the installed tool runs; the uninstaller takes
# everything away again.
installer() {
    local setup=$windows/kerfline-setup-$version.exe
    local dir=$WINEPREFIX/drive_c/Program\ Files/kerfline
    wine "$setup" /S || { echo "the installer failed"; return 1; }
    [ -e "$dir/kerfline.exe" ] || { echo "nothing installed under Program Files"; return 1; }
    local menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/kerfline.lnk
    [ -e "$menu" ] || { echo "no Start-menu entry"; return 1; }
    [ "$(wine "C:\\Program Files\\kerfline\\kerfline-cli.exe" --version | tr -d '\r')" = "kerfline-cli $version" ] ||
        { echo "the installed kerfline-cli.exe does not run"; return 1; }
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kerfline'
    wine reg query "$key" /v UninstallString >/dev/null 2>&1 || { echo "no uninstaller registered"; return 1; }
    wine "C:\\Program Files\\kerfline\\uninstall.exe" /S
    # The uninstaller runs on from a copy of itself, and removes the folder last.
    wait_for 60 test ! -e "$dir" || { echo "left behind:"; find "$dir"; return 1; }
    [ ! -e "$menu" ] || { echo "the Start-menu entry is left"; return 1; }
    ! wine reg query "$key" >/dev/null 2>&1 || { echo "the uninstaller is still registered"; return 1; }
}
check "the installer: silent install, the program runs, the uninstaller leaves nothing" installer

echo "wine: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
