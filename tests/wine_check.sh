#!/usr/bin/env bash
# The Windows programs under Wine against the virtual cutter, mapped as the prefix's COM7:
# the cutter receives from kerfline-cli.exe exactly what it receives from the Linux
# kerfline-cli for the same commands, whatever the job's name and however the port is
# written; a silent cutter, a hang-up, a vanished cutter, a port that does not exist and
# Ctrl-C end as they do on Linux; the resume line, pasted into cmd.exe, goes on where the run
# stopped; preview draws the picture Linux draws, with no window; the pendant serves a browser
# that stops the run; kerfline.exe shows its window, cuts the demo job typed as Explorer copies
# it, opens its About box from the system menu and keeps its language to the session; killed
# mid-run, either program keeps its place in the journal and the next goes on from it, and two
# windows on two cutters come back each to its own; the
# package's DLLs carry no debug symbols; the installer installs silently with "Open with" and
# the licences, the installed program runs, and the uninstaller leaves nothing behind, or
# everything while kerfline runs.
# usage: wine_check.sh WINDOWS_DIR LINUX_BIN_DIR JOB [CHROMIUM_TEST_DIR]
#   (KERFLINE_WINE_ONLY=PATTERN runs only the checks whose names match)
#   WINDOWS_DIR: what scripts/windows.sh made (the folder kerfline-VERSION and the installer)
#   CHROMIUM_TEST_DIR: where the pendant's browser test keeps its npm modules (the build's
#   tests/e2e); without it the pendant is checked without a browser
set -euo pipefail
windows=$(cd "$1" && pwd) bin=$(cd "$2" && pwd) job=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
e2e=${4:-}
top=$(cd "$(dirname "$0")/.." && pwd)
version=$(sed -n 's/^project(kerfline VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
folder=$windows/kerfline-$version
failures=0 passed=0
fail() { echo "FAIL: $*" >&2; exit 1; }
. "$top/scripts/session.sh"
# A check that waits on what never comes (a box on the hidden desktop, a program that does not
# end) fails after this long instead of holding the rest.
check_seconds=${KERFLINE_WINE_CHECK_SECONDS:-240}
kill_tree() { local c; for c in $(pgrep -P "$1"); do kill_tree "$c"; done; kill "$1" 2>/dev/null || true; }
# No cutter outlives its check.
end_sims() {
    if [ ${#sims[@]} -gt 0 ]; then
        kill "${sims[@]}" 2>/dev/null || true
        wait "${sims[@]}" 2>/dev/null || true
    fi
}
check() { # name, then the command that passes or prints why not
    local name=$1; shift
    # KERFLINE_WINE_ONLY: a pattern of the checks to run, the others left out.
    [[ -z ${KERFLINE_WINE_ONLY:-} || $name =~ $KERFLINE_WINE_ONLY ]] || return 0
    # In a subshell of its own, as if in an if: its cutters end with it, and the watchdog can
    # end everything it started.
    ( set +e; sims=(); trap end_sims EXIT; "$@" ) >"$work/check.out" 2>&1 &
    local pid=$! rc=0
    ( sleep "$check_seconds"; echo "no end after $check_seconds s" >>"$work/check.out"; kill_tree "$pid" ) &
    local watchdog=$!
    wait "$pid" || rc=$?
    kill_tree "$watchdog"
    wait "$watchdog" 2>/dev/null || true
    if [ "$rc" -eq 0 ]; then
        passed=$((passed + 1)); echo "ok    $name"
    else
        failures=$((failures + 1)); echo "FAIL  $name"; sed 's/^/      /' "$work/check.out"
    fi
}
sims=()

# The build's own prefix, made without a display; no Mono or Gecko asked for.
export WINEPREFIX=$windows/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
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
            PORT) lin_args+=("$lin_port"); win_args+=("${win_port_as:-$win_port}") ;;
            JOB) lin_args+=("$job"); win_args+=("$winjob") ;;
            NAMED_JOB) lin_args+=("$named_job"); win_args+=("$(winepath -w "$named_job")") ;;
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
    # A system's text inside a sentence of ours keeps one period.
    ! grep -n '\.\.\s*$' "$work/win.txt" || { echo "a sentence ends in '..'"; return 1; }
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

