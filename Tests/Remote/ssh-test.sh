#!/usr/bin/env bash
# An agent on another machine, reached over SSH: a real sshd on 127.0.0.1 with keys made for the
# test, a connection that forwards a socket on the far side to a tirvel-sim on this side, and
# tirvelctl notify run on the far side with a folder map. The far side is this machine as another
# login, which is all that SSH sees of a remote one.
#   ssh-test.sh <tirvelctl> <tirvel-sim> <tirvel-hooks>
# Exits 0 with "SKIP: <reason>" when no sshd can be started here.
set -euo pipefail
tirvelctl=$1
sim=$2
hooks=$3

skip() {
    echo "SKIP: $*"
    exit 0
}
failures=0
check() {
    if [ "$2" = "$3" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        echo "  expected: $2"
        echo "  actual:   $3"
        failures=$((failures + 1))
    fi
}

sshd=$(command -v sshd || true)
for candidate in /usr/sbin/sshd /usr/local/sbin/sshd; do
    [ -n "$sshd" ] || { [ -x "$candidate" ] && sshd=$candidate; }
done
[ -n "$sshd" ] || skip "no sshd (the OpenSSH server) on this machine"
command -v ssh >/dev/null || skip "no ssh client on this machine"
command -v ssh-keygen >/dev/null || skip "no ssh-keygen on this machine"

# Unix socket paths are short; a folder under /tmp keeps them well inside the limit.
work=$(mktemp -d /tmp/tirvel-ssh.XXXXXX)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 700 "$work"

# As root, sshd wants its privilege-separation folder, which the system's service would create.
if [ "$(id -u)" -eq 0 ] && [ ! -d /run/sshd ]; then
    if ! mkdir -m 755 /run/sshd 2>/dev/null; then
        skip "cannot create /run/sshd"
    fi
fi

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" >/dev/null
ssh-keygen -q -t ed25519 -N '' -f "$work/user_key" >/dev/null
cp "$work/user_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' \
    2>/dev/null || echo $((20000 + RANDOM % 20000)))
cat >"$work/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
PidFile $work/sshd.pid
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PermitRootLogin prohibit-password
AllowStreamLocalForwarding yes
StreamLocalBindUnlink yes
StreamLocalBindMask 0177
CONFIG
"$sshd" -t -f "$work/sshd_config" 2>"$work/sshd-check.log" || skip "sshd refuses its configuration: $(head -n 1 "$work/sshd-check.log")"
"$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1-2 "$work/host_key.pub")" >"$work/known_hosts"

# The desktop side: the stand-in application on its own socket, answering permission requests.
local_socket=$work/local.sock
"$sim" --socket "$local_socket" --permission allow --log "$work/requests.log" >"$work/sim.out" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -S "$local_socket" ] && break; sleep 0.05; done
[ -S "$local_socket" ] || { cat "$work/sim.out"; echo "FAIL: tirvel-sim did not start"; exit 1; }

ssh_options=(-F /dev/null -i "$work/user_key" -p "$port" -o UserKnownHostsFile="$work/known_hosts"
    -o StrictHostKeyChecking=yes -o BatchMode=yes -o ExitOnForwardFailure=yes -o ConnectTimeout=10
    -o StreamLocalBindUnlink=yes)
ssh_ready=
for _ in $(seq 50); do
    if ssh "${ssh_options[@]}" "$(id -un)@127.0.0.1" true 2>"$work/ssh-probe.log"; then
        ssh_ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ssh_ready" ] || skip "sshd did not accept the test's key: $(tail -n 1 "$work/ssh-probe.log")"

# The far side's folders: the agent works in remote/src/app, which the application knows as local/src/app.
mkdir -p "$work/remote/src/app" "$work/local/src/app"
remote_socket=$work/remote.sock
folder_map="$work/remote/src=$work/local/src"

