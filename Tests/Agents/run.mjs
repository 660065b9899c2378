// Runs the real agents, one turn per scenario, against tirvel-sim and the scripted model, and checks
// what the hooks received and answered, what the stand-in was sent, and what the agent then did.
//
//   node run.mjs --build <build folder> --bin <folder with claude and codex> --work <scratch folder>
//                [--only <scenario>...] [--keep]
//
// Each scenario gets its own home folder, project, stand-in, model server and hook log. The hooks are
// installed by tirvel-hooks and run a recording wrapper around tirvelctl: TIRVEL_AGENTS_TOOL names
// another program in its place (for showing that the checks fail with a broken tool).
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const options = { only: [], keep: false };
for (let at = 2; at < process.argv.length; ++at) {
  const argument = process.argv[at];
  if (argument === '--keep') options.keep = true;
  else if (argument === '--only') options.only.push(process.argv[++at]);
  else if (['--build', '--bin', '--work'].includes(argument)) options[argument.slice(2)] = process.argv[++at];
  else {
    process.stderr.write(`run.mjs: unknown argument ${argument}\n`);
    process.exit(2);
  }
}
for (const needed of ['build', 'bin', 'work']) {
  if (!options[needed]) {
    process.stderr.write(`run.mjs: --${needed} is needed\n`);
    process.exit(2);
  }
}
const programs = {
  tirvelctl: join(options.build, 'Sources/tirvelctl/tirvelctl'),
  hooks: join(options.build, 'Sources/tirvel-hooks/tirvel-hooks'),
  sim: join(options.build, 'Sources/tirvel-sim/tirvel-sim'),
  claude: join(options.bin, 'claude'),
  codex: join(options.bin, 'codex'),
};
const tool = process.env.TIRVEL_AGENTS_TOOL || programs.tirvelctl;
const turnLimit = 90_000;

const denied = 'The user denied this from Tirvel. Stop and wait for their instructions.';
const declined = 'The user declined to answer from Tirvel. Stop and wait for their instructions.';
const keepPlanning = 'The user wants to keep planning. Stop and wait for what they want to change.';
const claudeKey = 'sk-ant-scripted-0123456789abcdefghij';

// ---- processes

