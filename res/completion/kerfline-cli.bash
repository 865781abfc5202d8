# bash completion for kerfline-cli: its commands and options, job files for JOB, files for
# --log and --png, and the ports found on this machine for --port.

_kerfline_cli_ports()
{
    local d
    echo sim socket:// rfc2217://
    for d in /dev/ttyUSB* /dev/ttyACM* /dev/ttyS* /dev/serial/by-id/*; do
        [ -e "$d" ] && echo "$d"
    done
}

_kerfline_cli()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local command=${COMP_WORDS[1]} options i positional=0
    COMPREPLY=()

    if [ "$COMP_CWORD" -eq 1 ]; then
        COMPREPLY=($(compgen -W "cut inspect preview console history historian sim --help --version" -- "$cur"))
        return
    fi
    case $prev in
        --port)
            COMPREPLY=($(compgen -W "$(_kerfline_cli_ports)" -- "$cur"))
            return ;;
        --log | --png | --pendant-code-file | --mqtt-password-file | --mqtt-ca | --db)
            compopt -o filenames 2>/dev/null
            # One name a line: a name with blanks stays one word.
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        --size | --from | --reply-timeout | --width | --height | --silent-from | --short | \
            --delay | --hang-up-after | --garbage | --pause-in-reply | --pendant | --pendant-code | \
            --mqtt | --mqtt-station | --mqtt-user | --mqtt-wait | --since | --job | --id)
            return ;;
        --pendant-lang | --mqtt-lang)
            COMPREPLY=($(compgen -W "zh en" -- "$cur"))
            return ;;
    esac
    case $command in
        cut) options="--port --size --blade-enter --from --resume --no-journal --trace --quiet --log --reply-timeout --pendant --pendant-code-file --pendant-code --pendant-lang --mqtt --mqtt-station --mqtt-user --mqtt-password-file --mqtt-ca --mqtt-wait --mqtt-lang --mqtt-allow-stop --help" ;;
        inspect) options="--size --from --json --help" ;;
        history) options="--db --today --since --job --port --csv --json --totals --help" ;;
        historian) options="--mqtt --mqtt-user --mqtt-password-file --mqtt-ca --db --id --help" ;;
        preview) options="--size --from --blade-enter --png --width --height --help" ;;
        console) options="--port --trace --quiet --log --reply-timeout --no-journal --pendant --pendant-code-file --pendant-code --pendant-lang --mqtt --mqtt-station --mqtt-user --mqtt-password-file --mqtt-ca --mqtt-wait --mqtt-lang --mqtt-allow-stop --help" ;;
        sim) options="--silent --silent-from --refuse --short --delay --paced --hang-up-after --garbage --pause-in-reply --log --help" ;;
        *) return ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    # The words before this one that are not options or their values.
    for ((i = 2; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --port | --size | --from | --log | --reply-timeout | --png | --width | --height | \
                --silent-from | --short | --delay | --hang-up-after | --garbage | --pause-in-reply | --pendant | \
                --pendant-code | --pendant-code-file | --pendant-lang | --mqtt | --mqtt-station | \
                --mqtt-user | --mqtt-password-file | --mqtt-ca | --mqtt-wait | --mqtt-lang | --db | --since | \
                --job | --id) ((i++)) ;;
            -*) ;;
            *) ((positional++)) ;;
        esac
    done
    [ "$positional" -eq 0 ] || return
    case $command in
        cut | inspect | preview) # JOB: job files, and folders to find them in
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X '!*.[bB][iI][nN]' -- "$cur") ;;
        console)
            COMPREPLY=($(compgen -W "change-sheet set-origin reset-relay" -- "$cur")) ;;
    esac
}
complete -F _kerfline_cli kerfline-cli
