# bash completion for tirvelctl                                  -*- shell-script -*-
#
# Installed as share/bash-completion/completions/tirvelctl, where bash-completion loads it on first
# use; it works as well when sourced from ~/.bashrc without bash-completion (bash 3.2 or later).

# Workspace names of the running application into _tirvelctl_names. When the application does not
# run, the tool fails at once; the time-out bounds one that accepts but does not answer.
_tirvelctl_workspaces() {
    local tool=$1 json name rest out
    _tirvelctl_names=()
    if command -v timeout >/dev/null 2>&1; then
        json=$(timeout 2 "$tool" list --json 2>/dev/null) || return 0
    else
        json=$("$tool" list --json 2>/dev/null) || return 0
    fi
    # The answer is one line of compact JSON. A member name follows "{" or "," (a quote inside a
    # string is always escaped), and its string value ends at the first quote that is not escaped.
    local pattern='[{,]"name":"(([^"\\]|\\.)*)"'
    while [[ $json =~ $pattern ]]; do
        json=${json#*"${BASH_REMATCH[0]}"}
        rest=${BASH_REMATCH[1]} out=
        while [[ $rest == *\\* ]]; do
            out+=${rest%%\\*}
            rest=${rest#*\\}
            case ${rest:0:1} in
                '"' | '\' | /) out+=${rest:0:1} rest=${rest:1} ;;
                # Control characters and the like cannot be typed as a word anyway.
                *) continue 2 ;;
            esac
        done
        _tirvelctl_names+=("$out$rest")
    done
}

# A word as the shell reads it back: every character outside a plain set gets a backslash.
_tirvelctl_quoted() {
    local text=$1 out= c i
    for ((i = 0; i < ${#text}; i++)); do
        c=${text:i:1}
        case $c in
            [[:alnum:]] | [-_./,+@%^]) out+=$c ;;
            [[:print:]] | [[:space:]]) out+="\\$c" ;;
            *) out+=$c ;;
        esac
    done
    _tirvelctl_word=$out
}

# Splits the command line up to the cursor the way the shell will read it: _tirvelctl_words gets
# the finished words without their quotes, _tirvelctl_cur the word being completed. Readline
# replaces only the part of that word after an open quote or after the last break character
# (COMP_WORDBREAKS), so _tirvelctl_kept is what of the word stays, and _tirvelctl_quote the quote
# still open, if any.
_tirvelctl_split() {
    local line=$1 c i word= quote= started= kept= opened= breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
    _tirvelctl_words=()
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
                _tirvelctl_words+=("$word")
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
    _tirvelctl_cur=$word
    _tirvelctl_quote=$quote
    if [[ -n $quote ]]; then
        _tirvelctl_kept=$opened
    else
        _tirvelctl_kept=$kept
    fi
}

# Offers every candidate that starts with the word being completed, written for readline to put in
# place of what it replaces.
_tirvelctl_offer() {
    local candidate rest
    for candidate in "$@"; do
        [[ $candidate == "$_tirvelctl_cur"* ]] || continue
        rest=${candidate:${#_tirvelctl_kept}}
        case $_tirvelctl_quote in
            "'") ;;
            '"') rest=${rest//\\/\\\\} rest=${rest//\"/\\\"} rest=${rest//\$/\\\$} rest=${rest//\`/\\\`} ;;
            *)
                _tirvelctl_quoted "$rest"
                rest=$_tirvelctl_word
                ;;
        esac
        COMPREPLY+=("$rest")
    done
}

_tirvelctl() {
    COMPREPLY=()
    local line=${COMP_LINE-}
    if [[ -z $line ]]; then
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    else
        line=${line:0:${COMP_POINT:-${#line}}}
    fi
    _tirvelctl_split "$line"
    local -a words=("${_tirvelctl_words[@]}")
    local count=${#words[@]} cur=$_tirvelctl_cur

    if ((count <= 1)); then
        if [[ $cur == -* ]]; then
            _tirvelctl_offer --help --version
        else
            _tirvelctl_offer list current switch launch stop subscribe notify help version
        fi
        return 0
    fi

    local command=${words[1]} previous=${words[count - 1]} i
    # A value option takes the next word whatever it is, or what follows its "=", and after "--"
    # every word is a positional one, so the words are read as the tool reads them.
    local -a positional=() options=()
    local awaiting= ended=
    for ((i = 2; i < count; i++)); do
        if [[ -n $awaiting ]]; then
            awaiting=
            continue
        fi
        if [[ -n $ended ]]; then
            positional+=("${words[i]}")
            continue
        fi
        case ${words[i]} in
            --) ended=1 ;;
            --agent | --kind | --cwd | --message)
                options+=("${words[i]}")
                awaiting=1
                ;;
            --*=*) options+=("${words[i]%%=*}") ;;
            --*) options+=("${words[i]}") ;;
            *) positional+=("${words[i]}") ;;
        esac
    done
    # The flags of each command that are not given yet, offered for a word that begins with "-".
    local -a flags=() flag
    case $command in
        list | current | switch | launch | stop) flags=(--json --help) ;;
        subscribe) flags=(--follow --help) ;;
        notify) flags=(--agent --kind --cwd --message --help) ;;
        help | version) flags=(--help) ;;
    esac
    local -a left=()
    for flag in "${flags[@]}"; do
        [[ " ${options[*]} " == *" $flag "* ]] || left+=("$flag")
    done

    case $command in
        switch | launch | stop)
            if [[ -z $ended && $cur == -* && $cur != - ]]; then
                ((${#left[@]})) && _tirvelctl_offer "${left[@]}"
                return 0
            fi
            local tool=${words[0]}
            [[ $tool == "~/"* ]] && tool=$HOME/${tool#"~/"}
            command -v "$tool" >/dev/null 2>&1 || tool=tirvelctl
            _tirvelctl_workspaces "$tool"
            # The words after the command are joined by spaces into one workspace text, so later
            # words complete the rest of a name whose start is already typed.
            local typed= name
            ((${#positional[@]})) && typed="${positional[*]} "
            local -a rests=()
            for name in "${_tirvelctl_names[@]}"; do
                [[ $name == "$typed"* ]] && rests+=("${name:${#typed}}")
            done
            ((${#rests[@]})) && _tirvelctl_offer "${rests[@]}"
            ;;
        notify)
            # A value is the word after its option, or follows the "=" in the word being typed;
            # readline keeps what stands before the "=", a break character.
            local option=$previous prefix=
            if [[ -z $awaiting && -z $ended && $cur == --*=* ]]; then
                option=${cur%%=*} prefix=${cur%%=*}=
            elif [[ -z $awaiting ]]; then
                [[ -z $ended ]] && ((${#left[@]})) && _tirvelctl_offer "${left[@]}"
                return 0
            fi
            case $option in
                --agent) _tirvelctl_offer "${prefix}claude" "${prefix}codex" "${prefix}cursor" ;;
                --kind) _tirvelctl_offer "${prefix}needs-input" "${prefix}done" ;;
                --cwd)
                    type compopt >/dev/null 2>&1 && compopt -o filenames 2>/dev/null
                    local folder kept=${_tirvelctl_kept#"$prefix"}
                    while IFS= read -r folder; do
                        COMPREPLY+=("${folder:${#kept}}")
                    done < <(compgen -d -- "${cur#"$prefix"}")
                    ;;
            esac
            ;;
        *)
            ((${#left[@]})) && _tirvelctl_offer "${left[@]}"
            ;;
    esac
    return 0
}

complete -F _tirvelctl tirvelctl