// Whatever is still running when this script ends, however it ends, is stopped.
const running = new Set();
process.on('exit', () => {
  for (const child of running) {
    try {
      process.kill(-child.pid, 'SIGKILL');
    } catch {}
    try {
      child.kill('SIGKILL');
    } catch {}
  }
});

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function run(command, args, { env, cwd, input, timeout = turnLimit } = {}) {
  return new Promise((resolve) => {
    const child = spawn(command, args, { env, cwd, stdio: ['pipe', 'pipe', 'pipe'], detached: true });
    running.add(child);
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    let timedOut = false;
    const timer = setTimeout(() => {
      timedOut = true;
      try {
        process.kill(-child.pid, 'SIGKILL');
      } catch {}
    }, timeout);
    child.on('error', (error) => {
      clearTimeout(timer);
      resolve({ status: null, stdout, stderr: stderr + String(error), timedOut });
    });
    child.on('close', (status) => {
      running.delete(child);
      clearTimeout(timer);
      resolve({ status, stdout, stderr, timedOut });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? '');
  });
}

// Starts a long-running helper and waits until its output shows that it is ready.
async function startService(command, args, { env, cwd, stream, ready }) {
  const child = spawn(command, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  child.on('exit', () => running.delete(child));
  let seen = '';
  (stream === 'stderr' ? child.stdout : child.stderr).resume();
  const match = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${command} did not start: ${seen}`)), 10_000);
    (stream === 'stderr' ? child.stderr : child.stdout).on('data', (chunk) => {
      seen += chunk;
      const found = seen.match(ready);
      if (found) {
        clearTimeout(timer);
        resolve(found);
      }
    });
    child.on('exit', (status) => {
      clearTimeout(timer);
      reject(new Error(`${command} exited with ${status}: ${seen}`));
    });
  });
  return {
    match,
    text: () => seen,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await Promise.race([once(child, 'exit'), sleep(3000)]);
        if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
      }
    },
  };
}

const readLines = (path) =>
  existsSync(path)
    ? readFileSync(path, 'utf8')
        .split('\n')
        .filter((line) => line !== '')
        .map((line) => JSON.parse(line))
    : [];

// ---- one scenario's world

function wrapper(folder) {
  // The hook command as installed runs this; it keeps each run's input, reply, errors and status.
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  return `#!/bin/sh
log=${quote(join(folder, 'hooks'))}
run=$(date +%s%N)-$$
cat >"$log/$run.in"
${quote(tool)} "$@" <"$log/$run.in" >"$log/$run.out" 2>"$log/$run.err"
status=$?
printf '%s\\n' "$@" >"$log/$run.args"
echo "$status" >"$log/$run.rc"
cat "$log/$run.out"
exit "$status"
`;
}

function hookRuns(folder) {
  const log = join(folder, 'hooks');
  return readdirSync(log)
    .filter((name) => name.endsWith('.rc'))
    .sort((a, b) => {
      const [at, bt] = [a, b].map((name) => BigInt(name.split('-')[0]));
      return at < bt ? -1 : at > bt ? 1 : 0;
    })
    .map((name) => {
      const base = join(log, name.slice(0, -3));
      const raw = readFileSync(`${base}.in`, 'utf8');
      let input = null;
      try {
        input = JSON.parse(raw);
      } catch {}
      return {
        name: name.slice(0, -3),
        raw,
        input,
        event: input?.hook_event_name,
        out: readFileSync(`${base}.out`, 'utf8'),
        err: readFileSync(`${base}.err`, 'utf8'),
        rc: Number(readFileSync(`${base}.rc`, 'utf8').trim()),
        args: readFileSync(`${base}.args`, 'utf8').trim().split('\n'),
      };
    });
}

async function prepare(scenario) {
  const folder = join(options.work, scenario.name);
  rmSync(folder, { recursive: true, force: true });
  const home = join(folder, 'home');
  const project = join(folder, 'project');
  // Codex asks before it patches a file only outside its writable roots, and /tmp is one of them: a
  // checkout under /tmp keeps the folder outside the project elsewhere.
  const underTmp = (path) => ['/tmp', realpathSync('/tmp'), realpathSync(tmpdir())].some((root) => realpathSync(path) === root || realpathSync(path).startsWith(`${root}/`));
  mkdirSync(folder, { recursive: true });
  const outside = underTmp(folder) ? join('/var/tmp', `tirvel-agents-${process.pid}-${scenario.name}`, 'outside') : join(folder, 'outside');
  rmSync(outside, { recursive: true, force: true });
  for (const made of [join(home, '.claude'), join(home, '.codex'), project, outside, join(folder, 'hooks')]) {
    mkdirSync(made, { recursive: true });
  }
  writeFileSync(join(project, 'notes.txt'), 'one\ntwo\n');
  writeFileSync(join(outside, 'notes.txt'), 'one\ntwo\n');
  const toolPath = join(folder, 'tirvelctl');
  writeFileSync(toolPath, wrapper(folder));
  chmodSync(toolPath, 0o755);

  const env = { ...process.env, HOME: home, CODEX_HOME: join(home, '.codex'), LANG: 'C.UTF-8' };
  for (const name of ['XDG_DATA_HOME', 'TIRVEL_SOCKET', 'CLAUDE_CONFIG_DIR', 'ANTHROPIC_AUTH_TOKEN', 'OPENAI_API_KEY']) {
    delete env[name];
  }
  // The stand-in serves the socket tirvelctl finds by itself, unless that path is too long for a socket.
  let socket = join(home, '.local/share/Tirvel/control.sock');
  if (Buffer.byteLength(socket) > 100) {
    socket = join('/tmp', `tirvel-agents-${process.pid}-${scenario.name}.sock`);
    env.TIRVEL_SOCKET = socket;
  }
  const world = { scenario, folder, home, project, outside, env, socket, services: [] };
  for (const [key, value] of Object.entries(scenario.paths?.(world) ?? {})) world[key] = value;

  const added = await run(programs.hooks, ['add', scenario.agent, '--tool', toolPath], { env });
  if (added.status !== 0) throw new Error(`tirvel-hooks add failed: ${added.stdout}${added.stderr}`);
  world.added = added.stdout;

  writeFileSync(join(folder, 'script.json'), JSON.stringify(scenario.script(world)));
  const model = await startService(
    'node',
    [join(here, 'model-server.mjs'), join(folder, 'script.json'), join(folder, 'model.log')],
    { env, cwd: folder, stream: 'stdout', ready: /port (\d+)\n/ },
  );
  world.services.push(model);
  world.port = Number(model.match[1]);
  const sim = await startService(
    programs.sim,
    ['--socket', socket, '--log', join(folder, 'sim.log'), ...scenario.sim],
    { env, cwd: folder, stream: 'stderr', ready: /Listening on .*\n/ },
  );
  world.services.push(sim);
  world.simOutput = sim.text;
  return world;
}

// ---- the agents

function claudeEnvironment(world) {
  return {
    ...world.env,
    ANTHROPIC_BASE_URL: `http://127.0.0.1:${world.port}`,
    ANTHROPIC_API_KEY: claudeKey,
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
    DISABLE_TELEMETRY: '1',
    DISABLE_AUTOUPDATER: '1',
    DISABLE_ERROR_REPORTING: '1',
  };
}

async function claudePrint(world) {
  return run(programs.claude, ['-p', world.scenario.prompt], { env: claudeEnvironment(world), cwd: world.project });
}

// The question and plan tools exist only in the terminal interface, so those turns run in tmux.
async function claudeTerminal(world) {
  // Onboarding done, the key accepted and the project trusted, so that no dialog stands in the way.
  writeFileSync(
    join(world.home, '.claude.json'),
    JSON.stringify({
      hasCompletedOnboarding: true,
      theme: 'dark',
      customApiKeyResponses: { approved: [claudeKey.slice(-20)], rejected: [] },
      projects: { [world.project]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
    }),
  );
  const env = claudeEnvironment(world);
  const tmuxSocket = join(world.folder, 'tmux.sock');
  const command = [programs.claude, ...(world.scenario.claudeArguments ?? []), world.scenario.prompt];
  const environment = Object.entries(env)
    .filter(([name]) => !name.startsWith('TMUX'))
    .map(([name, value]) => `${name}=${value}`);
  const started = await run(
    'tmux',
    ['-S', tmuxSocket, '-f', '/dev/null', 'new-session', '-d', '-x', '160', '-y', '50', '-c', world.project, 'env', '-i', ...environment, ...command],
    { env },
  );
  if (started.status !== 0) return started;
  try {
    // The turn is over when a Stop hook has run to its end, or shortly after a refusal, which
    // interrupts the turn without a Stop.
    const deadline = Date.now() + turnLimit;
    let stopped = false;
    let refusedAt = null;
    while (Date.now() < deadline) {
      const hooks = hookRuns(world.folder);
      if (hooks.some((hook) => hook.event === 'Stop')) {
        stopped = true;
        break;
      }
      if (refusedAt === null && hooks.some((hook) => hook.event === 'PermissionRequest' && hook.out.includes('"deny"'))) {
        refusedAt = Date.now();
      }
      if (refusedAt !== null && Date.now() - refusedAt > 2000) {
        stopped = true;
        break;
      }
      await sleep(200);
    }
    const screen = await run('tmux', ['-S', tmuxSocket, 'capture-pane', '-p'], { env });
    return { status: stopped ? 0 : null, stdout: screen.stdout, stderr: '', timedOut: !stopped };
  } finally {
    await run('tmux', ['-S', tmuxSocket, 'kill-server'], { env });
  }
}

function writeCodexConfig(world) {
  const lines = [
    'model = "gpt-5.5"',
    'model_provider = "scripted"',
    'approval_policy = "on-request"',
    'sandbox_mode = "workspace-write"',
    ...(world.scenario.codexConfig ?? []),
    '',
    '[model_providers.scripted]',
    'name = "Scripted"',
    `base_url = "http://127.0.0.1:${world.port}/v1"`,
    'wire_api = "responses"',
    'env_key = "SCRIPTED_API_KEY"',
    'request_max_retries = 0',
    'stream_max_retries = 0',
    '',
    '[analytics]',
    'enabled = false',
    '',
    `[projects.${JSON.stringify(world.project)}]`,
    'trust_level = "trusted"',
    '',
  ];
  writeFileSync(join(world.home, '.codex/config.toml'), lines.join('\n'));
}

async function codexExec(world) {
  writeCodexConfig(world);
  const env = { ...world.env, SCRIPTED_API_KEY: 'scripted' };
  // The hooks are new to this Codex home, so only this flag lets them run without a review.
  return run(programs.codex, ['exec', '--dangerously-bypass-hook-trust', '--skip-git-repo-check', world.scenario.prompt], {
    env,
    cwd: world.project,
  });
}

// ---- checks

// Member order is not compared.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(
      Object.keys(value)
        .sort()
        .map((key) => [key, sorted(value[key])]),
    );
  }
  return value;
}

