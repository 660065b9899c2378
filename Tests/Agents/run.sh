#!/usr/bin/env bash
# The real agents end to end: installs pinned Claude Code and Codex from the npm registry into a build
# folder (once per pair of versions), then runs one agent turn per scenario against tirvel-sim and a
# scripted model on 127.0.0.1 (run.mjs). Skips, with its reason and exit status 0, where Node.js, npm,
# tmux or the registry cannot be had; fails when a scenario fails.
#
#   Tests/Agents/run.sh [build folder] [run.mjs options...]
#
# TIRVEL_CLAUDE_VERSION and TIRVEL_CODEX_VERSION choose other versions; TIRVEL_AGENTS_DIR moves the
# agents' folder (default build/agents); TIRVEL_AGENTS_TOOL runs another program in tirvelctl's place.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build/test}" && pwd)
shift || true
claude_version=${TIRVEL_CLAUDE_VERSION:-2.1.352}
codex_version=${TIRVEL_CODEX_VERSION:-0.177.3}
agents=${TIRVEL_AGENTS_DIR:-$top/build/agents}

skip() {
    echo "SKIP: real agents: $*"
    exit 0
}

for program in node npm tmux; do
    command -v "$program" >/dev/null 2>&1 || skip "$program is not installed (scripts/setup installs it)"
done
for program in tirvelctl tirvel-hooks tirvel-sim; do
    [ -x "$build/Sources/$program/$program" ] || {
        echo "real agents: $build/Sources/$program/$program is not built" >&2
        exit 1
    }
done

mkdir -p "$agents"
# Codex will not keep its home under the system's temporary folder, and a folder under /tmp is
# writable from its sandbox, so every scenario lives here instead.
agents=$(cd "$agents" && pwd)
installed=$agents/claude-$claude_version-codex-$codex_version
bin=$installed/node_modules/.bin
versions_match() {
    [ -x "$bin/claude" ] && [ -x "$bin/codex" ] || return 1
    [ "$(HOME=$installed "$bin/claude" --version 2>/dev/null)" = "$claude_version (Claude Code)" ] || return 1
    [ "$(HOME=$installed CODEX_HOME=$installed "$bin/codex" --version 2>/dev/null)" = "codex-cli $codex_version" ]
}
if ! versions_match; then
    rm -rf "$installed"
    mkdir -p "$installed"
    echo "real agents: installing @anthropic-ai/claude-code@$claude_version and @openai/codex@$codex_version" >&2
    if ! npm install --prefix "$installed" --no-audit --no-fund --loglevel=error \
        "@anthropic-ai/claude-code@$claude_version" "@openai/codex@$codex_version" >"$agents/npm-install.log" 2>&1; then
        if ! npm ping >/dev/null 2>&1; then
            rm -rf "$installed"
            skip "the npm registry cannot be reached"
        fi
        cat "$agents/npm-install.log" >&2
        echo "real agents: npm could not install the pinned agents" >&2
        exit 1
    fi
    versions_match || {
        echo "real agents: the installed agents do not report versions $claude_version and $codex_version" >&2
        exit 1
    }
fi

exec node "$top/Tests/Agents/run.mjs" --build "$build" --bin "$bin" --work "$agents/runs" "$@"
