# bash completion for tirvel-hooks                               -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tirvel-hooks, where bash-completion loads it on
# first use; it works as well when sourced from ~/.bashrc without bash-completion (bash 3.2 or
# later). The commands, agents and options are those tirvel-hooks reads; the install test holds
# them to its usage text and to what it accepts.

# A word as the shell reads it back: every character outside a plain set gets a backslash.
_tirvel_hooks_quoted() {
    local text=$1 out= c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
            [[:alnum:]] | [-_./,+@%^]) out+=$c ;;
            [[:print:]] | [[:space:]]) out+="\\$c" ;;
            *) out+=$c ;;
        esac
    done
    _tirvel_hooks_word=$out
}

# Splits the command line up to the cursor the way the shell will read it: _tirvel_hooks_words gets
# the finished words without their quotes, _tirvel_hooks_cur the word being completed. Readline
# replaces only the part of that word after an open quote or after the last break character
# (COMP_WORDBREAKS), so _tirvel_hooks_kept is what of the word stays, and _tirvel_hooks_quote the quote
# still open, if any.
_tirvel_hooks_split() {
    local line=$1 c i word= quote= started= kept= opened= breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
    _tirvel_hooks_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else word+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == '\' && $((i + 1)) -lt ${#line} && ${line:i+1:1} == [\$\`\"\\] ]]; then
                word+=${line:i+1:1}
                ((i++))
            else
                word+=$c
            fi
        elif [[ $c == [[:space:]] ]]; then
            if [[ -n $started ]]; then
                _tirvel_hooks_words+=("$word")
            fi
            word= started= kept=
        else
            started=1
            case $c in
                "'" | '"')
                    quote=$c
                    opened=$word
                    ;;
                '\')
                    ((i++))
                    word+=${line:i:1}
                    ;;
                *)
                    word+=$c
                    [[ $breaks == *"$c"* ]] && kept=$word
                    ;;
            esac
        fi
    done
    _tirvel_hooks_cur=$word
    _tirvel_hooks_quote=$quote
    if [[ -n $quote ]]; then
        _tirvel_hooks_kept=$opened
    else
        _tirvel_hooks_kept=$kept
    fi
}

# Offers every candidate that starts with the word being completed, written for readline to put in
# place of what it replaces.
_tirvel_hooks_offer() {
    local candidate rest
    for candidate in "$@"; do
        [[ $candidate == "$_tirvel_hooks_cur"* ]] || continue
        rest=${candidate:${#_tirvel_hooks_kept}}
        case $_tirvel_hooks_quote in
            "'") ;;
            '"') rest=${rest//\\/\\\\} rest=${rest//\"/\\\"} rest=${rest//\$/\\\$} rest=${rest//\`/\\\`} ;;
            *)
                _tirvel_hooks_quoted "$rest"
                rest=$_tirvel_hooks_word
                ;;
        esac
        COMPREPLY+=("$rest")
    done
}

# Folders (-d) or files (-f) for the value in the word being completed, which begins with `lead`
# (the option and its "=", or nothing for a value in a word of its own).
_tirvel_hooks_paths() {
    local kind=$1 lead=$2 path
    local -a paths=()
    while IFS= read -r path; do
        paths+=("$lead$path")
    done < <(compgen "$kind" -- "${_tirvel_hooks_cur:${#lead}}")
    if type compopt >/dev/null 2>&1; then
        # Readline quotes the names and marks the folders.
        compopt -o filenames 2>/dev/null
        for path in ${paths[@]+"${paths[@]}"}; do
            COMPREPLY+=("${path:${#_tirvel_hooks_kept}}")
        done
    else
        # Without compopt (bash 3) readline quotes nothing, so the names are quoted here.
        ((${#paths[@]})) && _tirvel_hooks_offer "${paths[@]}"
    fi
}

_tirvel_hooks() {
    COMPREPLY=()
    local line=${COMP_LINE-}
    if [[ -z $line ]]; then
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    else
        line=${line:0:${COMP_POINT:-${#line}}}
    fi
    _tirvel_hooks_split "$line"
    local -a words=("${_tirvel_hooks_words[@]}")
    local count=${#words[@]} cur=$_tirvel_hooks_cur

    if ((count <= 1)); then
        if [[ $cur == -* ]]; then
            _tirvel_hooks_offer --help --version
        else
            _tirvel_hooks_offer status add remove snippet doctor help version
        fi
        return 0
    fi

    # The options each command takes, and its agents: many (at least one), any (none for all of
    # them), one, or none; help takes a command instead.
    local options agents
    case ${words[1]} in
        status) options='--home --tool' agents=many ;;
        add) options='--home --tool --dry-run' agents=many ;;
        remove) options='--home --dry-run' agents=many ;;
        snippet) options='--tool' agents=one ;;
        doctor) options='--home --tool' agents=any ;;
        help) options= agents=command ;;
        version) options= agents=none ;;
        *) return 0 ;;
    esac

    # A value option takes the next word whatever it is, so the words are read as the tool reads
    # them; "-" alone is an agent word to it.
    local -a given=() named=()
    local awaiting= word i
    for ((i = 2; i < count; i++)); do
        word=${words[i]}
        if [[ -n $awaiting ]]; then
            awaiting=
            continue
        fi
        case $word in
            --home | --tool)
                given+=("$word")
                awaiting=$word
                ;;
            --home=* | --tool=*) given+=("${word%%=*}") ;;
            -?*) given+=("$word") ;;
            *) named+=("$word") ;;
        esac
    done

    if [[ -n $awaiting ]]; then
        case " $options " in
            *" $awaiting "*) ;;
            *) return 0 ;;
        esac
        case $awaiting in
            --home) _tirvel_hooks_paths -d "" ;;
            --tool) _tirvel_hooks_paths -f "" ;;
        esac
        return 0
    fi
    case $cur in
        --home=* | --tool=*)
            case " $options " in
                *" ${cur%%=*} "*) ;;
                *) return 0 ;;
            esac
            case $cur in
                --home=*) _tirvel_hooks_paths -d --home= ;;
                --tool=*) _tirvel_hooks_paths -f --tool= ;;
            esac
            return 0
            ;;
    esac

    # Each option once; --help wins over everything else, so it is offered only when asked for.
    local -a left=()
    local option
    for option in $options; do
        [[ " ${given[*]} " == *" $option "* ]] || left+=("$option")
    done
    if [[ $cur == -* ]]; then
        _tirvel_hooks_offer ${left[@]+"${left[@]}"} --help
        return 0
    fi

    # Each agent once, and all (the three) only in place of them.
    local -a candidates=()
    local agent
    case $agents in
        many | any)
            if ((${#named[@]} == 0)); then
                candidates=(claude codex cursor all)
            elif [[ " ${named[*]} " != *" all "* ]]; then
                for agent in claude codex cursor; do
                    [[ " ${named[*]} " == *" $agent "* ]] || candidates+=("$agent")
                done
            fi
            ;;
        one)
            ((${#named[@]})) || candidates=(claude codex cursor)
            ;;
        command)
            ((${#named[@]})) || candidates=(status add remove snippet doctor help version)
            ;;
    esac
    # The options follow once the command has the agents it needs.
    if [[ $agents == any || ($agents != none && ${#named[@]} -gt 0) ]]; then
        candidates+=(${left[@]+"${left[@]}"})
    fi
    ((${#candidates[@]})) && _tirvel_hooks_offer "${candidates[@]}"
    return 0
}

complete -F _tirvel_hooks tirvel-hooks
