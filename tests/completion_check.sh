#!/usr/bin/env bash
# The bash completion offers file names whole, blanks and all.
# usage: completion_check.sh COMPLETION_SCRIPT
# No -e or -u: completion functions run without them in an interactive shell.
script=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
: >"my job.bin"
: >"other.bin"
: >"a log.txt"
# Outside a completion, bash's compopt refuses to run: here it has nothing to do.
compopt() { :; }
# shellcheck disable=SC1090
. "$script"
complete_words() { # the words of the command line, the last being completed
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kerfline_cli
}
fail=0
expect() { # what, then the replies wanted
    local what=$1; shift
    local got
    got=$(printf '%s|' "${COMPREPLY[@]}")
    local want
    want=$(printf '%s|' "$@")
    if [ "$got" != "$want" ]; then
        echo "FAIL $what: got [$got], want [$want]"
        fail=1
    else
        echo "ok   $what"
    fi
}
complete_words kerfline-cli cut my
expect "a job with a blank" "my job.bin"
complete_words kerfline-cli inspect o
expect "a plain job" "other.bin"
complete_words kerfline-cli cut x.bin --port sim --log a
expect "a log file with a blank" "a log.txt"
exit $fail