# A pause inside a reply, after its status byte and before it: what comes late is never read
# as the next reply, and a run the cutter went on with names the record to look at.
pause_after_status() {
    same_as_linux "--paced --pause-in-reply 4:7:300" cut JOB --port PORT --size 5 --quiet && ended 0
}
check "a pause inside every fourth reply, after its status: the same frames, a clean end" pause_after_status
pause_before_status() {
    same_as_linux "--paced --pause-in-reply 0:5:300:3" cut JOB --port PORT --size 5 --quiet &&
        said "went on after record 2 without confirming it" && ended 3
}
check "a pause before a reply's status: the same frames, that record named" pause_before_status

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
# The line's time-outs as Windows keeps them: a silent cutter's reply is waited for as long as
# --reply-timeout says, by the command's own log from the frame to the end, within what a
# loaded machine adds; and never for ever.
reply_wait() {
    sim quiet --silent
    as_com7 quiet
    rm -f "$work/wait.log"
    local rc=0
    timeout 60 wine "$cli" console set-origin --port 7 --quiet --reply-timeout 1000 \
        --log "$(winepath -w "$work/wait.log")" >"$work/said.txt" 2>&1 || rc=$?
    [ "$rc" -ne 124 ] || { echo "still waiting after 60 s"; return 1; }
    local took
    took=$(awk '$2 == "tx" && !tx { tx = $1 } $2 == "end:" { end = $1 } END { if (tx && end) printf "%d", end - tx }' \
        "$work/wait.log" | tr -d '\r')
    [ -n "$took" ] || { echo "no frame and end in the log:"; cat "$work/wait.log"; return 1; }
    [ "$took" -ge 950 ] && [ "$took" -lt 2500 ] ||
        { echo "waited $took ms for a reply, not 1000 ms (and under 2500)"; return 1; }
}
check "a silent cutter is waited for as long as --reply-timeout says" reply_wait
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

for win_port_as in COM7 com7 '\\.\COM7'; do
    check "--port $win_port_as: COM7 as Windows users write it" \
        same_as_linux "" cut JOB --port PORT --size 5 --quiet
done
win_port_as=

vanished() {
    sim gone --delay 100
    as_com7 gone
    wine "$cli" cut "$winjob" --port 7 --size 5 --quiet --reply-timeout 5000 >"$work/said.txt" 2>&1 &
    local app=$! rc=0
    wait_for 20 grep -q '^rx ' "$work/gone.log" || { echo "no frame reached the cutter"; return 1; }
    kill -KILL "$gone_pid"
    wait "$app" || rc=$?
    echo "$rc" >"$work/said.rc"
    said "The line to COM7 failed: the device" && ended 1 || return 1
    ! grep -q "Not ready" "$work/said.txt" || { echo "the system's bare words"; return 1; }
}
check "a cutter that vanishes mid-run: the line fails, and says why" vanished

# A job in folders whose names no code page holds, with spaces, and characters cmd.exe and
# PowerShell read as their own.
named_dir="$work/50% & (切割) 任务/演示 files"
mkdir -p "$named_dir"
named_job="$named_dir/演示 作业.bin"
cp "$job" "$named_job"
win_named=$(winepath -w "$named_job")
any_name() {
    same_as_linux "" cut NAMED_JOB --port PORT --size 5 --quiet || return 1
    local rc=0
    wine "$cli" inspect "$win_named" >"$work/said.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { echo "inspect ended with $rc"; cat "$work/said.txt"; return 1; }
    # As Explorer's "Copy as path" gives it, quotes and all.
    wine "$cli" inspect "\"$win_named\"" >"$work/quoted.txt" 2>&1 ||
        { echo "the quoted path was refused"; cat "$work/quoted.txt"; return 1; }
    cmp -s "$work/said.txt" "$work/quoted.txt" || { echo "the quoted path read another job"; return 1; }
}
check "a job named outside the code page, and quoted as Explorer copies it" any_name

