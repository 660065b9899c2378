# bash completion for tirvel-sim                                 -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tirvel-sim, where bash-completion loads it on first
# use; it works as well when sourced from ~/.bashrc without bash-completion (bash 3.2 or later). The
# options and their values are those tirvel-sim reads; the install test holds them to its usage
# text and to what it accepts.

# A word as the shell reads it back: every character outside a plain set gets a backslash.
_tirvel_sim_quoted() {
    local text=$1 out= c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
            [[:alnum:]] | [-_./,+@%^]) out+=$c ;;
            [[:print:]] | [[:space:]]) out+="\\$c" ;;
            *) out+=$c ;;
        esac
    done
    _tirvel_sim_word=$out
}

# Splits the command line up to the cursor the way the shell will read it: _tirvel_sim_words gets
# the finished words without their quotes, _tirvel_sim_cur the word being completed. Readline
# replaces only the part of that word after an open quote or after the last break character
# (COMP_WORDBREAKS), so _tirvel_sim_kept is what of the word stays, and _tirvel_sim_quote the quote
# still open, if any.
_tirvel_sim_split() {
    local line=$1 c i word= quote= started= kept= opened= breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
    _tirvel_sim_words=()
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
                _tirvel_sim_words+=("$word")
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
    _tirvel_sim_cur=$word
    _tirvel_sim_quote=$quote
    if [[ -n $quote ]]; then
        _tirvel_sim_kept=$opened
    else
        _tirvel_sim_kept=$kept
    fi
}

# Offers every candidate that starts with the word being completed, written for readline to put in
# place of what it replaces.
_tirvel_sim_offer() {
    local candidate rest
    for candidate in "$@"; do
        [[ $candidate == "$_tirvel_sim_cur"* ]] || continue
        rest=${candidate:${#_tirvel_sim_kept}}
        case $_tirvel_sim_quote in
            "'") ;;
            '"') rest=${rest//\\/\\\\} rest=${rest//\"/\\\"} rest=${rest//\$/\\\$} rest=${rest//\`/\\\`} ;;
            *)
                _tirvel_sim_quoted "$rest"
                rest=$_tirvel_sim_word
                ;;
        esac
        COMPREPLY+=("$rest")
    done
}

# Files for the value in the word being completed, which begins with `lead` (the option and its
# "=", or nothing for a value in a word of its own).
_tirvel_sim_files() {
    local lead=$1 path
    local -a paths=()
    while IFS= read -r path; do
        paths+=("$lead$path")
    done < <(compgen -f -- "${_tirvel_sim_cur:${#lead}}")
    if type compopt >/dev/null 2>&1; then
        # Readline quotes the names and marks the folders.
        compopt -o filenames 2>/dev/null
        for path in ${paths[@]+"${paths[@]}"}; do
            COMPREPLY+=("${path:${#_tirvel_sim_kept}}")
        done
    else
        # Without compopt (bash 3) readline quotes nothing, so the names are quoted here.
        ((${#paths[@]})) && _tirvel_sim_offer "${paths[@]}"
    fi
}

# The value of `option` in the word being completed, which begins with `lead`.
_tirvel_sim_value() {
    local option=$1 lead=$2 value
    local -a values=()
    case $option in
        --socket | --workspaces | --log)
            _tirvel_sim_files "$lead"
            return 0
            ;;
        --permission) values=(allow deny ask) ;;
        --plan) values=(manual auto) ;;
        # Option indices and milliseconds: nothing to offer.
        *) return 0 ;;
    esac
    for value in "${values[@]}"; do
        _tirvel_sim_offer "$lead$value"
    done
}

_tirvel_sim() {
    COMPREPLY=()
    local line=${COMP_LINE-}
    if [[ -z $line ]]; then
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    else
        line=${line:0:${COMP_POINT:-${#line}}}
    fi
    _tirvel_sim_split "$line"
    local -a words=("${_tirvel_sim_words[@]}")
    local count=${#words[@]} cur=$_tirvel_sim_cur
    local valued=' --socket --workspaces --log --permission --choices --plan --delay '

    # Every option but --detach, --help and --version takes the next word as its value, whatever it is.
    local -a given=()
    local awaiting= word i
    for ((i = 1; i < count; i++)); do
        word=${words[i]}
        if [[ -n $awaiting ]]; then
            awaiting=
            continue
        fi
        case $valued in
            *" $word "*) awaiting=$word ;;
        esac
        given+=("${word%%=*}")
    done

    if [[ -n $awaiting ]]; then
        _tirvel_sim_value "$awaiting" ""
        return 0
    fi
    if [[ $cur == --*=* ]]; then
        case $valued in
            *" ${cur%%=*} "*) _tirvel_sim_value "${cur%%=*}" "${cur%%=*}=" ;;
        esac
        return 0
    fi

    # A later value would replace an earlier one, so each option is offered once.
    local -a left=()
    local option
    for option in $valued --detach --help --version; do
        [[ " ${given[*]} " == *" $option "* ]] || left+=("$option")
    done
    ((${#left[@]})) && _tirvel_sim_offer "${left[@]}"
    return 0
}

complete -F _tirvel_sim tirvel-sim
