#!/usr/bin/env bash
# An agent on another machine, reached over SSH, set up by the README's recipe as it is written: its
# blocks, taken from the README in their order, with `devbox` for the far side, /home/me for its home
# folder and /Users/me for the home folder here. A real sshd on 127.0.0.1 with keys made for the
# test; a tirvel-sim on this side; hooks added, doctor and tirvelctl notify run on the far side. The
# far side is this machine as another login with a home folder of the test's, which is all that SSH
# sees of a remote one; root's part of the recipe (sudo, systemctl) lands in the test's folder.
#   ssh-test.sh <tirvelctl> <tirvel-sim> <tirvel-hooks> <README.md>
# Exits 0 with "SKIP: <reason>" when no sshd can be started here.
set -euo pipefail
# The far side runs the programs from its own folder, so their paths must hold from anywhere.
absolute() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
tirvelctl=$(absolute "$1")
sim=$(absolute "$2")
hooks=$(absolute "$3")
readme=$4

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
# The far side's /etc/ssh, where the recipe's sudo writes.
mkdir -p "$work/etc-ssh/sshd_config.d"
cat >"$work/sshd_config" <<CONFIG
Include $work/etc-ssh/sshd_config.d/*.conf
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
ForceCommand $work/login
CONFIG
"$sshd" -t -f "$work/sshd_config" 2>"$work/sshd-check.log" || skip "sshd refuses its configuration: $(head -n 1 "$work/sshd-check.log")"
"$sshd" -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
pids+=($!)
printf '[127.0.0.1]:%s %s\n' "$port" "$(cut -d' ' -f1-2 "$work/host_key.pub")" >"$work/known_hosts"

# The README's blocks in their order, each after its marker, with the marker's last words for its
# place: "on the remote side", "as its ssh configuration", "on the local side", "as the remote profile".
remote_home=$work/remote
local_home=$work/local
blocks=()
places=()
while IFS= read -r -d '' entry; do
    places+=("${entry%%$'\n'*}")
    blocks+=("$(printf '%s' "${entry#*$'\n'}" | sed -e "s#/home/me#$remote_home#g" -e "s#/Users/me#$local_home#g")")
done < <(awk '
    /^<!-- The SSH test runs this block .*\. -->$/ { place = $0; sub(/^<!-- The SSH test runs this block /, "", place); sub(/\. -->$/, "", place); next }
    place != "" && /^```/ { if (inside) { printf "%c", 0; place = ""; inside = 0 } else { printf "%s\n", place; inside = 1 }; next }
    inside { print }' "$readme")
check "the README's recipe, in order" \
    "on the remote side|as its ssh configuration|on the local side|as the remote profile|on the remote side" \
    "$(IFS='|'; printf '%s' "${places[*]}")"
[ "${#blocks[@]}" -eq 5 ] || { echo "FAIL: the README's SSH recipe cannot be read"; exit 1; }

# The far side: a login that reads its profile, the programs installed, and root's tools acting on the
# test's /etc/ssh and its sshd.
mkdir -p "$remote_home/bin" "$remote_home/src/app" "$local_home/src/app"
ln -s "$tirvelctl" "$remote_home/bin/tirvelctl"
ln -s "$hooks" "$remote_home/bin/tirvel-hooks"
cat >"$work/login" <<SCRIPT
#!/bin/sh
HOME='$remote_home'
PATH="\$HOME/bin:\$PATH"
export HOME PATH
cd || exit 1
[ -r .profile ] && . ./.profile
exec /bin/sh -c "\$SSH_ORIGINAL_COMMAND"
SCRIPT
cat >"$remote_home/bin/sudo" <<SCRIPT
#!/bin/sh
for word; do shift; set -- "\$@" "\$(printf '%s' "\$word" | sed 's#^/etc/ssh/#$work/etc-ssh/#')"; done
exec "\$@"
SCRIPT
cat >"$remote_home/bin/systemctl" <<SCRIPT
#!/bin/sh
case "\$*" in
"reload ssh" | "reload sshd") kill -HUP "\$(cat '$work/sshd.pid')" ;;
*) echo "systemctl: \$*: not part of the recipe" >&2; exit 1 ;;
esac
SCRIPT
chmod 755 "$work/login" "$remote_home/bin/sudo" "$remote_home/bin/systemctl"

# This side: the application's socket in its folder under the local home, served by the stand-in.
local_socket="$local_home/Library/Application Support/Tirvel/control.sock"
if ! sim_pid=$(HOME=$local_home "$sim" --socket "$local_socket" --permission allow --log "$work/requests.log" \
    --detach 2>"$work/sim.out"); then
    cat "$work/sim.out"
    echo "FAIL: tirvel-sim did not start"
    exit 1
fi
pids+=("$sim_pid")

# ssh as the README's reader runs it, with the test's host, port and keys for devbox.
ssh_config=$work/ssh_config
cat >"$ssh_config" <<CONFIG
Host devbox
    HostName 127.0.0.1
    Port $port
    User $(id -un)
    IdentityFile $work/user_key
    IdentitiesOnly yes
    UserKnownHostsFile $work/known_hosts
    StrictHostKeyChecking yes
    BatchMode yes
    ConnectTimeout 10
CONFIG
cp "$ssh_config" "$work/ssh_config.plain"
ssh_to() { HOME=$local_home ssh -F "$ssh_config" "$@"; }
ssh_ready=
for _ in $(seq 50); do
    if ssh_to devbox true 2>"$work/ssh-probe.log"; then
        ssh_ready=1
        break
    fi
    sleep 0.1
done
[ -n "$ssh_ready" ] || skip "sshd did not accept the test's key: $(tail -n 1 "$work/ssh-probe.log")"

# The recipe's steps as the README orders them. A block for the remote side runs there, in the
# project folder, over a connection made with the configuration as it stands by then; the
# one-connection form is the configuration's alternative, tried at the end. Codex, Claude and
# Cursor are installed there, for `add all`.
mkdir -p "$remote_home/.claude" "$remote_home/.codex" "$remote_home/.cursor"
remote_outputs=()
remote_statuses=()
for index in "${!blocks[@]}"; do
    case ${places[index]} in
    "on the remote side")
        status=0
        out=$(printf '%s\n' "${blocks[index]}" | ssh_to devbox 'cd src/app && sh' 2>&1) || status=$?
        remote_outputs+=("$out")
        remote_statuses+=("$status")
        # A reload makes sshd read its configuration again; it listens again soon after.
        for _ in $(seq 50); do
            ssh_to devbox true 2>/dev/null && break
            sleep 0.1
        done
        ;;
    "as its ssh configuration") printf '%s\n' "${blocks[index]}" >>"$ssh_config" ;;
    "as the remote profile") printf '%s\n' "${blocks[index]}" >>"$remote_home/.profile" ;;
    esac
done
[ "${#remote_outputs[@]}" -eq 2 ] || { echo "FAIL: the README's recipe has no two steps on the remote side"; exit 1; }

while IFS= read -r line; do echo "  remote: $line"; done <<<"${remote_outputs[0]}"
check "the one-time step succeeds" 0 "${remote_statuses[0]}"
check "sshd is told to replace a stale forwarded socket" "StreamLocalBindUnlink yes" \
    "$(cat "$work/etc-ssh/sshd_config.d/tirvel.conf" 2>/dev/null)"
check "the socket's folder is private" "700" "$(stat -c %a "$remote_home/.tirvel" 2>/dev/null)"

# The hooks added on the far side and doctor run there, over a connection that forwards.
doctor=${remote_outputs[1]}
status=${remote_statuses[1]}
while IFS= read -r line; do echo "  remote: $line"; done <<<"$doctor"
case $doctor in
*"claude changed ~/.claude/settings.json (new file)"*) echo "ok: hooks added on the far side" ;;
*) echo "FAIL: the hooks are not added on the far side"; failures=$((failures + 1)) ;;
esac
case $doctor in
*forwarded*) echo "ok: doctor tells a forwarded socket" ;;
*) echo "FAIL: doctor does not tell a forwarded socket"; failures=$((failures + 1)) ;;
esac
case $doctor in
*"$remote_home/src"*"$local_home/src"*) echo "ok: doctor names the folder map" ;;
*) echo "FAIL: doctor does not name the folder map"; failures=$((failures + 1)) ;;
esac
case $doctor in
*"ok: claude: hooks added"*) echo "ok: doctor finds the hooks" ;;
*) echo "FAIL: doctor does not find the hooks"; failures=$((failures + 1)) ;;
esac
# Codex runs no hook until its user has reviewed it, which only Codex itself can record: that is the
# one thing left to do, and doctor's status says so.
problems=$(printf '%s\n' "$doctor" | grep -v -e '^ok: ' -e ' changed ~/' -e '^codex: Codex skips new or changed hooks' || true)
case $problems in
"fix: codex: 5 of 5 hooks not yet reviewed in Codex"*) echo "ok: doctor finds nothing else to fix" ;;
*) echo "FAIL: doctor finds more to fix than the Codex review"; echo "$problems"; failures=$((failures + 1)) ;;
esac
check "doctor's status tells that something is left to do" 1 "$status"

# The agent's hooks on the far side, one connection each: every connection after the first finds
# the socket that the one before left, which sshd now replaces.
run_remote() {
    local input=$1 command=$2
    printf '%s' "$input" | ssh_to devbox "cd '$remote_home/src/app' && $command"
}
stop='{"hook_event_name":"Stop","cwd":"'$remote_home'/src/app","session_id":"s-remote","last_assistant_message":"Done over SSH."}'
out=$(run_remote "$stop" "tirvelctl notify --agent claude" 2>"$work/stderr")
check "a mark prints nothing" "" "$out$(cat "$work/stderr")"

prompt='{"hook_event_name":"UserPromptSubmit","cwd":"'$remote_home'/src/app","session_id":"s-remote","prompt":"Fix it"}'
out=$(run_remote "$prompt" "tirvelctl notify --agent claude" 2>"$work/stderr")
check "an activity report prints nothing" "" "$out$(cat "$work/stderr")"

permission='{"hook_event_name":"PermissionRequest","cwd":"'$remote_home'/src/app","session_id":"s-remote","tool_name":"Bash","tool_input":{"command":"make test"}}'
allowed='{"hookSpecificOutput":{"decision":{"behavior":"allow"},"hookEventName":"PermissionRequest"}}'
out=$(run_remote "$permission" "tirvelctl notify --agent claude" 2>"$work/stderr")
check "the permission request is answered across the forward" "$allowed" "$out"
check "the permission request writes nothing on standard error" "" "$(cat "$work/stderr")"

outside='{"hook_event_name":"Stop","cwd":"/srv/elsewhere","session_id":"s-remote","last_assistant_message":"x"}'
run_remote "$outside" "tirvelctl notify --agent claude" >/dev/null 2>&1

# The one-connection form, with no forward in the configuration: the README's line with the hook's
# command after it.
cp "$work/ssh_config.plain" "$ssh_config"
for index in "${!blocks[@]}"; do
    [ "${places[index]}" = "on the local side" ] && one_connection=${blocks[index]}
done
printf 'ssh() { command ssh -F %q "$@"; }\n%s "$@"\n' "$ssh_config" "$one_connection" >"$work/one-connection.sh"
out=$(printf '%s' "$permission" |
    HOME=$local_home bash "$work/one-connection.sh" "cd '$remote_home/src/app' && tirvelctl notify --agent claude" \
        2>"$work/stderr")
check "the one-connection form forwards the socket" "$allowed" "$out"

# What the application received: the local folders, the remote one outside every prefix unchanged.
sent=$(cat "$work/requests.log")
field() { printf '%s\n' "$sent" | sed -n "${1}p" | jq -r "$2"; }
# doctor's own check comes first.
first=$(printf '%s\n' "$sent" | grep -n '"hook_event\|"kind"\|"activity"\|"permission"' | head -1 | cut -d: -f1)
first=${first:-1}
check "the mark carries the local folder" "$local_home/src/app" "$(field "$first" .cwd)"
check "the mark's kind" "done" "$(field "$first" .kind)"
check "the report carries the local folder" "$local_home/src/app" "$(field $((first + 1)) .cwd)"
check "the report's activity" "started" "$(field $((first + 1)) .activity)"
check "the request carries the local folder" "$local_home/src/app" "$(field $((first + 2)) .cwd)"
# The description's folder, as the user here reads it.
shown=$(field $((first + 2)) .permission.folder)
check "the description's folder is the local one" "$local_home/src/app" "${shown/#\~/$local_home}"
check "a folder outside every prefix is sent unchanged" "/srv/elsewhere" "$(field $((first + 3)) .cwd)"
check "the one-connection request carries the local folder" "$local_home/src/app" "$(field $((first + 4)) .cwd)"

[ "$failures" -eq 0 ] || { echo "sshd log:"; tail -n 20 "$work/sshd.log"; exit 1; }
echo "All SSH checks passed."
