#!/usr/bin/env bash
# Installs a finished build into a temporary prefix and checks what users and developers get there:
# the laid-out files, the manual pages as man shows them, the shell completions in their shells
# against the stand-in application, programs built against the installed library with CMake and
# with pkg-config, and the Debian packages that cpack makes.
#
#   install-test.sh <build folder> <source folder> <cmake> <cpack> <C++ compiler> <CMake generator>
#                   <make program> <lib folder> <version>
set -uo pipefail

if [ $# -ne 9 ]; then
    echo "usage: install-test.sh build source cmake cpack compiler generator make-program libdir version" >&2
    exit 2
fi
build=$1 source=$2 cmake=$3 cpack=$4 compiler=$5 generator=$6 make_program=$7 libdir=$8 version=$9
here=$source/Tests/Install

work=$(mktemp -d "${TMPDIR:-/tmp}/tirvel-install.XXXXXX")
sim_pid=
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null
        wait "$sim_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
pass() { passed=$((passed + 1)); }
fail() {
    failed=$((failed + 1))
    printf 'FAIL: %s\n' "$1" >&2
    if [ $# -gt 1 ]; then
        printf '%s\n' "$2" | sed 's/^/    /' >&2
    fi
}
# check NAME EXPECTED ACTUAL
check() {
    if [ "$2" == "$3" ]; then
        pass
    else
        fail "$1" "$(diff <(printf '%s\n' "$2") <(printf '%s\n' "$3"))"
    fi
}

# The children get a home of their own, never the machine's.
export HOME=$work/home
mkdir -p "$HOME"
unset XDG_DATA_HOME XDG_CONFIG_HOME BASH_COMPLETION_USER_DIR TIRVEL_SOCKET

prefix=$work/prefix
if ! output=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
    fail "cmake --install" "$output"
    echo "$passed passed, $failed failed"
    exit 1
fi
pass

# --- The layout ---

expected=(
    bin/tirvelctl bin/tirvel-hooks bin/tirvel-sim
    "$libdir/libTirvelControl.a"
    "$libdir/cmake/TirvelControl/TirvelControlConfig.cmake"
    "$libdir/cmake/TirvelControl/TirvelControlConfigVersion.cmake"
    "$libdir/cmake/TirvelControl/TirvelControlTargets.cmake"
    "$libdir/pkgconfig/TirvelControl.pc"
    share/bash-completion/completions/tirvelctl
    share/bash-completion/completions/tirvel-hooks
    share/bash-completion/completions/tirvel-sim
    share/zsh/site-functions/_tirvelctl
    share/zsh/site-functions/_tirvel-hooks
    share/zsh/site-functions/_tirvel-sim
    share/fish/vendor_completions.d/tirvelctl.fish
    share/fish/vendor_completions.d/tirvel-hooks.fish
    share/fish/vendor_completions.d/tirvel-sim.fish
)
for page in tirvelctl tirvel-hooks tirvel-sim; do
    if [ -f "$prefix/share/man/man1/$page.1.gz" ]; then
        expected+=("share/man/man1/$page.1.gz")
    else
        expected+=("share/man/man1/$page.1")
    fi
done
# Every public header in its subsystem folder; the library's internal ones stay behind.
internal=" Services/ByteScan.hpp Services/LazyLibrary.hpp Permission/AgentPermissionRules.hpp "
for header in "$source"/Sources/TirvelControl/*/*.hpp; do
    relative=${header#"$source/Sources/TirvelControl/"}
    [[ $internal == *" $relative "* ]] || expected+=("include/TirvelControl/$relative")
done
for targets in "$prefix/$libdir"/cmake/TirvelControl/TirvelControlTargets-*.cmake; do
    expected+=("${targets#"$prefix/"}")
done
check "installed files" "$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)" \
    "$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
for program in tirvelctl tirvel-hooks tirvel-sim; do
    if [ -x "$prefix/bin/$program" ]; then pass; else fail "bin/$program is not executable"; fi
done
export PATH=$prefix/bin:$PATH

# The hooks that tirvel-hooks writes run the tirvelctl beside it, by the path it is reached by.
check "tirvel-hooks finds the installed tirvelctl" \
    "'$(cd "$prefix/bin" && pwd -L)/tirvelctl' notify --agent codex" \
    "$(tirvel-hooks snippet codex | sed -n 's/^ *"command": "\(.*\)"$/\1/p' | sort -u)"

# --- Stripped, with the debug information apart ---

# `--strip` takes the debug information out of the programs; a build that has it keeps it in
# bin/.debug/, named by the stripped program, and gdb reads a function's lines from there.
debug_build=false
grep -q -E '^CMAKE_BUILD_TYPE:[A-Z]+=(RelWithDebInfo|Debug)$' "$build/CMakeCache.txt" && debug_build=true
if [ "$(uname -s)" = Linux ] && command -v readelf >/dev/null 2>&1; then
    stripped=$work/stripped
    if output=$("$cmake" --install "$build" --prefix "$stripped" --strip 2>&1); then
        pass
    else
        fail "cmake --install --strip" "$output"
    fi
    for program in tirvelctl tirvel-hooks tirvel-sim; do
        sections=$(readelf -S -W "$stripped/bin/$program" 2>&1)
        if [[ $sections == *.debug_info* || $sections == *.symtab* ]]; then
            fail "bin/$program is installed stripped" "$sections"
        else
            pass
        fi
        if ! $debug_build; then
            check "no debug file for bin/$program of a build without debug information" "" \
                "$(ls -A "$stripped/bin/.debug" 2>/dev/null)"
            continue
        fi
        check "bin/$program names its debug file" "$program.debug" \
            "$(readelf --string-dump=.gnu_debuglink "$stripped/bin/$program" 2>/dev/null | sed -n 's/^ *\[ *0\] *//p')"
        if readelf -S -W "$stripped/bin/.debug/$program.debug" 2>/dev/null | grep -q '\.debug_info'; then
            pass
        else
            fail "bin/.debug/$program.debug holds the debug information"
        fi
    done
    if $debug_build && command -v gdb >/dev/null 2>&1; then
        lines=$(gdb -nx -batch -ex 'info line main' "$stripped/bin/tirvelctl" 2>&1)
        if [[ $lines == *'main.cpp'* ]]; then
            pass
        else
            fail "gdb finds the lines of the stripped tirvelctl" "$lines"
        fi
    fi
fi

# --- Inside an application bundle ---

# The Bundle component alone lays tirvelctl out as the application ships it; the plain install above
# holds none of it.
bundle=$work/Tirvel.app
if output=$("$cmake" --install "$build" --component Bundle --prefix "$bundle" 2>&1); then
    pass
else
    fail "cmake --install --component Bundle" "$output"
fi
bundle_manual=Contents/Resources/man/man1/tirvelctl.1
[ -f "$prefix/share/man/man1/tirvelctl.1.gz" ] && bundle_manual+=.gz
check "bundle files" "$(printf '%s\n' Contents/MacOS/tirvelctl "$bundle_manual" \
    Contents/Resources/completions/bash/tirvelctl Contents/Resources/completions/fish/tirvelctl.fish \
    Contents/Resources/completions/zsh/_tirvelctl | LC_ALL=C sort)" \
    "$(cd "$bundle" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)"
if cmp -s "$bundle/Contents/Resources/completions/zsh/_tirvelctl" "$source/completions/_tirvelctl"; then
    pass
else
    fail "the bundle's zsh completion is not tirvelctl's"
fi
# There the tool reads the application's Info.plist: its version, and its flavour's socket alone.
cat >"$bundle/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
    <key>CFBundleIdentifier</key>
    <string>com.example.tirvel.dev</string>
    <key>CFBundleShortVersionString</key>
    <string>2.4.1</string>
</dict>
</plist>
PLIST
check "version inside the bundle" "2.4.1" "$("$bundle/Contents/MacOS/tirvelctl" version 2>&1)"
dev_socket="$HOME/.local/share/Tirvel Dev/control.sock"
mkdir -p "$HOME/.local/share/Tirvel" "$HOME/.local/share/Tirvel Dev"
"$prefix/bin/tirvel-sim" --socket "$HOME/.local/share/Tirvel/control.sock" 2>"$work/plain-sim.err" &
plain_sim=$!
printf '[{"id": "5B2E9C41-8D3A-4F07-9E16-3A7C0B5D2E84", "name": "Nightly", "section": "Work", "active": true, "windows": 1}]\n' >"$work/dev.json"
"$prefix/bin/tirvel-sim" --socket "$dev_socket" --workspaces "$work/dev.json" 2>"$work/dev-sim.err" &
dev_sim=$!
for _ in $(seq 200); do
    grep -q "Listening on" "$work/plain-sim.err" && grep -q "Listening on" "$work/dev-sim.err" && break
    sleep 0.05
done
# Outside a bundle the tool reaches Tirvel first; inside this one, whose identifier ends in .dev, only
# Tirvel Dev.
check "the socket outside a bundle" "Mail" "$("$prefix/bin/tirvelctl" current 2>&1)"
check "the flavour's socket inside the bundle" "Nightly" "$("$bundle/Contents/MacOS/tirvelctl" current 2>&1)"
kill "$plain_sim" "$dev_sim" 2>/dev/null
wait "$plain_sim" "$dev_sim" 2>/dev/null

# --- Manual pages ---

rendered() { LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1"; }
# Words of a rendered page as one line: what a reader sees, whatever the line breaks.
flat() { rendered "$1" 2>/dev/null | tr -s ' \n' '  '; }
# Every command and option in a usage text has its place in the page.
covers() {
    local name=$1 page=$2 usage=$3 word text missing=
    text=$(flat "$page")
    # Commands are the words at the start of a usage line or after the program's name there, and
    # options are the words that begin with --.
    for word in $(printf '%s\n' "$usage" | grep -oE -- '(^  [a-z][a-z-]* |--[a-z][a-z-]*|tirvel-hooks [a-z]+)' |
        sed 's/^tirvel-hooks //; s/ //g' | sort -u); do
        [[ " $text " == *[[:space:]\[\(]"$word"[[:space:],.\]\|]* ]] || missing+=" $word"
    done
    check "$name covers its usage text" "" "${missing# }"
}
# The example lines that a comment in the page holds to the output of a command.
examples() {
    awk -v want="$2" '
        /^\.\\" The install test holds these lines to: / { taking = (substr($0, index($0, ":") + 2) == want); next }
        taking && /^\.EE/ { taking = 0; print "--" }
        taking { print }' "$1" |
        sed 's/\\(aq/'"'"'/g; s/\\-/-/g; s/\\e/\\/g; s/\\&//g'
}
strip() { sed 's/^ *//'; }

manual_pages() {
    local page file out text message agent command printed fragment
    for page in tirvelctl tirvel-hooks tirvel-sim; do
        file=$(ls "$prefix/share/man/man1/$page".1*)
        if ! out=$(rendered "$file" 2>"$work/man.err"); then
            fail "man $page exits with an error" "$(cat "$work/man.err")"
        elif [ -s "$work/man.err" ]; then
            fail "man $page warns" "$(cat "$work/man.err")"
        elif [ -z "$out" ]; then
            fail "man $page shows nothing"
        else
            pass
        fi
        # The page lies where man looks for it under the prefix.
        check "man -w $page" "$file" "$(MANPATH=$prefix/share/man man -w "$page" 2>&1)"
    done

    covers "tirvelctl(1)" "$source/Documentation/man/tirvelctl.1" "$(tirvelctl help)"
    for command in list current switch launch stop subscribe notify help version; do
        covers "tirvelctl(1) for $command" "$source/Documentation/man/tirvelctl.1" "$(tirvelctl "$command" --help)"
    done
    covers "tirvel-hooks(1)" "$source/Documentation/man/tirvel-hooks.1" "$(tirvel-hooks --help)"
    covers "tirvel-sim(1)" "$source/Documentation/man/tirvel-sim.1" "$(tirvel-sim --help)"

    # Messages are quoted as the tool writes them, ASCII apostrophes included.
    text=$(flat "$source/Documentation/man/tirvelctl.1")
    for message in "$(TIRVEL_SOCKET=$work/absent.sock tirvelctl list 2>&1)" "Tirvel closed the connection." \
        "Tirvel quit." "Tirvel didn't answer." "Tirvel refused." "notify takes options only." \
        "Unknown agent name: use claude, codex or cursor, or give --kind." \
        "--kind is needs-input or done, not value."; do
        if [[ $text == *"$message"* ]]; then pass; else fail "tirvelctl(1) quotes: $message"; fi
    done

    # The examples of hook entries are what tirvel-hooks prints: whole files in tirvel-hooks(1), one
    # event's entry in tirvelctl(1).
    for agent in claude codex cursor; do
        command="tirvel-hooks snippet $agent --tool /usr/bin/tirvelctl"
        printed=$(tirvel-hooks snippet "$agent" --tool /usr/bin/tirvelctl)
        check "tirvel-hooks(1) shows $command" "$printed"$'\n--' \
            "$(examples "$source/Documentation/man/tirvel-hooks.1" "$command")"
        fragment=$(examples "$source/Documentation/man/tirvelctl.1" "$command" | sed '/^--$/d')
        if [ -n "$fragment" ]; then
            if [[ $(printf '%s\n' "$printed" | strip | tr '\n' '\r') == *"$(printf '%s\n' "$fragment" | strip | tr '\n' '\r')"* ]]; then
                pass
            else
                fail "tirvelctl(1) shows an entry that $command does not print" "$fragment"
            fi
        fi
    done
}
# The warnings and the rendering are those of man-db; other systems' man reads the same pages.
if [[ $(man --help 2>&1) == *--warnings* ]]; then
    manual_pages
else
    echo "this man has no --warnings: the manual pages are not rendered" >&2
fi

# --- Shell completions against the stand-in application ---

socket=$work/control.sock
tirvel-sim --socket "$socket" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 200); do
    [ -S "$socket" ] && break
    sleep 0.05
done
if [ ! -S "$socket" ]; then
    fail "tirvel-sim did not start" "$(cat "$work/sim.err")"
fi
export TIRVEL_SOCKET=$socket

# bash, through bash-completion's own loader when it is there, as an interactive shell would; with
# bash_plain set, the file alone, as ~/.bashrc sources it without bash-completion. The program is
# the first word of the line, and its completion function is its name with "_" for "-" after "_".
bash_plain=
bash_complete() {
    XDG_DATA_DIRS=$prefix/share bash --norc --noprofile -c '
        program=${2%% *}
        function=_${program//-/_}
        loader=
        for framework in /usr/share/bash-completion/bash_completion /opt/homebrew/etc/profile.d/bash_completion.sh \
            /usr/local/etc/profile.d/bash_completion.sh; do
            [ -z "$3" ] && [ -r "$framework" ] && { . "$framework"; loader=1; break; }
        done
        if [ -n "$loader" ] && declare -F __load_completion >/dev/null; then
            __load_completion "$program"
        else
            . "$1/$program"
        fi
        [[ $(complete -p "$program") == "complete -F $function $program" ]] || { echo "not registered"; exit 1; }
        COMP_LINE=$2 COMP_POINT=${#2}
        read -ra COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        "$function" "$program" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
        printf "%s\n" "${COMPREPLY[@]}"' bash "$prefix/share/bash-completion/completions" "$1" "$bash_plain" 2>&1
}
check "bash: command word" "switch" "$(bash_complete 'tirvelctl sw')"
check "bash: workspace names" "Tirvel"$'\n'"Tirvel\\ Docs" "$(bash_complete 'tirvelctl switch Tir')"
check "bash: a workspace name with a space" "Tirvel\\ Docs" "$(bash_complete 'tirvelctl launch Tirvel\ D')"
check "bash: a workspace name in quotes" "Tirvel Docs" "$(bash_complete "tirvelctl stop 'Tirvel D")"
check "bash: the rest of a name in later words" "Docs" "$(bash_complete 'tirvelctl switch Tirvel D')"
check "bash: agents" "claude"$'\n'"codex"$'\n'"cursor" "$(bash_complete 'tirvelctl notify --agent ')"
check "bash: kinds" "needs-input"$'\n'"done" "$(bash_complete 'tirvelctl notify --kind ')"
check "bash: a value that looks like an option" "--agent"$'\n'"--kind"$'\n'"--cwd"$'\n'"--help" \
    "$(bash_complete 'tirvelctl notify --message --kind ')"
check "bash: a command's own options" "--json"$'\n'"--help" "$(bash_complete 'tirvelctl switch --')"
check "bash: subscribe's options" "--follow"$'\n'"--help" "$(bash_complete 'tirvelctl subscribe --')"
check "bash: workspace names after --" "Tirvel"$'\n'"Tirvel\\ Docs" "$(bash_complete 'tirvelctl switch -- Tir')"
check "bash: a value after =" "needs-input"$'\n'"done" "$(bash_complete 'tirvelctl notify --kind=')"
check "bash: options given with =" "--agent"$'\n'"--cwd"$'\n'"--message"$'\n'"--help" \
    "$(bash_complete 'tirvelctl notify --kind=done --')"

if command -v zsh >/dev/null 2>&1; then
    zsh_complete() {
        zsh -f "$here/complete.zsh" "$prefix/share/zsh/site-functions" "$work/zsh.out" "$@" 2>&1
    }
    check "zsh: command word" "tirvelctl switch " "$(zsh_complete 'tirvelctl sw')"
    check "zsh: a workspace name with a space" 'tirvelctl switch Tirvel\ Docs ' \
        "$(zsh_complete 'tirvelctl switch Tirvel\ D')"
    check "zsh: a workspace name in quotes" "tirvelctl stop 'Tirvel Docs' " \
        "$(zsh_complete "tirvelctl stop 'Tirvel D")"
    check "zsh: kinds" "tirvelctl notify --kind needs-input " "$(zsh_complete 'tirvelctl notify --kind ne')"
    check "zsh: a value after =" "tirvelctl notify --kind=needs-input " "$(zsh_complete 'tirvelctl notify --kind=ne')"
    check "zsh: --follow" "tirvelctl subscribe --follow " "$(zsh_complete 'tirvelctl subscribe --f')"
    check "zsh: --help" "tirvelctl switch --help " "$(zsh_complete 'tirvelctl switch --h')"
    check "zsh: a workspace name after --" 'tirvelctl switch -- Tirvel\ Docs ' \
        "$(zsh_complete 'tirvelctl switch -- Tirvel\ D')"
else
    echo "zsh is not installed: its completion is not tried" >&2
fi

if command -v fish >/dev/null 2>&1; then
    fish_complete() {
        # $argv is fish's, expanded by fish.
        # shellcheck disable=SC2016
        XDG_DATA_DIRS=$prefix/share fish -c 'complete -C$argv[1] | cut -f1' "$1" 2>&1
    }
    check "fish: command word" "switch" "$(fish_complete 'tirvelctl sw')"
    check "fish: workspace names" "Tirvel"$'\n'"Tirvel Docs" "$(fish_complete 'tirvelctl launch Tir')"
    check "fish: kinds" "done"$'\n'"needs-input" "$(fish_complete 'tirvelctl notify --kind ')"
    check "fish: a value after =" "--kind=done"$'\n'"--kind=needs-input" "$(fish_complete 'tirvelctl notify --kind=')"
    check "fish: subscribe's options" "--follow"$'\n'"--help" "$(fish_complete 'tirvelctl subscribe --')"
    check "fish: notify's options" "--cwd"$'\n'"--help"$'\n'"--kind"$'\n'"--message" \
        "$(fish_complete 'tirvelctl notify --agent=claude --')"
    check "fish: workspace names after --" "Tirvel"$'\n'"Tirvel Docs" "$(fish_complete 'tirvelctl switch -- Tir')"
else
    echo "fish is not installed: its completion is not tried" >&2
fi

# Without the application, workspace names complete to nothing, and the shell is not kept waiting
# on an error.
export TIRVEL_SOCKET=$work/absent.sock
check "bash: no application, no names" "" "$(bash_complete 'tirvelctl switch ')"
if command -v zsh >/dev/null 2>&1; then
    check "zsh: no application, no names" "tirvelctl switch " "$(zsh_complete 'tirvelctl switch ')"
fi
if command -v fish >/dev/null 2>&1; then
    check "fish: no application, no names" "" "$(fish_complete 'tirvelctl switch ')"
fi
unset TIRVEL_SOCKET

# --- Completions of tirvel-hooks and tirvel-sim, held to what the programs read ---

# Each shell completes every command, agent, option and option value that the programs read, and
# nothing that they refuse. The candidates are the words of the usage texts; the programs judge
# each one (a usage error is status 2), so a command, option or value added to a parser and to its
# usage text fails here until the completions offer it too. The probes run in a home of their own,
# against no application.
probe_home=$work/probe-home
mkdir -p "$probe_home"
reads() {
    HOME=$probe_home TIRVEL_SOCKET=$work/absent.sock "$@" </dev/null >/dev/null 2>&1
    [ $? -ne 2 ]
}
# The results of several command lines, separated by lines "--", each under a heading of its line
# and sorted. After a line that ends in a blank only the words count, not the options that a shell
# may add to them; after an option and "=", only what follows the "=".
labelled() {
    local results=$1 index=0 item query
    local -a queries=("${@:2}") section=()
    while :; do
        IFS= read -r item
        local more=$?
        if [ $more -ne 0 ] || [ "$item" == -- ]; then
            query=${queries[index]}
            printf '> %s\n' "$query"
            if ((${#section[@]})); then
                printf '%s\n' "${section[@]}" | LC_ALL=C sort -u
            fi
            section=()
            index=$((index + 1))
            [ $more -eq 0 ] || break
            continue
        fi
        [[ ${queries[index]} == *" " && $item == -* ]] && continue
        [[ ${queries[index]##* } == --*=* ]] && item=${item#"${queries[index]##* }"}
        [ -n "$item" ] && section+=("$item")
    done <<<"$results"
}
# expected QUERY WORD...: a heading and its sorted words, as labelled prints them.
expected() {
    printf '> %s\n' "$1"
    shift
    (($#)) && printf '%s\n' "$@" | LC_ALL=C sort -u
}
bash_lists() {
    local query first=1
    for query in "$@"; do
        [ -n "$first" ] || echo --
        first=
        bash_complete "$query"
    done
}
zsh_lists() { zsh -f "$here/complete.zsh" --list "$prefix/share/zsh/site-functions" "$work/zsh.out" "$@" 2>&1; }
fish_lists() {
    # shellcheck disable=SC2016
    XDG_DATA_DIRS=$prefix/share fish -c '
        set -l first 1
        for query in $argv
            set -q first[1]; or printf "%s\n" --
            set -e first
            complete -C"$query" | cut -f1
        end' "$@" 2>&1
}
# listed NAME EXPECTED ACTUAL: as check, with the headings around a difference shown.
listed() {
    if [ "$2" == "$3" ]; then
        pass
    else
        fail "$1" "$(diff -U 4 <(printf '%s\n' "$2") <(printf '%s\n' "$3") | tail -n +3)"
    fi
}
# completes_as NAME QUERY... with `wanted` holding the expected headings and words: each shell.
completes_as() {
    local name=$1
    shift
    listed "bash: $name" "$wanted" "$(labelled "$(bash_lists "$@")" "$@")"
    listed "bash without bash-completion: $name" "$wanted" "$(labelled "$(bash_plain=1 bash_lists "$@")" "$@")"
    if command -v zsh >/dev/null 2>&1; then
        listed "zsh: $name" "$wanted" "$(labelled "$(zsh_lists "$@")" "$@")"
    fi
    if command -v fish >/dev/null 2>&1; then
        listed "fish: $name" "$wanted" "$(labelled "$(fish_lists "$@")" "$@")"
    fi
}

hooks_usage=$(tirvel-hooks --help)
words=$(printf '%s\n' "$hooks_usage" | grep -oE '[a-z][a-z-]*' | LC_ALL=C sort -u)
# Commands are the words that begin the lines of its list.
commands=$(printf '%s\n' "$hooks_usage" | grep -oE '^  [a-z][a-z-]*' | sed 's/^ *//')
commands=$(printf '%s\nhelp\n' "$commands" | LC_ALL=C sort -u | while read -r command; do
    [ "$command" != help ] || reads tirvel-hooks help && echo "$command"
done)
options=$(printf '%s\n--help\n--version\n' "$(printf '%s\n' "$hooks_usage" | grep -oE -- '--[a-z][a-z-]*')" |
    LC_ALL=C sort -u)
valued=" $(printf '%s\n' "$hooks_usage" | grep -oE -- '--[a-z][a-z-]* <' | sed 's/ <$//' | tr '\n' ' ') "
top=()
for option in --help --version; do
    reads tirvel-hooks "$option" && top+=("$option")
done
queries=("tirvel-hooks " "tirvel-hooks -")
# shellcheck disable=SC2086
wanted=$(
    expected "tirvel-hooks " $commands
    expected "tirvel-hooks -" "${top[@]}"
)
# Every command reads agent words alike, so the first command in the usage text picks them from
# the other words, and each command is tried with those and with the commands (help takes one).
first=$(printf '%s\n' "$commands" | head -1)
agent_words=()
for word in $words; do
    [[ $'\n'$commands$'\n' == *$'\n'"$word"$'\n'* ]] && continue
    reads tirvel-hooks "$first" "$word" && agent_words+=("$word")
done
for command in $commands; do
    agents=()
    for word in ${agent_words[@]+"${agent_words[@]}"} $commands; do
        reads tirvel-hooks "$command" "$word" && agents+=("$word")
    done
    # Options are tried after an agent, for the commands that need one.
    taken=()
    for option in $options; do
        value=()
        [[ $valued == *" $option "* ]] && value=("$probe_home/none")
        reads tirvel-hooks "$command" ${agents[@]+"${agents[0]}"} "$option" ${value[@]+"${value[@]}"} &&
            taken+=("$option")
    done
    queries+=("tirvel-hooks $command " "tirvel-hooks $command -")
    wanted+=$'\n'$(expected "tirvel-hooks $command " ${agents[@]+"${agents[@]}"})
    wanted+=$'\n'$(expected "tirvel-hooks $command -" ${taken[@]+"${taken[@]}"})
done
completes_as "tirvel-hooks completes the commands, agents and options that it reads" "${queries[@]}"

sim_usage=$(tirvel-sim --help)
options=$(printf '%s\n' "$sim_usage" | grep -oE -- '--[a-z][a-z-]*' | LC_ALL=C sort -u)
reads tirvel-sim --version && options+=$'\n'--version
queries=("tirvel-sim -")
# shellcheck disable=SC2086
wanted=$(expected "tirvel-sim -" $options)
# An option that refuses a word at random takes its values from a set: the words of its own lines in
# the usage text, and of its error message, that it reads (before --help, which would print the
# usage text with status 0).
for option in $(printf '%s\n' "$sim_usage" | grep -oE -- '^ *--[a-z][a-z-]* <' | sed 's/^ *//; s/ <$//'); do
    reads tirvel-sim "$option" zz-no-such-value --help && continue
    text=$(printf '%s\n' "$sim_usage" | awk -v option="$option" '
        $1 ~ /^--/ { taking = ($1 == option) } taking')
    text+=$'\n'$(tirvel-sim "$option" zz-no-such-value 2>&1 | head -1)
    values=()
    for word in $(printf '%s\n' "$text" | grep -oE '[a-z][a-z-]*' | LC_ALL=C sort -u); do
        reads tirvel-sim "$option" "$word" --help && values+=("$word")
    done
    queries+=("tirvel-sim $option " "tirvel-sim $option=")
    wanted+=$'\n'$(expected "tirvel-sim $option " ${values[@]+"${values[@]}"})
    wanted+=$'\n'$(expected "tirvel-sim $option=" ${values[@]+"${values[@]}"})
done
completes_as "tirvel-sim completes the options and values that it reads" "${queries[@]}"

# Folders for --home and files for --tool and tirvel-sim's files, in both forms of a value; and a
# value that looks like an option is a value all the same.
pick=$work/pick
mkdir -p "$pick/alpha"
: >"$pick/beta"
for bash_plain in "" 1; do
    mode=${bash_plain:+" without bash-completion"}
    check "bash$mode: --home takes a folder" "$pick/alpha" "$(bash_complete "tirvel-hooks add claude --home $pick/")"
    check "bash$mode: --home= takes a folder" "$pick/alpha" "$(bash_complete "tirvel-hooks status --home=$pick/")"
    check "bash$mode: --tool takes a file" "$pick/alpha"$'\n'"$pick/beta" \
        "$(bash_complete "tirvel-hooks snippet codex --tool $pick/" | LC_ALL=C sort)"
    check "bash$mode: tirvel-sim's files" "$pick/beta" "$(bash_complete "tirvel-sim --workspaces=$pick/b")"
    check "bash$mode: --home takes the next word" "all"$'\n'"claude"$'\n'"codex"$'\n'"cursor" \
        "$(bash_complete "tirvel-hooks add --home --dry-run " | LC_ALL=C sort)"
    check "bash$mode: --choices takes the next word" "--delay --detach --help --log --permission --socket --version --workspaces" \
        "$(bash_complete "tirvel-sim --plan auto --choices --plan " | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"
done
bash_plain=
if command -v zsh >/dev/null 2>&1; then
    check "zsh: paths and values" "tirvel-hooks status --home=$pick/alpha/
--
tirvel-hooks snippet codex --tool $pick/beta 
--
tirvel-sim --log $pick/beta 
--
tirvel-sim --permission=deny 
--
tirvel-hooks add claude codex " "$(zsh_complete "tirvel-hooks status --home=$pick/" \
        "tirvel-hooks snippet codex --tool $pick/b" "tirvel-sim --log $pick/b" "tirvel-sim --permission=de" \
        "tirvel-hooks add claude co")"
fi
if command -v fish >/dev/null 2>&1; then
    check "fish: paths" "$pick/alpha/
--
--tool=$pick/beta
--
$pick/alpha/
$pick/beta" "$(fish_lists "tirvel-hooks add --home $pick/" "tirvel-hooks add --tool=$pick/b" "tirvel-sim --socket $pick/")"
fi

# --- The library as a package, from a prefix that has moved since it was installed ---

moved=$work/moved
mv "$prefix" "$moved"
expected_output='{"command":"list"}'$'\n''All tests pass'

if output=$("$cmake" -S "$here/consumer" -B "$work/consumer" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_PREFIX_PATH="$moved" 2>&1) &&
    output=$("$cmake" --build "$work/consumer" 2>&1); then
    check "a CMake program built against the package" "$expected_output" "$("$work/consumer/consumer" 2>&1)"
else
    fail "find_package(TirvelControl) and a build against it" "$output"
fi

export PKG_CONFIG_PATH=$moved/$libdir/pkgconfig
check "pkg-config --modversion" "$version" "$(pkg-config --modversion TirvelControl 2>&1)"
for mode in "" --static; do
    # shellcheck disable=SC2086
    if flags=$(pkg-config --cflags --libs $mode TirvelControl 2>&1) &&
        output=$("$compiler" -std=c++20 -o "$work/consumer-pc" "$here/consumer/main.cpp" $flags 2>&1); then
        check "a pkg-config $mode program built against the package" "$expected_output" "$("$work/consumer-pc" 2>&1)"
    else
        fail "a build with pkg-config $mode" "$flags"$'\n'"$output"
    fi
done

# Every installed header compiles, so none needs one that stays behind.
{
    for header in "$moved"/include/TirvelControl/*/*.hpp; do
        printf '#include <%s>\n' "${header#"$moved/include/"}"
    done
} >"$work/headers.cpp"
read -r -a header_flags <<<"$(pkg-config --cflags TirvelControl)"
if output=$("$compiler" -std=c++20 -fsyntax-only "${header_flags[@]}" "$work/headers.cpp" 2>&1); then
    pass
else
    fail "the installed headers compile" "$output"
fi

# --- Debian packages ---

if command -v dpkg-deb >/dev/null 2>&1 && command -v dpkg-shlibdeps >/dev/null 2>&1; then
    if output=$(cd "$build" && "$cpack" -B "$work/packages" 2>&1); then
        runtime=$(ls "$work"/packages/tirvelctl_*.deb 2>/dev/null)
        development=$(ls "$work"/packages/libtirvelcontrol-dev_*.deb 2>/dev/null)
        if [ -n "$runtime" ] && [ -n "$development" ]; then
            # Every path on a line of its own, with a line break before the first.
            contents() { printf '\n%s\n' "$(dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./||')"; }
            runtime_files=$(contents "$runtime")
            development_files=$(contents "$development")
            missing=
            for file in usr/bin/tirvelctl usr/bin/tirvel-hooks usr/bin/tirvel-sim usr/share/man/man1/tirvelctl.1; do
                [[ $runtime_files == *$'\n'"$file"* ]] || missing+=" $file"
            done
            for program in tirvelctl tirvel-hooks tirvel-sim; do
                for file in "usr/share/bash-completion/completions/$program" "usr/share/zsh/site-functions/_$program" \
                    "usr/share/fish/vendor_completions.d/$program.fish"; do
                    [[ $runtime_files$'\n' == *$'\n'"$file"$'\n'* ]] || missing+=" $file"
                done
            done
            for file in "usr/$libdir/libTirvelControl.a" usr/include/TirvelControl/Protocol/ControlProtocol.hpp \
                "usr/$libdir/cmake/TirvelControl/TirvelControlConfig.cmake" "usr/$libdir/pkgconfig/TirvelControl.pc"; do
                [[ $development_files == *$'\n'"$file"* ]] || missing+=" $file"
            done
            check "files in the Debian packages" "" "${missing# }"
            # The packaged programs are stripped; a build with debug information ships it in
            # tirvelctl-dbgsym, under the build ID of each program.
            extracted=$work/packages/extracted
            dpkg-deb -x "$runtime" "$extracted"
            if readelf -S -W "$extracted/usr/bin/tirvelctl" 2>/dev/null | grep -q -e '\.debug_info' -e '\.symtab'; then
                fail "the packaged tirvelctl is stripped"
            else
                pass
            fi
            if $debug_build; then
                dbgsym=$(ls "$work"/packages/tirvelctl-dbgsym_*.ddeb 2>/dev/null)
                id=$(readelf -n "$extracted/usr/bin/tirvelctl" 2>/dev/null | sed -n 's/.*Build ID: *//p')
                # Listed whole first: grep -q would stop reading early, and pipefail would count the
                # broken pipe of dpkg-deb as a failure.
                debug_files=$([ -n "$dbgsym" ] && dpkg-deb -c "$dbgsym")
                if [ -n "$id" ] && [[ $debug_files == *"usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"* ]]; then
                    pass
                else
                    fail "tirvelctl-dbgsym holds the debug information of tirvelctl (build ID $id)" \
                        "$(ls "$work/packages")"
                fi
            fi
            depends=$(dpkg-deb -f "$runtime" Depends)
            if [[ $depends == *libc6* ]]; then
                pass
            else
                fail "the runtime package depends on the C library" "$depends"
            fi
            depends=$(dpkg-deb -f "$development" Depends)
            if [[ $depends == *nlohmann-json3-dev*libpcre2-dev* ]]; then
                pass
            else
                fail "the development package depends on the headers and libraries it needs" "$depends"
            fi
        else
            fail "cpack made these packages" "$(ls "$work/packages")"
        fi
    else
        fail "cpack" "$output"
    fi
else
    echo "dpkg-deb or dpkg-shlibdeps is missing: the Debian packages are not built" >&2
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