class Checks {
  constructor() {
    this.failures = [];
  }
  that(condition, message) {
    if (!condition) this.failures.push(message);
    return Boolean(condition);
  }
  equal(actual, expected, message) {
    const a = JSON.stringify(sorted(actual));
    const e = JSON.stringify(sorted(expected));
    return this.that(a === e, `${message}: expected ${e}, got ${a}`);
  }
}

function collect(world, turn) {
  const hooks = hookRuns(world.folder);
  const requests = readLines(join(world.folder, 'sim.log'));
  const model = readLines(join(world.folder, 'model.log'));
  const scripted = model.filter((entry) => Array.isArray(entry.body?.tools) && entry.body.tools.length > 0);
  return {
    ...world,
    turn,
    hooks,
    requests,
    model,
    scripted,
    permissions: requests.filter((request) => request.permission),
    reports: requests.filter((request) => request.activity === 'working'),
    file: (path) => (existsSync(path) ? readFileSync(path, 'utf8') : null),
    hook: (event) => hooks.filter((hook) => hook.event === event),
    replies: hooks
      .filter((hook) => hook.event === 'PermissionRequest' && hook.out.trim() !== '')
      .map((hook) => JSON.parse(hook.out)),
  };
}

// What every turn must show, whatever the scenario.
function common(r, c) {
  c.that(!r.turn.timedOut, `the agent's turn did not end within ${turnLimit / 1000} s`);
  c.that(r.hooks.length > 0, 'no hook ran');
  for (const hook of r.hooks) {
    c.equal(hook.rc, 0, `${hook.event} hook ${hook.name} exit status`);
    c.equal(hook.err, '', `${hook.event} hook ${hook.name} standard error`);
    c.that(hook.input !== null, `${hook.name}: the hook input is not JSON`);
    c.equal(hook.args, ['notify', '--agent', r.scenario.agent], `${hook.name} arguments`);
    if (hook.out !== '') {
      c.that(/^[^\n]+\n$/.test(hook.out), `${hook.event} hook ${hook.name} printed more than one line`);
      try {
        JSON.parse(hook.out);
      } catch {
        c.that(false, `${hook.event} hook ${hook.name} printed no JSON: ${hook.out}`);
      }
    }
    if (hook.event !== 'PermissionRequest') c.equal(hook.out, '', `${hook.event} hook ${hook.name} output`);
  }
  for (const event of r.scenario.events) {
    c.that(r.hook(event).length > 0, `no ${event} hook ran`);
  }
  c.that(
    r.requests.some((request) => request.activity === 'started' && request.task === r.scenario.prompt),
    'the stand-in was not told that the prompt started a task',
  );
  c.that(
    r.requests.every((request) => request.agent === r.scenario.agent),
    'a request names another agent',
  );
}

