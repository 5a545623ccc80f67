# bash completion for hopcheck-cli: its commands, its options and the values they take.

_hopcheck_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="headers1 headers2 html check"
    local long_options="--insecure --cacert --verbose --format --user-agent --header
        --max-redirs --all-redirects --http1.0 --http1.1 --http2
        --http2-prior-knowledge --max-time --connect-timeout
        --max-filesize --proxy --proxy-user --noproxy --jobs --help --version"
    local short_options="-k -v -A -H -m -x -U -j -h"
    # The options that take a value (the next word).
    local value_options="--cacert --format -A --user-agent -H --header --max-redirs"
    value_options+=" -m --max-time --connect-timeout --max-filesize"
    value_options+=" -x --proxy -U --proxy-user --noproxy -j --jobs"

    COMPREPLY=()
    # Options end at "--"; before it, a value option's value is not a command.
    local i word skip= ended= command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $skip ]]; then
            skip=
            continue
        fi
        if [[ -z $ended ]]; then
            case " $value_options " in
                *" $word "*) skip=1; continue ;;
            esac
            if [[ $word == -- ]]; then
                ended=1
                continue
            fi
            [[ $word == -* ]] && continue
        fi
        [[ -z $command ]] && command=$word
    done

    if [[ -n $skip ]]; then
        case $prev in
            --cacert)
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
                ;;
            --format)
                COMPREPLY=($(compgen -W "text json" -- "$cur"))
                ;;
            -x | --proxy)
                [[ $cur != *://* ]] && COMPREPLY=($(compgen -W "http:// socks4:// socks4a:// socks5:// socks5h://" -- "$cur"))
                compopt -o nospace 2>/dev/null
                ;;
        esac
        # The other values (a user agent, a header line, a number, seconds, credentials, host
        # lists) are the user's own.
        return 0
    fi

    if [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$long_options $short_options" -- "$cur"))
        return 0
    fi

    # The command comes once, before the URL; check takes a file of URLs instead.
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == check ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}

complete -F _hopcheck_cli hopcheck-cli