# The resume line of a run that stopped, pasted into cmd.exe in another folder as an operator
# would (the program's folder is on no PATH under Wine, so the line names it whole): the rest of
# the job goes out as the Linux tool sends it from the same record. (Wine's cmd.exe takes its
# input in the code page, and one line of it: the job's name here is one the code page holds.)
paste_dir="$work/50% off & more (1)/the jobs"
mkdir -p "$paste_dir"
paste_job="$paste_dir/demo job.bin"
cp "$job" "$paste_job"
resume_in_cmd() {
    sim cut1 --hang-up-after 5
    as_com7 cut1
    wine "$cli" cut "$(winepath -w "$paste_job")" --port 7 --size 5 --quiet >"$work/cut1.txt" 2>&1 || true
    stop_sim cut1
    local line from
    line=$(tr -d '\r' <"$work/cut1.txt" | sed -n 's/^resume (cmd\.exe): //p; s/^resume: //p' | head -n1)
    [ -n "$line" ] || { echo "no resume line"; cat "$work/cut1.txt"; return 1; }
    from=$(sed -n 's/.*--from \([0-9]*\).*/\1/p' <<<"$line")
    sim win
    as_com7 win
    sim lin
    # From the job's folder, as a new cmd window in another folder than the program's.
    (cd "$paste_dir" && printf '%s\r\n' "$line" | wine cmd >"$work/cmd.txt" 2>&1) || true
    "$bin/kerfline-cli" cut "$paste_job" --port "$(cat "$work/lin.dev")" --size 5 --from "$from" --quiet \
        >"$work/lin.txt" 2>&1 || true
    stop_sim win
    stop_sim lin
    [ -s "$work/win.log" ] || { echo "cmd.exe sent nothing for: $line"; cat "$work/cmd.txt"; return 1; }
    cmp -s "$work/lin.log" "$work/win.log" ||
        { echo "the frames differ from the Linux resume at $from:"; diff "$work/lin.log" "$work/win.log" | head; return 1; }
}
check "the resume line, pasted into cmd.exe, goes on where the run stopped" resume_in_cmd

preview_help() {
    timeout 60 wine "$cli" preview --help >"$work/said.txt" 2>&1 || { echo "ended with $?"; cat "$work/said.txt"; return 1; }
    said "usage: kerfline-cli preview JOB --png FILE"
}
check "preview --help, with no window" preview_help
preview_png() {
    "$bin/kerfline-cli" preview "$job" --png "$work/lin.png"
    rm -f "$work/win.png"
    timeout 60 wine "$cli" preview "$winjob" --png "$(winepath -w "$work/win.png")" >"$work/said.txt" 2>&1 ||
        { echo "ended with $?"; cat "$work/said.txt"; return 1; }
    python3 "$top/tests/picture_compare.py" "$work/lin.png" "$work/win.png"
}
check "preview --png: the picture Linux draws, its legend in letters" preview_png
usage_without_sim() {
    local rc=0
    wine "$cli" >"$work/said.txt" 2>&1 || rc=$?
    echo "$rc" >"$work/said.rc"
    said "a command is needed: cut, inspect, preview, console or history" && ended 2 || return 1
    wine "$cli" --help >"$work/said.txt" 2>&1
    ! grep -q -e "sim" -e "virtual cutter" "$work/said.txt" || { echo "the help offers sim"; return 1; }
}
check "no sim offered where there is none" usage_without_sim

# The pendant: kerfline-cli.exe serves it while it cuts; Chromium on Linux signs in, sees
# the count move and stops the run, and no frame reaches the cutter after the answer.
pendant() {
    sim pend --delay 15
    as_com7 pend
    if [ -z "$e2e" ]; then
        echo "no browser test folder given"
        return 1
    fi
    # The browser test's own cutter is this one, behind COM7.
    KERFLINE_E2E_CUT="wine $cli" KERFLINE_E2E_PORT=7 KERFLINE_E2E_DEVICE_LOG="$work/pend.log" \
        KERFLINE_E2E_JOB_PATH="winepath -w" \
        "$top/tests/e2e/run.sh" "$bin/kerfline-cli" "$bin/kerfline-makejob" "$e2e" >"$work/said.txt" 2>&1 ||
        { cat "$work/said.txt"; return 1; }
    said "pendant e2e: ok"
}
check "the pendant of kerfline-cli.exe: Chromium watches and stops the run" pendant

