# SPDX-License-Identifier: MIT
# bash completion for hopcheck-cli: its commands, its options and the values they take.

# The words of the line up to the one being completed, as they were typed: bash cuts words at
# the characters of COMP_WORDBREAKS, so "127.0.0.1:3128" or "--format=json" arrive in pieces.
# A piece of ":" and "=" is joined to the words beside it when nothing stands between them on
# the line. Sets the arrays words and the index cword.
_hopcheck_cli_words() {
    words=()
    cword=0
    local line=${COMP_LINE-}
    local i piece at=0 end=0 found glue
    for ((i = 0; i < ${#COMP_WORDS[@]} && i <= COMP_CWORD; i++)); do
        piece=${COMP_WORDS[i]}
        glue=
        if [[ -n $line && -z $piece ]]; then
            # An empty word is the one at the cursor.
            at=${COMP_POINT:-${#line}}
            ((i > 0 && at == end)) && [[ ${words[${#words[@]} - 1]} == *[:=] ]] && glue=1
        elif [[ -n $line ]]; then
            # Where the piece stands on the line, from the end of the one before.
            found=${line:end}
            found=${found%%"$piece"*}
            if [[ ${line:end} == *"$piece"* ]]; then
                at=$((end + ${#found}))
                if ((i > 0 && at == end)); then
                    [[ $piece == [:=]* || ${words[${#words[@]} - 1]} == *[:=] ]] && glue=1
                fi
                end=$((at + ${#piece}))
            fi
        fi
        if [[ -n $glue ]]; then
            words[${#words[@]} - 1]+=$piece
        else
            words+=("$piece")
        fi
        ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))
    done
}

_hopcheck_cli() {
    local words cword
    _hopcheck_cli_words
    local cur=${words[cword]}
    local prev=
    ((cword > 0)) && prev=${words[cword - 1]}
    # What bash replaces: the word after its last ":" or "=", so every offer loses the text
    # up to there.
    local typed=$cur
    local commands="headers1 headers2 html check summary"
    local long_options="--insecure --cacert --verbose --silent --show-error --fail --output
        --write-out --format --user-agent --header --referer --user --cookie --head --location
        --resolve --connect-to --retry --retry-delay --retry-max-time --retry-connrefused --ipv4 --ipv6 --max-redirs --all-redirects --http1.0 --http1.1 --http2
        --http2-prior-knowledge --max-time --connect-timeout
        --max-filesize --proxy --proxy-user --noproxy --jobs --per-host --max-redirects-expected --help
        --version"
    local short_options="-k -v -s -S -f -o -w -A -H -e -u -b -I -L -4 -6 -m -x -U -j -h"
    # The options that take a value (the next word, or after "=" for a long one).
    local value_options="--cacert --format -A --user-agent -H --header --max-redirs"
    value_options+=" -o --output -w --write-out -e --referer -u --user -b --cookie --resolve --connect-to"
    value_options+=" --retry --retry-delay --retry-max-time"
    value_options+=" -m --max-time --connect-timeout --max-filesize"
    value_options+=" -x --proxy -U --proxy-user --noproxy -j --jobs --per-host --max-redirects-expected"

    COMPREPLY=()
    # Options end at "--"; before it, a value option's value is not a command.
    local i word skip= ended= command=
    for ((i = 1; i < cword; i++)); do
        word=${words[i]}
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

    # "--name=value": the value of --name, offered with "--name=" before it.
    local before=
    if [[ -z $ended && -z $skip && $cur == --*=* ]]; then
        case " $value_options " in
            *" ${cur%%=*} "*)
                prev=${cur%%=*}
                before=$prev=
                cur=${cur#*=}
                skip=1
                ;;
        esac
    fi

    if [[ -n $skip ]]; then
        case $prev in
            --cacert | -o | --output)
                compopt -o filenames 2>/dev/null
                COMPREPLY=($(compgen -f -- "$cur"))
                ;;
            --format)
                COMPREPLY=($(compgen -W "text json html" -- "$cur"))
                ;;
            -x | --proxy)
                [[ $cur != *://* ]] && COMPREPLY=($(compgen -W "http:// socks4:// socks4a:// socks5:// socks5h://" -- "$cur"))
                compopt -o nospace 2>/dev/null
                ;;
        esac
        # The other values (a user agent, a header line, a number, seconds, credentials, host
        # lists) are the user's own.
    elif [[ -z $ended && $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$long_options $short_options" -- "$cur"))
    elif [[ -z $command ]]; then
        # The command comes once, before the URL; check takes a file of URLs instead, summary a
        # file of check's results.
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    elif [[ $command == check || $command == summary ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    fi

    local cut=${typed%"${typed##*[:=]}"}
    for i in "${!COMPREPLY[@]}"; do
        word=$before${COMPREPLY[i]}
        COMPREPLY[i]=${word#"$cut"}
    done
    return 0
}

complete -F _hopcheck_cli hopcheck-cli