// The report of a call that went ahead carries the request's identity of that call.
function sameCall(r, c, tool) {
  const asked = r.hook('PermissionRequest').filter((hook) => hook.input?.tool_name === tool);
  const reported = r.hook('PostToolUse').filter((hook) => hook.input?.tool_name === tool);
  if (!c.that(asked.length === 1 && reported.length === 1, `one request and one report of ${tool}`)) return;
  const request = r.permissions.find((entry) => entry.toolCall && entry.process !== undefined);
  const report = r.reports.find((entry) => entry.toolCall);
  c.that(request?.toolCall && request.toolCall === report?.toolCall, `the request and the report of ${tool} carry different toolCall values: ${request?.toolCall} and ${report?.toolCall}`);
}

function lastClaudeResult(r) {
  const last = r.scripted.at(-1);
  const blocks = (last?.body?.messages ?? []).flatMap((message) => (Array.isArray(message.content) ? message.content : []));
  const results = blocks.filter((block) => block.type === 'tool_result');
  const result = results.at(-1);
  if (!result) return null;
  const text = Array.isArray(result.content)
    ? result.content.map((part) => part.text ?? '').join('')
    : String(result.content ?? '');
  return { text, error: result.is_error === true, count: results.length };
}

function lastCodexResult(r) {
  const last = r.scripted.at(-1);
  const items = (last?.body?.input ?? []).filter(
    (item) => item.type === 'function_call_output' || item.type === 'custom_tool_call_output',
  );
  const item = items.at(-1);
  if (!item) return null;
  const output = item.output;
  return { text: typeof output === 'string' ? output : JSON.stringify(output), count: items.length };
}

// A refusal with "interrupt" ends Claude's turn: the model is not asked again after the refused
// step (the script's step number) and no Stop runs.
function interrupted(r, c, step = 0) {
  c.equal(r.scripted.length, step + 1, 'requests to the model, the last one before the refusal');
  c.equal(r.hook('Stop').length, 0, 'Stop hooks after an interrupting refusal');
}