# The message bus: kerfline-cli.exe publishes a cut to Debian's Mosquitto on Linux, where
# mosquitto_sub sees it start and complete, and its goodbye; mqtts:// is refused plainly, this
# build having no TLS.
bus() {
    sim bus --delay 10
    as_com7 bus
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser %s\nlog_dest stderr\nlog_type subscribe\n' \
        "$port" "$(id -un)" >"$work/mosquitto.conf"
    /usr/sbin/mosquitto -c "$work/mosquitto.conf" >"$work/mosquitto.out" 2>&1 &
    pids+=($!)
    sims+=($!)
    wait_for 10 bash -c "ss -ltnH 'sport = :$port' | grep -q ." || { echo "mosquitto did not listen"; return 1; }
    # The subscriber ends once it has the goodbye, the last message kerfline sends.
    timeout 60 mosquitto_sub -h 127.0.0.1 -p "$port" -t 'kerfline/wine-1/event' -t 'kerfline/wine-1/online' -v \
        -R >"$work/bus.txt" 2>&1 &
    local sub=$!
    sims+=($sub)
    # Subscribed before anything is published, as the broker logs it.
    wait_for 10 grep -q "kerfline/wine-1/online" "$work/mosquitto.out" || { echo "mosquitto_sub did not subscribe"; return 1; }
    local rc=0
    timeout 120 wine "$cli" cut "$winjob" --port 7 --quiet --mqtt "mqtt://127.0.0.1:$port" \
        --mqtt-station wine-1 --mqtt-wait 20 >"$work/said.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { echo "exit status $rc"; cat "$work/said.txt"; return 1; }
    said "connected as wine-1" || return 1
    wait_for 20 grep -q '^kerfline/wine-1/online false' "$work/bus.txt" ||
        { echo "no goodbye on the broker:"; cat "$work/bus.txt" "$work/said.txt"; return 1; }
    grep -q '"event":"started"' "$work/bus.txt" && grep -q '"event":"completed"' "$work/bus.txt" ||
        { echo "no start and end on the broker:"; cat "$work/bus.txt"; return 1; }
    rc=0
    wine "$cli" cut "$winjob" --port 7 --mqtt "mqtts://127.0.0.1:$port" >"$work/said.txt" 2>&1 || rc=$?
    echo "$rc" >"$work/said.rc"
    ended 2 || return 1
    said "this build of kerfline has no TLS"
}
check "kerfline-cli.exe publishes a cut to the broker on Linux; mqtts:// says there is no TLS" bus

# A broker that says a packet is 256 MB: the Windows build's libmosquitto refuses it from its
# length alone, and the run goes on as if no broker were there.
huge_packet() {
    sim huge_packet --delay 10
    as_com7 huge_packet
    "$bin/fakebroker" huge 100 >"$work/fakebroker.url" &
    sims+=($!)
    wait_for 10 grep -q mqtt "$work/fakebroker.url" || { echo "fakebroker did not start"; return 1; }
    local rc=0
    timeout 120 wine "$cli" cut "$winjob" --port 7 --quiet --mqtt "$(cat "$work/fakebroker.url")" \
        --mqtt-station wine-1 --mqtt-wait 1 >"$work/said.txt" 2>&1 || rc=$?
    [ "$rc" -eq 0 ] || { echo "exit status $rc"; cat "$work/said.txt"; return 1; }
    said "over the 4096 asked for"
}
check "a broker's 256 MB packet is refused from its length" huge_packet

