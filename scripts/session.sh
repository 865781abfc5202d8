# Sourced by the scripts that drive kerfline from outside: a work directory that also holds
# the settings they make, processes to stop on exit, a wait with a limit, and on request a
# private Xvfb as DISPLAY.
# usage: . scripts/session.sh; [start_xvfb WIDTHxHEIGHT]
# Before sourcing, define fail() to report a step that went wrong and exit.
work=$(mktemp -d)
# What the programs keep for their user stays in the work directory, never in the real home.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME"
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
wait_for() { # seconds, command...
    local t=$(($1 * 10)); shift
    until "$@"; do t=$((t - 1)); [ $t -gt 0 ] || return 1; sleep 0.1; done
}
start_xvfb() { # WIDTHxHEIGHT
    # -noreset: by default the server resets as its last client leaves, and a program that
    # connects in that moment (the next window, after xdotool) is turned away.
    Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
    pids+=($!)
    wait_for 10 test -s "$work/display" || fail "Xvfb did not start"
    export DISPLAY=":$(head -n1 "$work/display")"
    export XDG_RUNTIME_DIR="$work"
}