# One connection with the forward, as `ssh -R` in the README; the commands on the far side wait for
# the forwarded socket, which sshd creates when the forward is granted.
run_remote() {
    local input=$1
    shift
    printf '%s' "$input" | ssh "${ssh_options[@]}" -R "$remote_socket:$local_socket" "$(id -un)@127.0.0.1" \
        "for i in \$(seq 100); do [ -S '$remote_socket' ] && break; sleep 0.05; done;" \
        "cd '$work/remote/src/app' && TIRVEL_SOCKET='$remote_socket' TIRVEL_FOLDER_MAP='$folder_map' $*"
}

stop='{"hook_event_name":"Stop","cwd":"'$work'/remote/src/app","session_id":"s-remote","last_assistant_message":"Done over SSH."}'
out=$(run_remote "$stop" "'$tirvelctl' notify --agent claude" 2>"$work/stderr")
check "a mark prints nothing" "" "$out$(cat "$work/stderr")"

prompt='{"hook_event_name":"UserPromptSubmit","cwd":"'$work'/remote/src/app","session_id":"s-remote","prompt":"Fix it"}'
out=$(run_remote "$prompt" "'$tirvelctl' notify --agent claude" 2>"$work/stderr")
check "an activity report prints nothing" "" "$out$(cat "$work/stderr")"

permission='{"hook_event_name":"PermissionRequest","cwd":"'$work'/remote/src/app","session_id":"s-remote","tool_name":"Bash","tool_input":{"command":"make test"}}'
out=$(run_remote "$permission" "'$tirvelctl' notify --agent claude" 2>"$work/stderr")
check "the permission request is answered across the forward" \
    '{"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}' "$out"
check "the permission request writes nothing on standard error" "" "$(cat "$work/stderr")"

outside='{"hook_event_name":"Stop","cwd":"/srv/elsewhere","session_id":"s-remote","last_assistant_message":"x"}'
run_remote "$outside" "'$tirvelctl' notify --agent claude" >/dev/null 2>&1

# What the application received: the local folders, the remote one outside every prefix unchanged.
sent=$(cat "$work/requests.log")
field() { printf '%s\n' "$sent" | sed -n "${1}p" | jq -r "$2"; }
check "the mark carries the local folder" "$work/local/src/app" "$(field 1 .cwd)"
check "the mark's kind" "done" "$(field 1 .kind)"
check "the report carries the local folder" "$work/local/src/app" "$(field 2 .cwd)"
check "the report's activity" "started" "$(field 2 .activity)"
check "the request carries the local folder" "$work/local/src/app" "$(field 3 .cwd)"
check "the description's folder is the local one" "$work/local/src/app" "$(field 3 .permission.folder)"
check "a folder outside every prefix is sent unchanged" "/srv/elsewhere" "$(field 4 .cwd)"

# doctor on the far side: the socket is a forwarded one, an application answers, the map applies.
# The hooks installed on the far side as the README says, then doctor run there.
mkdir -p "$work/remote/.claude"
out=$(run_remote "" "HOME='$work/remote' '$hooks' add claude --tool '$tirvelctl'" 2>&1)
check "hooks added on the far side" "claude changed ~/.claude/settings.json (new file)" "$out"
doctor=$(run_remote "" "HOME='$work/remote' '$hooks' doctor --tool '$tirvelctl' 2>&1; echo \"exit \$?\"")
while IFS= read -r line; do echo "  doctor: $line"; done <<<"$doctor"
case $doctor in
*forwarded*) echo "ok: doctor tells a forwarded socket" ;;
*) echo "FAIL: doctor does not tell a forwarded socket"; failures=$((failures + 1)) ;;
esac
case $doctor in
*"$work/remote/src"*"$work/local/src"*) echo "ok: doctor names the mapping of the current folder" ;;
*) echo "FAIL: doctor does not name the mapping"; failures=$((failures + 1)) ;;
esac

case $doctor in
*"ok: claude: hooks added"*"exit 0") echo "ok: doctor finds the hooks and everything holds" ;;
*) echo "FAIL: doctor does not find everything in order"; failures=$((failures + 1)) ;;
esac

[ "$failures" -eq 0 ] || { echo "sshd log:"; tail -n 20 "$work/sshd.log"; exit 1; }
echo "All SSH checks passed."