lean() {
    local f fat=0
    for f in "$folder"/*.dll "$folder"/*/*.dll "$folder"/*.exe; do
        if x86_64-w64-mingw32-objdump -h "$f" | grep -q '\.debug_'; then
            echo "debug symbols in ${f#"$folder"/}"
            fat=1
        fi
    done
    [ "$fat" -eq 0 ]
}
check "the package's programs and DLLs carry no debug symbols" lean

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
    # The job as Explorer's "Copy as path" gives it, the port as Windows names it.
    xdotool key --clearmodifiers Tab Tab ctrl+a
    xdotool type --delay 10 "\"$winjob\""
    xdotool key --clearmodifiers Tab Tab ctrl+a
    xdotool type --delay 10 "COM7"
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

# The journal under Windows: killed mid-run (SIGKILL, the window's thread held for 5 s), each
# program's place is in %LOCALAPPDATA%\kerfline within a second of what the cutter received,
# and the next start goes on from there; two windows on COM7 and COM8 killed together come
# back each to its own port, job and place.
per_second=31 # records at 9600 baud
"$bin/kerfline-makejob" --shape hatch --records 3000 "$work/hatch.bin" >/dev/null
"$bin/kerfline-makejob" --shape contour --records 3000 "$work/contour.bin" >/dev/null
journal_reset() {
    wine reg delete 'HKCU\Software\kerfline' /f >/dev/null 2>&1 || true
    local data
    data=$(winepath -u "$(wine cmd /c echo '%LOCALAPPDATA%' | tr -d '\r')")
    journal=$data/kerfline/journal.sqlite
    rm -rf "$data/kerfline"
    # What each window offers to start from, on its standard error (Wine passes no QT_
    # variable, so Qt's own rules file says it).
    mkdir -p "$data/QtProject"
    printf '[Rules]\nkerfline.place.debug=true\n' >"$data/QtProject/qtlogging.ini"
}
frames_of() { grep -c '^rx ' "$work/$1.log" 2>/dev/null || true; }
at_least() { [ "$(frames_of "$1")" -ge "$2" ]; }
# kept CUTTER PORT FRAMES_BEFORE: the place of the port's last run, killed, in $kept
kept_place() {
    local first place state last
    read -r first place state <<<"$(sqlite3 -batch -separator ' ' "$journal" \
        "SELECT first_record, resume_at, state FROM runs WHERE port = '$2' ORDER BY id DESC LIMIT 1")"
    [ "$state" = running ] || { echo "the killed run on $2 is ${state:-not in the journal}"; return 1; }
    last=$((first + $(frames_of "$1") - $3 - 1))
    [ "$place" -ge 1 ] && [ "$place" -le $((last + 1)) ] && [ $((last - place)) -le $per_second ] ||
        { echo "$2: place $place, cutter at record $last"; return 1; }
    kept=$place
}
gui_windows() { xdotool search --onlyvisible --name '^QUORVELLAN_kerfline$' 2>/dev/null | sort || true; }
# open_window LOG ARGS...: kerfline.exe, its stderr in LOG; its pid in $app, its window in $win
open_window() {
    local log=$1 before; shift
    before=$(gui_windows)
    wine "$folder/kerfline.exe" "$@" >"$log" 2>&1 &
    app=$!
    sims+=($app)
    fresh() { comm -13 <(echo "$before") <(gui_windows) | grep -q .; }
    wait_for 60 fresh || { echo "no window for kerfline.exe $*"; return 1; }
    win=$(comm -13 <(echo "$before") <(gui_windows) | head -n1)
}
# offered LOG: "START PORT JOB" as the window offered it, its job as Windows names it
offered() { tr -d '\r' <"$1" | grep -a '^kerfline.place: start ' | tail -n1 | awk '{ print $3, $5, $7 }' | tr / '\\'; }
has_offered() { test -n "$(offered "$1")"; }
cut_in_window() { # focus starts on OK: OK, Cancel, the job, CUT Perform
    xdotool windowfocus --sync "$1"
    xdotool key --clearmodifiers Tab Tab Tab space
}
journal_kill() {
    journal_reset
    sim k --paced
    as_com7 k
    local hatch
    hatch=$(winepath -w "$work/hatch.bin")
    wine "$cli" cut "$hatch" --port 7 --quiet >"$work/said.txt" 2>&1 &
    local app=$!
    wait_for 60 at_least k 100 || { echo "the run did not get going"; cat "$work/said.txt"; return 1; }
    kill -KILL "$app"
    wait "$app" 2>/dev/null
    kept_place k COM7 0 || return 1
    # A window for the same station offers that place; CUT goes on there; it is killed with
    # its thread held.
    KERFLINE_TEST_HOLD_GUI_MS=5000 open_window "$work/w1.txt" --port COM7 "$hatch" || return 1
    wait_for 30 has_offered "$work/w1.txt" || { echo "no start offered"; cat "$work/w1.txt"; return 1; }
    [ "$(offered "$work/w1.txt")" = "$kept COM7 $hatch" ] ||
        { echo "offered $(offered "$work/w1.txt"), not $kept on COM7"; return 1; }
    local before
    before=$(frames_of k)
    cut_in_window "$win"
    wait_for 30 grep -q "holding the window's thread" "$work/w1.txt" || { echo "the thread was never held"; return 1; }
    wait_for 60 at_least k $((before + 100)) || { echo "the window's run did not get going"; return 1; }
    ! grep -q "the window's thread goes on" "$work/w1.txt" || { echo "let go before the kill"; return 1; }
    kill -KILL "$app"
    wait "$app" 2>/dev/null
    kept_place k COM7 "$before" || return 1
    # kerfline-cli.exe --resume goes on from the window's place.
    wine "$cli" cut "$hatch" --port 7 --resume >"$work/said.txt" 2>&1 &
    app=$!
    wait_for 60 grep -q "going on from record $kept" "$work/said.txt" || { cat "$work/said.txt"; return 1; }
    kill -INT "$app"
    wait "$app" 2>/dev/null
    stop_sim k
}
check "killed mid-run, kerfline-cli.exe and kerfline.exe keep their place and go on from it" journal_kill
two_stations() {
    journal_reset
    sim a --paced
    sim b --paced
    ln -sfn "$(cat "$work/a.dev")" "$WINEPREFIX/dosdevices/com7"
    ln -sfn "$(cat "$work/b.dev")" "$WINEPREFIX/dosdevices/com8"
    local hatch contour
    hatch=$(winepath -w "$work/hatch.bin") contour=$(winepath -w "$work/contour.bin")
    # Each cut begins before the next window opens: Wine's focus is the newest window's.
    open_window "$work/a.txt" --port COM7 "$hatch" || return 1
    local app_a=$app
    wait_for 30 has_offered "$work/a.txt" || { echo "no start offered on COM7"; return 1; }
    cut_in_window "$win"
    wait_for 60 at_least a 10 || { echo "the run on COM7 did not get going"; return 1; }
    open_window "$work/b.txt" --port COM8 "$contour" || return 1
    local app_b=$app
    wait_for 30 has_offered "$work/b.txt" || { echo "no start offered on COM8"; return 1; }
    cut_in_window "$win"
    wait_for 60 at_least b 60 || { echo "the run on COM8 did not get going"; return 1; }
    kill -KILL "$app_a" "$app_b"
    wait "$app_a" "$app_b" 2>/dev/null
    kept_place a COM7 0 || return 1
    local kept_a=$kept
    kept_place b COM8 0 || return 1
    local kept_b=$kept
    open_window "$work/1.txt" || return 1
    open_window "$work/2.txt" || return 1
    wait_for 30 has_offered "$work/1.txt" && wait_for 30 has_offered "$work/2.txt" || { echo "no start offered"; return 1; }
    local got expected
    got=$(printf '%s\n' "$(offered "$work/1.txt")" "$(offered "$work/2.txt")" | sort)
    expected=$(printf '%s\n' "$kept_a COM7 $hatch" "$kept_b COM8 $contour" | sort)
    [ "$got" = "$expected" ] || { printf 'came back as\n%s\nnot\n%s\n' "$got" "$expected"; return 1; }
}
check "two windows on COM7 and COM8, killed together, come back each to its own port, job and place" two_stations

# --lang is for the session: only the menu's choice is remembered.
language() {
    wine reg delete 'HKCU\Software\kerfline' /f >/dev/null 2>&1 || true
    # A cutter behind COM7, as an operator has it.
    sim lang
    as_com7 lang
    wine "$folder/kerfline.exe" --lang en >"$work/lang.txt" 2>&1 &
    local app=$! win
    win=$(timeout 60 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' | head -n1) ||
        { echo "no window"; return 1; }
    xdotool windowfocus --sync "$win"
    # The port typed as Windows users write it (focus starts on OK; the port is fourth after
    # it) is remembered as typed.
    xdotool key --clearmodifiers Tab Tab Tab Tab ctrl+a
    xdotool type --delay 10 "COM7"
    # Enter takes what is typed (Qt matches it against the list's entries); Escape closes.
    xdotool key --clearmodifiers Return
    xdotool key --clearmodifiers Escape
    wait_for 30 bash -c "! kill -0 $app 2>/dev/null" || { echo "kerfline.exe did not close"; return 1; }
    wine reg query 'HKCU\Software\kerfline' /s >"$work/settings.txt" 2>&1 || true
    grep -q 'fileName\|jobs' "$work/settings.txt" || { echo "nothing remembered at all:"; cat "$work/settings.txt"; return 1; }
    ! grep -qi 'language.*REG_SZ.*en' "$work/settings.txt" || { echo "--lang en was remembered"; return 1; }
    tr -d '\r' <"$work/settings.txt" | grep -q '^ *port *REG_SZ *COM7$' ||
        { echo "the typed port was not kept as typed:"; grep -i port "$work/settings.txt"; return 1; }
}
check "kerfline.exe --lang en: English for the session, not for good; a typed COM7 kept as typed" language

# The installer, silently into the prefix; the installed tool runs, by its name from any folder
# (the install folder is on PATH); the uninstaller takes everything away again, PATH's entry
# too.
machine_path() {
    wine reg query 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment' /v Path |
        tr -d '\r' | sed -n 's/^ *Path *REG_[A-Z_]* *//p'
}
installer() {
    local setup=$windows/kerfline-setup-$version.exe
    local dir=$WINEPREFIX/drive_c/Program\ Files/kerfline
    # What an earlier run of this check left when it failed goes first.
    [ ! -e "$dir/uninstall.exe" ] || wine "C:\\Program Files\\kerfline\\uninstall.exe" /S || true
    local path_before
    path_before=$(machine_path)
    wine "$setup" /S || { echo "the installer failed"; return 1; }
    [ "$(machine_path)" = "$path_before;C:\Program Files\kerfline" ] ||
        { echo "PATH after the install: $(machine_path)"; return 1; }
    (cd "$work" && wine cmd /c "kerfline-cli --version" >"$work/cmd.txt" 2>"$work/cmd.err")
    [ "$(tr -d '\r' <"$work/cmd.txt")" = "kerfline-cli $version" ] || {
        echo "kerfline-cli is not found by its name in a new cmd window; it said:"
        cat "$work/cmd.txt" "$work/cmd.err"
        echo "and its PATH was: $(cd "$work" && wine cmd /c 'echo %PATH%' 2>&1)"
        return 1
    }
    [ -e "$dir/kerfline.exe" ] || { echo "nothing installed under Program Files"; return 1; }
    local menu=$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start\ Menu/Programs/kerfline.lnk
    [ -e "$menu" ] || { echo "no Start-menu entry"; return 1; }
    [ "$(wine "C:\\Program Files\\kerfline\\kerfline-cli.exe" --version | tr -d '\r')" = "kerfline-cli $version" ] ||
        { echo "the installed kerfline-cli.exe does not run"; return 1; }
    local key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kerfline'
    wine reg query "$key" /v UninstallString >/dev/null 2>&1 || { echo "no uninstaller registered"; return 1; }
    # The licences beside the programs; "Open with kerfline" for job files, .bin left as it was.
    [ -e "$dir/NOTICE.txt" ] && [ -e "$dir/licenses/LGPL-3.txt" ] || { echo "no licences installed"; return 1; }
    wine reg query 'HKLM\Software\Classes\.bin\OpenWithProgids' /v kerfline.job >/dev/null 2>&1 ||
        { echo "no 'Open with' entry for .bin"; return 1; }
    ! wine reg query 'HKLM\Software\Classes\.bin' /ve 2>/dev/null | tr -d '\r' | grep -q 'kerfline' ||
        { echo ".bin was taken over"; return 1; }
    wine reg query 'HKLM\Software\Classes\Applications\kerfline.exe\shell\open\command' /ve >"$work/open.txt" 2>&1 &&
        grep -q 'kerfline.exe" "%1"' "$work/open.txt" || { echo "no open command"; cat "$work/open.txt"; return 1; }

    # Uninstalling while kerfline runs leaves everything, its uninstaller too.
    wine "C:\\Program Files\\kerfline\\kerfline.exe" --no-settings >/dev/null 2>&1 &
    local app=$! rc=0
    timeout 60 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' >/dev/null ||
        { echo "the installed kerfline.exe showed no window"; return 1; }
    local before
    before=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)
    # The uninstaller as Windows starts it; it waits two seconds (/wait) for kerfline to
    # close, then gives up, and says so in its exit status.
    timeout 60 wine "C:\\Program Files\\kerfline\\uninstall.exe" /S /wait=2 || rc=$?
    [ "$rc" -eq 2 ] || { echo "the uninstaller ended with $rc while kerfline ran"; return 1; }
    [ "$(cd "$dir" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
        { echo "uninstalling while kerfline ran changed the folder:"; (cd "$dir" && find . | sort) | head -20; return 1; }
    wine reg query "$key" /v UninstallString >/dev/null 2>&1 || { echo "the uninstaller's key went"; return 1; }
    # Installing again over it, while it runs, leaves it as it was too.
    rc=0
    timeout 60 wine "$setup" /S /wait=2 || rc=$?
    [ "$rc" -eq 2 ] || { echo "the installer ended with $rc while kerfline ran"; return 1; }
    [ "$(cd "$dir" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
        { echo "installing while kerfline ran changed the folder"; return 1; }
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    # kerfline started in the middle of an install, after the installer's first look: the
    # installer looks again before the files, waits, and gives up with nothing changed. A file
    # of an older version shows what was written before a held one stopped the install.
    rm -f "$work/hold" "$work/hold.reached"
    printf 'an older version\r\n' >>"$dir/NOTICE.txt"
    before=$(cd "$dir" && find . -type f -exec md5sum {} + | sort)
    KERFLINE_TEST_INSTALL_HOLD=$(winepath -w "$work/hold") timeout 120 wine "$setup" /S /wait=2 &
    local setup_pid=$!
    wait_for 60 test -e "$work/hold.reached" || { echo "the install never reached its files"; return 1; }
    wine "C:\\Program Files\\kerfline\\kerfline.exe" --no-settings >/dev/null 2>&1 &
    app=$!
    timeout 60 xdotool search --sync --onlyvisible --name '^QUORVELLAN_kerfline$' >/dev/null ||
        { echo "the installed kerfline.exe showed no window"; return 1; }
    touch "$work/hold"
    rc=0
    wait "$setup_pid" || rc=$?
    [ "$rc" -eq 2 ] || { echo "the installer ended with $rc, kerfline started during it"; return 1; }
    [ "$(cd "$dir" && find . -type f -exec md5sum {} + | sort)" = "$before" ] ||
        { echo "installing while kerfline was started changed the folder"; return 1; }
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true

    rc=0
    wine "C:\\Program Files\\kerfline\\uninstall.exe" /S || rc=$?
    [ "$rc" -eq 0 ] || { echo "the uninstaller ended with $rc"; return 1; }
    # Ended only once everything is gone.
    [ ! -e "$dir" ] || { echo "left behind:"; find "$dir"; return 1; }
    [ ! -e "$menu" ] || { echo "the Start-menu entry is left"; return 1; }
    ! wine reg query "$key" >/dev/null 2>&1 || { echo "the uninstaller is still registered"; return 1; }
    ! wine reg query 'HKLM\Software\Classes\Applications\kerfline.exe' >/dev/null 2>&1 ||
        { echo "the 'Open with' entry is left"; return 1; }
    [ "$(machine_path)" = "$path_before" ] || { echo "PATH after the uninstall: $(machine_path)"; return 1; }
}
check "the installer: licences, Open with, nothing touched while kerfline runs, nothing left after" installer

# A PATH longer than the installer's strings hold is left as it was, not cut short to what
# it could read, by the install and by the uninstall.
long_path() {
    local setup=$windows/kerfline-setup-$version.exe before long
    local key='HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\Environment'
    before=$(machine_path)
    long="$before$(printf ';C:\\Tools\\%04d' $(seq 1 150))"
    wine reg add "$key" /v Path /t REG_EXPAND_SZ /d "$long" /f >/dev/null 2>&1
    # The prefix's own PATH back, however the check ends: the later checks read it.
    trap "wine reg add '$key' /v Path /t REG_EXPAND_SZ /d '$before' /f >/dev/null 2>&1; end_sims" EXIT
    local rc=0
    wine "$setup" /S || rc=$?
    [ "$rc" -eq 0 ] || { echo "the installer ended with $rc"; return 1; }
    [ "$(machine_path)" = "$long" ] || { echo "the install changed a long PATH: $(machine_path | head -c 200)"; return 1; }
    wine "C:\\Program Files\\kerfline\\uninstall.exe" /S || { echo "the uninstall failed"; return 1; }
    [ ! -e "$WINEPREFIX/drive_c/Program Files/kerfline" ] || { echo "the uninstall did not end"; return 1; }
    [ "$(machine_path)" = "$long" ] || { echo "the uninstall changed a long PATH"; return 1; }
}
check "a PATH longer than the installer can read is left as it was" long_path

echo "wine: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