function claudeDecision(r) {
  return r.replies.map((reply) => reply.hookSpecificOutput?.decision);
}

// ---- the scenarios

const question = {
  questions: [
    {
      question: 'Which colour should the button be?',
      header: 'Colour',
      multiSelect: false,
      options: [
        { label: 'Blue (Recommended)', description: 'Matches the theme' },
        { label: 'Red', description: 'Stands out' },
      ],
    },
  ],
};
const planText = '# Plan\n\n1. Change two to three in notes.txt\n';
const planScript = (world) => ({
  anthropic: [
    { tool: { name: 'Write', input: { file_path: '{{plan_file}}', content: planText } } },
    { tool: { name: 'ExitPlanMode', input: {} } },
    { tool: { name: 'Edit', input: { file_path: join(world.project, 'notes.txt'), old_string: 'two', new_string: 'three' } } },
    { text: 'Edited.' },
  ],
});
const patchOf = (path, body) => `*** Begin Patch\n*** ${body(path)}*** End Patch\n`;
const claudeEvents = ['UserPromptSubmit', 'PermissionRequest', 'Stop'];
const codexEvents = ['UserPromptSubmit', 'PermissionRequest', 'Stop', 'SessionEnd'];

const scenarios = [
  {
    name: 'claude-command-allowed',
    agent: 'claude',
    drive: claudePrint,
    prompt: 'Make a file with a shell command',
    sim: ['--permission', 'allow'],
    events: [...claudeEvents, 'PostToolUse', 'SessionEnd'],
    script: () => ({
      anthropic: [{ tool: { name: 'Bash', input: { command: 'touch made-by-bash.txt', description: 'Make a file' } } }, { text: 'Made it.' }],
    }),
    check(r, c) {
      c.that(r.file(join(r.project, 'made-by-bash.txt')) !== null, 'the allowed command did not run');
      c.equal(claudeDecision(r), [{ behavior: 'allow' }], 'the hook replies');
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'run', 'the permission action');
      c.equal(permission?.subject, 'touch made-by-bash.txt', 'the permission subject');
      c.equal(permission?.note, 'Make a file', 'the permission note');
      const result = lastClaudeResult(r);
      c.that(result && !result.error, 'the model got no successful tool result');
      c.that(r.turn.stdout.includes('Made it.'), 'the final answer was not printed');
      sameCall(r, c, 'Bash');
    },
  },
  {
    name: 'claude-command-denied',
    agent: 'claude',
    drive: claudePrint,
    prompt: 'Make a file with a shell command',
    sim: ['--permission', 'deny'],
    events: ['UserPromptSubmit', 'PermissionRequest', 'SessionEnd'],
    script: () => ({
      anthropic: [{ tool: { name: 'Bash', input: { command: 'touch made-by-bash.txt', description: 'Make a file' } } }, { text: 'Made it.' }],
    }),
    check(r, c) {
      c.that(r.file(join(r.project, 'made-by-bash.txt')) === null, 'the denied command ran');
      c.equal(claudeDecision(r), [{ behavior: 'deny', interrupt: true, message: denied }], 'the hook replies');
      c.equal(r.hook('PostToolUse').length, 0, 'PostToolUse runs after a denial');
      c.equal(r.reports.length, 0, 'working reports after a denial');
      interrupted(r, c);
    },
  },
  {
    name: 'claude-edit-allowed',
    agent: 'claude',
    drive: claudePrint,
    prompt: 'Change two to three',
    sim: ['--permission', 'allow'],
    events: [...claudeEvents, 'PostToolUse'],
    script: (world) => ({
      anthropic: [
        { tool: { name: 'Edit', input: { file_path: join(world.project, 'notes.txt'), old_string: 'two', new_string: 'three' } } },
        { text: 'Edited.' },
      ],
    }),
    check(r, c) {
      c.equal(r.file(join(r.project, 'notes.txt')), 'one\nthree\n', 'the edited file');
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'edit', 'the permission action');
      c.equal(permission?.subject, 'notes.txt', 'the permission subject');
      c.equal(
        permission?.lines,
        [
          { kind: 'removed', text: 'two' },
          { kind: 'added', text: 'three' },
        ],
        'the described lines',
      );
      const result = lastClaudeResult(r);
      c.that(result && !result.error, 'the model got no successful tool result');
      sameCall(r, c, 'Edit');
    },
  },
  {
    name: 'claude-write-denied',
    agent: 'claude',
    drive: claudePrint,
    prompt: 'Write a new file',
    sim: ['--permission', 'deny'],
    events: ['UserPromptSubmit', 'PermissionRequest', 'SessionEnd'],
    script: (world) => ({
      anthropic: [{ tool: { name: 'Write', input: { file_path: join(world.project, 'new.txt'), content: 'fresh\n' } } }, { text: 'Written.' }],
    }),
    check(r, c) {
      c.that(r.file(join(r.project, 'new.txt')) === null, 'the denied file was made');
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'write', 'the permission action');
      c.equal(permission?.subject, 'new.txt', 'the permission subject');
      c.equal(permission?.lines, [{ kind: 'added', text: 'fresh' }], 'the described lines');
      c.equal(claudeDecision(r), [{ behavior: 'deny', interrupt: true, message: denied }], 'the hook replies');
      interrupted(r, c);
    },
  },
  {
    name: 'claude-question-answered',
    agent: 'claude',
    drive: claudeTerminal,
    prompt: 'Ask me about the colour',
    sim: ['--permission', 'allow', '--choices', '0'],
    events: [...claudeEvents, 'PostToolUse'],
    script: () => ({ anthropic: [{ tool: { name: 'AskUserQuestion', input: question } }, { text: 'Going with blue.' }] }),
    check(r, c) {
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'ask', 'the permission action');
      c.equal(permission?.questions?.[0]?.options?.[0], { label: 'Blue', recommended: true, detail: 'Matches the theme' }, 'the recommended option');
      const answers = { 'Which colour should the button be?': 'Blue (Recommended)' };
      c.equal(claudeDecision(r)[0]?.updatedInput?.answers, answers, 'the answers in the hook reply');
      const result = lastClaudeResult(r);
      c.that(result?.text.includes('"Which colour should the button be?"="Blue (Recommended)"'), `the model did not get the answer: ${result?.text}`);
      sameCall(r, c, 'AskUserQuestion');
    },
  },
  {
    name: 'claude-question-declined',
    agent: 'claude',
    drive: claudeTerminal,
    prompt: 'Ask me about the colour',
    sim: ['--permission', 'deny'],
    events: ['UserPromptSubmit', 'PermissionRequest'],
    script: () => ({ anthropic: [{ tool: { name: 'AskUserQuestion', input: question } }, { text: 'Going with blue.' }] }),
    check(r, c) {
      c.equal(claudeDecision(r), [{ behavior: 'deny', interrupt: true, message: declined }], 'the hook replies');
      c.equal(r.hook('PostToolUse').length, 0, 'PostToolUse runs after a declined question');
      interrupted(r, c);
    },
  },
  {
    name: 'claude-plan-manual',
    agent: 'claude',
    drive: claudeTerminal,
    claudeArguments: ['--permission-mode', 'plan'],
    prompt: 'Plan the change',
    sim: ['--permission', 'allow', '--plan', 'manual'],
    events: [...claudeEvents, 'PostToolUse'],
    script: planScript,
    check(r, c) {
      const plan = r.permissions.find((request) => request.permission.action === 'plan');
      c.that(plan, 'no plan reached the stand-in');
      c.that(plan?.permission.lines.some((line) => line.text.includes('Change two to three')), 'the plan text is not in the request');
      c.equal(claudeDecision(r)[0]?.updatedPermissions, [{ destination: 'session', mode: 'default', type: 'setMode' }], 'the plan approval');
      // Approved for manual approvals, the edit that follows is asked for again.
      c.that(r.permissions.some((request) => request.permission.action === 'edit'), 'the edit after the plan was not asked for');
      c.equal(r.file(join(r.project, 'notes.txt')), 'one\nthree\n', 'the edited file');
    },
  },
  {
    name: 'claude-plan-auto',
    agent: 'claude',
    drive: claudeTerminal,
    claudeArguments: ['--permission-mode', 'plan'],
    prompt: 'Plan the change',
    sim: ['--permission', 'allow', '--plan', 'auto'],
    events: [...claudeEvents, 'PostToolUse'],
    script: planScript,
    check(r, c) {
      c.equal(r.permissions.map((request) => request.permission.action), ['plan'], 'the requests');
      c.equal(claudeDecision(r)[0]?.updatedPermissions, [{ destination: 'session', mode: 'auto', type: 'setMode' }], 'the plan approval');
      c.equal(r.file(join(r.project, 'notes.txt')), 'one\nthree\n', 'the edited file');
    },
  },
  {
    name: 'claude-plan-rejected',
    agent: 'claude',
    drive: claudeTerminal,
    claudeArguments: ['--permission-mode', 'plan'],
    prompt: 'Plan the change',
    sim: ['--permission', 'deny'],
    events: ['UserPromptSubmit', 'PermissionRequest'],
    script: planScript,
    check(r, c) {
      c.equal(claudeDecision(r), [{ behavior: 'deny', interrupt: true, message: keepPlanning }], 'the hook replies');
      c.equal(r.file(join(r.project, 'notes.txt')), 'one\ntwo\n', 'the file after a rejected plan');
      interrupted(r, c, 1);
    },
  },
  {
    name: 'claude-notification',
    agent: 'claude',
    drive: claudeTerminal,
    claudeArguments: ['--permission-mode', 'default'],
    prompt: 'Make a file with a shell command',
    // Claude tells of a waiting permission prompt while the hook still waits for the answer.
    sim: ['--permission', 'allow', '--delay', '8000'],
    events: [...claudeEvents, 'Notification', 'PostToolUse'],
    script: () => ({
      anthropic: [{ tool: { name: 'Bash', input: { command: 'touch made-by-bash.txt', description: 'Make a file' } } }, { text: 'Made it.' }],
    }),
    check(r, c) {
      const notification = r.hook('Notification')[0]?.input;
      const mark = r.requests.find((request) => request.kind === 'needs-input' && !request.permission);
      c.that(mark, 'the Notification did not mark the workspace');
      c.equal(mark?.message, notification?.message, 'the mark shows the notification');
      c.that(r.file(join(r.project, 'made-by-bash.txt')) !== null, 'the allowed command did not run');
    },
  },
  {
    name: 'codex-command-allowed',
    agent: 'codex',
    drive: codexExec,
    prompt: 'Make a file outside the sandbox',
    sim: ['--permission', 'allow'],
    events: [...codexEvents, 'PostToolUse'],
    script: () => ({
      openai: [
        { call: { name: 'exec_command', arguments: { cmd: 'touch made-by-codex.txt', sandbox_permissions: 'require_escalated', justification: 'May I make a file?' } } },
        { text: 'Made it.' },
      ],
    }),
    check(r, c) {
      c.that(r.file(join(r.project, 'made-by-codex.txt')) !== null, 'the allowed command did not run');
      c.equal(claudeDecision(r), [{ behavior: 'allow' }], 'the hook replies');
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'run', 'the permission action');
      c.equal(permission?.subject, 'touch made-by-codex.txt', 'the permission subject');
      c.equal(permission?.note, 'May I make a file?', 'the permission note');
      c.that(lastCodexResult(r), 'the model got no tool result');
      c.that(r.turn.stdout.includes('Made it.'), 'the final answer was not printed');
      sameCall(r, c, 'Bash');
    },
  },
  {
    name: 'codex-command-denied',
    agent: 'codex',
    drive: codexExec,
    prompt: 'Make a file outside the sandbox',
    sim: ['--permission', 'deny'],
    events: codexEvents,
    script: () => ({
      openai: [
        { call: { name: 'exec_command', arguments: { cmd: 'touch made-by-codex.txt', sandbox_permissions: 'require_escalated', justification: 'May I make a file?' } } },
        { text: 'Understood.' },
      ],
    }),
    check(r, c) {
      c.that(r.file(join(r.project, 'made-by-codex.txt')) === null, 'the denied command ran');
      c.equal(claudeDecision(r), [{ behavior: 'deny', message: denied }], 'the hook replies');
      const result = lastCodexResult(r);
      c.that(result?.text.includes(denied), `the model was not told of the denial: ${result?.text}`);
    },
  },
  {
    name: 'codex-patch-allowed',
    agent: 'codex',
    drive: codexExec,
    prompt: 'Patch the notes outside the project',
    sim: ['--permission', 'allow'],
    events: [...codexEvents, 'PostToolUse'],
    script: (world) => ({
      openai: [
        { custom: { name: 'apply_patch', input: patchOf(join(world.outside, 'notes.txt'), (path) => `Update File: ${path}\n@@\n one\n-two\n+three\n`) } },
        { text: 'Patched.' },
      ],
    }),
    check(r, c) {
      c.equal(r.file(join(r.outside, 'notes.txt')), 'one\nthree\n', 'the patched file');
      const permission = r.permissions[0]?.permission;
      c.equal(permission?.action, 'edit', 'the permission action');
      c.equal(
        permission?.lines?.filter((line) => line.kind !== 'plain'),
        [
          { kind: 'removed', text: 'two' },
          { kind: 'added', text: 'three' },
        ],
        'the described lines',
      );
      c.that(lastCodexResult(r)?.text.includes('Success'), 'the model was not told of the patch');
      sameCall(r, c, 'apply_patch');
    },
  },
  {
    name: 'codex-patch-denied',
    agent: 'codex',
    drive: codexExec,
    prompt: 'Add a file outside the project',
    sim: ['--permission', 'deny'],
    events: codexEvents,
    script: (world) => ({
      openai: [
        { custom: { name: 'apply_patch', input: patchOf(join(world.outside, 'new.txt'), (path) => `Add File: ${path}\n+fresh\n`) } },
        { text: 'Understood.' },
      ],
    }),
    check(r, c) {
      c.that(r.file(join(r.outside, 'new.txt')) === null, 'the denied patch made its file');
      c.equal(r.permissions[0]?.permission?.action, 'edit', 'the permission action');
      c.equal(r.permissions[0]?.permission?.subject, 'new.txt', 'the permission subject');
      c.equal(claudeDecision(r), [{ behavior: 'deny', message: denied }], 'the hook replies');
      c.that(lastCodexResult(r)?.text.includes(denied), 'the model was not told of the denial');
    },
  },
  {
    name: 'codex-auto-review',
    agent: 'codex',
    drive: codexExec,
    codexConfig: ['approvals_reviewer = "auto_review"'],
    prompt: 'Make a file outside the sandbox',
    sim: ['--permission', 'allow'],
    events: ['UserPromptSubmit', 'Stop'],
    script: () => ({
      openai: [
        { call: { name: 'exec_command', arguments: { cmd: 'touch made-by-codex.txt', sandbox_permissions: 'require_escalated', justification: 'May I make a file?' } } },
        { text: 'Done.' },
      ],
    }),
    check(r, c) {
      // The reviewer decides, so the request is neither shown nor answered.
      c.equal(r.permissions.length, 0, 'permission requests sent to the stand-in');
      c.equal(r.replies.length, 0, 'hook replies printed');
    },
  },
];

