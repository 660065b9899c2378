#!/usr/bin/env bash
# ./scripts/try as a new user meets it: an ordinary user (nobody) with a home folder of its own, on a
# copy of this checkout, on a machine where the build's dependencies are installed and the test
# stack is not. It must ask for nothing, build inside the copy and finish the tour; and where a
# library is missing, say which and how to install it, without trying to.
#   try-test.sh [checkout]
# Exits 0 with "SKIP: <reason>" where it cannot run as another user.
set -euo pipefail
source=$(cd "${1:-$(dirname "$0")/../..}" && pwd)

skip() {
    echo "SKIP: $*"
    exit 0
}
failures=0
fail() {
    echo "FAIL: $1"
    [ $# -gt 1 ] && printf '%s\n' "$2" | tail -n 30 | sed 's/^/    /'
    failures=$((failures + 1))
}

[ "$(id -u)" -eq 0 ] || skip "running as another user needs root"
command -v setpriv >/dev/null || skip "no setpriv (util-linux) on this machine"
uid=$(id -u nobody 2>/dev/null) || skip "no user nobody"
gid=$(id -g nobody)

work=$(mktemp -d /tmp/tirvel-try-test.XXXXXX)
# The processes of this test's copy: their programs lie in its folder.
ours() { ps -u "$uid" -o pid=,args= | awk -v prefix="$work/" 'index($2, prefix) == 1 { print $1 }'; }
cleanup() {
    # The tour stops its stand-in itself; one left behind is a failure, and goes all the same.
    local pid
    for pid in $(ours); do
        kill "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# What a clone holds, with the changes not yet committed: the tracked and the new files.
mkdir "$work/checkout" "$work/home" "$work/tmp"
git -C "$source" ls-files -z --cached --others --exclude-standard |
    tar -C "$source" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$work/checkout" -xf -
chown -R "$uid:$gid" "$work/checkout" "$work/home" "$work/tmp"

# The package manager as the user meets it: the test stack reads as not installed, and a call to
# install anything is recorded, and fails, as it would for a user who is not root.
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'SCRIPT'
#!/bin/sh
for word; do package=$word; done
case " $TRY_TEST_MISSING " in *" $package "*) exit 1 ;; esac
exec /usr/bin/dpkg-query "$@"
SCRIPT
for program in apt-get apt brew; do
    printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\nexit 100\n' "$program" "$work/tmp" >"$work/bin/$program"
done
# Asking sudo whether it would run without a password is fair; anything else is a call.
printf '#!/bin/sh\n[ "$*" = "-n true" ] || echo "sudo $*" >>"%s/calls"\nexit 1\n' "$work/tmp" >"$work/bin/sudo"
chmod 755 "$work/bin" "$work/bin/"*

test_stack="openssh-server googletest libgtest-dev libbenchmark-dev hyperfine lld clang shellcheck tmux zsh fish"
as_user() {
    local missing=$1
    shift
    (cd "$work/checkout" && setpriv --reuid="$uid" --regid="$gid" --clear-groups \
        env -i HOME="$work/home" TMPDIR="$work/tmp" PATH="$work/bin:/usr/local/bin:/usr/bin:/bin" \
        LANG=C.UTF-8 CMAKE_BUILD_PARALLEL_LEVEL="${JOBS:-4}" TRY_TEST_MISSING="$missing" "$@")
}

status=0
as_user "$test_stack" ./scripts/try >"$work/try.out" 2>&1 </dev/null || status=$?
out=$(cat "$work/try.out")
if [ "$status" -ne 0 ]; then
    fail "try exits with status $status" "$out"
fi
[ -e "$work/tmp/calls" ] && fail "try called the package manager" "$(cat "$work/tmp/calls")"
case $out in
*"setup:"*) fail "the set-up had something to say" "$out" ;;
esac
case $out in
*'$ tirvelctl list'*'* Mail '*'The hook reply Claude reads:'*'"behavior":"allow"'*)
    echo "ok: the tour runs to its end" ;;
*) fail "the tour does not run to its end" "$out" ;;
esac
[ -x "$work/checkout/build/release/Sources/tirvelctl/tirvelctl" ] ||
    fail "the build is not in the checkout's build/release"
[ -z "$(ours)" ] || fail "the tour left a process running" "$(ps -u "$uid" -o pid=,args=)"
[ -z "$(find "$work/tmp" -mindepth 1 -name 'tirvel-tour.*')" ] || fail "the tour left its folder behind"

# A library missing: try names it and the command, and installs nothing.
rm -f "$work/tmp/calls"
status=0
as_user "libplist-dev $test_stack" ./scripts/try >"$work/missing.out" 2>&1 </dev/null || status=$?
out=$(cat "$work/missing.out")
[ "$status" -ne 0 ] || fail "try succeeds without a library it needs" "$out"
expected="setup: these packages are missing: libplist-dev
setup: run as root, or install them with: sudo apt-get install libplist-dev"
[ "$out" = "$expected" ] || fail "try does not say what is missing" "expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$out"
[ -e "$work/tmp/calls" ] && fail "try called the package manager for a missing library" "$(cat "$work/tmp/calls")"

if [ "$failures" -gt 0 ]; then
    echo "$failures failures"
    exit 1
fi
echo "ok: a missing library is named with the command that installs it"
echo "try works as an ordinary user"
