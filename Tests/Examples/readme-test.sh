#!/usr/bin/env bash
# Runs the README's status-bar and picker examples as they are written, against tirvel-sim: every
# block that follows the line "<!-- The examples test runs this block. -->". fzf, rofi and tmux are
# stand-ins on the PATH that pick the line named by $PICK, or record what they are told.
#
#   readme-test.sh <tirvelctl> <tirvel-sim> <README.md>
set -u
tirvelctl=$1 sim=$2 readme=$3

if ! command -v jq >/dev/null 2>&1; then
    echo "SKIP: jq is not installed"
    exit 0
fi

work=$(mktemp -d /tmp/tv.XXXXXX)
failures=0
sim_pid=''
bars=()
cleanup() {
    local pid
    for pid in "${bars[@]}" $sim_pid; do
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
    done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() {
    printf 'FAIL: %s\n' "$1"
    [ $# -gt 1 ] && printf '%s\n' "$2" | sed 's/^/    /'
    failures=$((failures + 1))
}
check() { [ "$2" == "$3" ] || fail "$1" "expected: $2"$'\n'"got:      $3"; }

mkdir -p "$work/bin"
ln -s "$tirvelctl" "$work/bin/tirvelctl"
for picker in fzf rofi; do
    # What the picker was offered, and the line that $PICK names (expanded by the stand-in).
    # shellcheck disable=SC2016
    printf '#!/bin/sh\ncat >"%s/%s.offered"\ngrep -Fx -- "$PICK" "%s/%s.offered"\n' \
        "$work" "$picker" "$work" "$picker" >"$work/bin/$picker"
done
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/tmux.log"\n' "$work" >"$work/bin/tmux"
chmod +x "$work/bin/"*
export PATH=$work/bin:$PATH

blocks=0
while IFS= read -r -d '' block; do
    blocks=$((blocks + 1))
    printf '%s\n' "$block" >"$work/block$blocks.sh"
done < <(awk '
    /^<!-- The examples test runs this block\. -->$/ { want = 1; next }
    want && /^```/ { if (inside) { printf "%c", 0; want = inside = 0 } else inside = 1; next }
    inside { print }' "$readme")
check "examples in the README" 4 "$blocks"

export TIRVEL_SOCKET=$work/control.sock
start_sim() {
    setsid "$sim" --socket "$TIRVEL_SOCKET" --permission allow "$@" 2>>"$work/sim.err" &
    sim_pid=$!
    for _ in $(seq 500); do
        [ -S "$TIRVEL_SOCKET" ] && return 0
        sleep 0.02
    done
    fail "tirvel-sim did not start" "$(cat "$work/sim.err")"
    stop_sim
    return 1
}
stop_sim() {
    [ -n "$sim_pid" ] || return 0
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid"
    sim_pid=
}
# Waits up to ten seconds for the file to hold the text.
await() {
    for _ in $(seq 500); do
        [ "$(cat "$1" 2>/dev/null)" == "$2" ] && return 0
        sleep 0.02
    done
    return 1
}

# The two bars, started before the application, across a restart of it.
setsid sh "$work/block1.sh" >"$work/bar.out" 2>"$work/bar.err" &
bars+=($!)
setsid sh "$work/block2.sh" >"$work/loop.out" 2>"$work/loop.err" &
bars+=($!)
sleep 0.3
# Each step waits for both bars to have heard of it: one that is still between two tries to connect
# when the application stops would miss all it said (on a loaded machine, a sanitizer build).
said() { printf 'set-option -g status-right [%s]\n' "$@"; }
start_sim
await "$work/bar.out" "Mail" || fail "the bar shows the active workspace" "$(cat "$work/bar.out")"
await "$work/tmux.log" "$(said Mail)" || fail "the loop tells tmux the active workspace" "$(cat "$work/tmux.log")"
"$tirvelctl" switch Notes
await "$work/bar.out" $'Mail\nNotes' || fail "the bar shows a change" "$(cat "$work/bar.out")"
await "$work/tmux.log" "$(said Mail Notes)" || fail "the loop tells tmux a change" "$(cat "$work/tmux.log")"
stop_sim
start_sim
await "$work/bar.out" $'Mail\nNotes\nMail' || fail "the bar shows the restarted application" "$(cat "$work/bar.out")"
await "$work/tmux.log" "$(said Mail Notes Mail)" ||
    fail "the loop tells tmux of the restarted application" "$(cat "$work/tmux.log")"
"$tirvelctl" switch Research
await "$work/bar.out" $'Mail\nNotes\nMail\nResearch' || fail "the bar goes on after a restart" "$(cat "$work/bar.out")"
await "$work/tmux.log" "$(said Mail Notes Mail Research)" ||
    fail "the loop tells tmux each change" "$(cat "$work/tmux.log")"
check "the bars say nothing on standard error" "" "$(cat "$work/bar.err" "$work/loop.err")"
stop_sim

# The pickers, on workspaces whose names begin with "-" or start another's.
cat >"$work/workspaces.json" <<'JSON'
[{"active": true, "id": "6F1C2A9E-3B4D-4E5F-8A7B-1C2D3E4F5A6B", "name": "Mail", "section": "Personal", "windows": 3},
 {"active": false, "id": "0B8E4D21-7C3A-4F96-9D15-2A6B8C4E0F13", "name": "--scratch", "section": "Work", "windows": 1},
 {"active": false, "id": "9A3F6C18-52E7-4B0D-A4C9-7E1D3B5F8A20", "name": "Tirvel Docs", "section": "Work", "windows": 2}]
JSON
start_sim --workspaces "$work/workspaces.json"
names=$'Mail\n--scratch\nTirvel Docs'
PICK=--scratch sh "$work/block3.sh" || fail "the fzf picker exits with status $?"
check "fzf is offered every name" "$names" "$(cat "$work/fzf.offered")"
check "the fzf picker switches" "--scratch" "$("$tirvelctl" current)"
PICK="Tirvel Docs" sh "$work/block4.sh" || fail "the rofi picker exits with status $?"
check "rofi is offered every name" "$names" "$(cat "$work/rofi.offered")"
check "the rofi picker switches" "Tirvel Docs" "$("$tirvelctl" current)"
# Nothing chosen switches nothing.
PICK=nothing sh "$work/block4.sh" && fail "a picker with nothing chosen succeeds"
check "nothing chosen, nothing switched" "Tirvel Docs" "$("$tirvelctl" current)"
stop_sim

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "All README examples work as written"