// ---- running

async function runScenario(scenario) {
  const c = new Checks();
  let world;
  try {
    world = await prepare(scenario);
    const turn = await scenario.drive(world);
    // Late hooks (SessionEnd) may still be on their way when the agent's process is gone.
    await sleep(300);
    const r = collect(world, turn);
    common(r, c);
    scenario.check(r, c);
    writeFileSync(join(world.folder, 'agent.out'), `${turn.stdout}\n--- standard error\n${turn.stderr}`);
  } catch (error) {
    c.that(false, `could not run: ${error.stack ?? error}`);
  } finally {
    for (const service of world?.services ?? []) await service.stop();
  }
  return { scenario, failures: c.failures, folder: world?.folder, outside: world?.outside };
}

const chosen = options.only.length > 0 ? scenarios.filter((s) => options.only.includes(s.name)) : scenarios;
if (chosen.length === 0) {
  process.stderr.write(`run.mjs: no scenario named ${options.only.join(', ')}\n`);
  process.exit(2);
}
mkdirSync(options.work, { recursive: true });
const jobs = Math.max(1, Math.min(Number(process.env.TIRVEL_AGENTS_JOBS) || 3, chosen.length));
const queue = [...chosen];
const results = [];
await Promise.all(
  Array.from({ length: jobs }, async () => {
    while (queue.length > 0) {
      const scenario = queue.shift();
      const started = Date.now();
      const result = await runScenario(scenario);
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      results.push(result);
      if (result.failures.length === 0) {
        process.stdout.write(`PASS ${scenario.name} (${seconds} s)\n`);
      } else {
        process.stdout.write(`FAIL ${scenario.name} (${seconds} s), kept in ${result.folder}\n`);
        for (const failure of result.failures) process.stdout.write(`  ${failure}\n`);
      }
    }
  }),
);
const failed = results.filter((result) => result.failures.length > 0);
if (!options.keep) {
  for (const result of results) {
    if (result.failures.length === 0 && result.folder) rmSync(result.folder, { recursive: true, force: true });
    if (result.failures.length === 0 && result.outside?.startsWith('/var/tmp/')) {
      rmSync(dirname(result.outside), { recursive: true, force: true });
    }
  }
}
process.stdout.write(`${results.length - failed.length} passed, ${failed.length} failed\n`);
process.exit(failed.length === 0 ? 0 : 1);
