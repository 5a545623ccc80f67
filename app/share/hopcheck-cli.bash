# bash completion for hopcheck-cli: its commands, its options and the values they take.

_hopcheck_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="headers1 headers2 html"
    local long_options="--insecure --cacert --help --version"
    local short_options="-k -h"
    # The options that take a value (the next word).
    local value_options="--cacert"

    COMPREPLY=()
    case $prev in
        --cacert)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return 0
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$long_options $short_options" -- "$cur"))
        return 0
    fi

    # The command comes once, before the URL; a value option's value is not a command.
    local i word skip= command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        if [[ -n $skip ]]; then
            skip=
            continue
        fi
        case " $value_options " in
            *" $word "*) skip=1; continue ;;
        esac
        [[ $word == -- ]] && continue
        [[ $word == -* ]] && continue
        command=$word
        break
    done
    [[ -z $command ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return 0
}

complete -F _hopcheck_cli hopcheck-cli
