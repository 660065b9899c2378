// A scripted model on 127.0.0.1 for the real-agent tests. It answers Anthropic's Messages API
// (POST /v1/messages) and OpenAI's Responses API (POST /v1/responses, /responses), both streamed as
// server-sent events, and follows a script: step N is the reply to a conversation that already holds
// N tool results, so a tool call comes first and the final answer after its result.
//
//   node model-server.mjs <script.json> <request-log.jsonl>
//
// The script is {"anthropic": [step...], "openai": [step...]}. An Anthropic step is
// {"tool": {"name", "input"}} or {"text"}; an OpenAI step is {"call": {"name", "arguments"}} (a
// function call; arguments an object), {"custom": {"name", "input"}} (a free-form tool call) or
// {"text"}. A conversation past the script's end gets its last step again if that is text, else
// "Done.". Requests that carry no tools (titles, summaries and the like) are answered with a short
// text and do not advance anything.
//
// Every request is appended to the log as one JSON line {"path", "body"}. The port is printed on
// standard output as "port N" once the server listens.
import { appendFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';

const [scriptPath, logPath] = process.argv.slice(2);
if (!scriptPath || !logPath) {
  process.stderr.write('usage: model-server.mjs <script.json> <request-log.jsonl>\n');
  process.exit(2);
}
// Read at every request, so that a driver may change the script between turns.
const loadScript = () => JSON.parse(readFileSync(scriptPath, 'utf8'));

let serial = 0;
const nextId = (prefix) => `${prefix}_${String(++serial).padStart(6, '0')}`;

function send(response, events) {
  response.writeHead(200, {
    'content-type': 'text/event-stream',
    'cache-control': 'no-cache',
    connection: 'close',
  });
  for (const [name, data] of events) {
    response.write(`event: ${name}\ndata: ${JSON.stringify(data)}\n\n`);
  }
  response.end();
}

// Claude Code shows a plan from the file it names in plan mode, and that name is made up per session,
// so a step may say {{plan_file}} for the first such path in the request.
const planFilePattern = /[^\s"'`()\\]*\/\.claude\/plans\/[^\s"'`()\\]+\.md/;

function stepFor(steps, results, requestText) {
  if (!Array.isArray(steps) || steps.length === 0) {
    return { text: 'Done.' };
  }
  let step = results < steps.length ? steps[results] : steps[steps.length - 1];
  if (results >= steps.length && step.text === undefined) {
    return { text: 'Done.' };
  }
  const text = JSON.stringify(step);
  if (text.includes('{{plan_file}}')) {
    const found = requestText.match(planFilePattern);
    step = JSON.parse(text.replaceAll('{{plan_file}}', found ? found[0] : 'no-plan-file-named.md'));
  }
  return step;
}

// ---- Anthropic Messages

function anthropicResults(body) {
  let count = 0;
  for (const message of body.messages ?? []) {
    if (Array.isArray(message.content)) {
      count += message.content.filter((block) => block?.type === 'tool_result').length;
    }
  }
  return count;
}

function anthropicEvents(body, step) {
  const model = body.model ?? 'scripted';
  const usage = { input_tokens: 10, output_tokens: 1, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 };
  const events = [
    [
      'message_start',
      {
        type: 'message_start',
        message: {
          id: nextId('msg'),
          type: 'message',
          role: 'assistant',
          model,
          content: [],
          stop_reason: null,
          stop_sequence: null,
          usage,
        },
      },
    ],
  ];
  let stop = 'end_turn';
  if (step.tool) {
    stop = 'tool_use';
    events.push(
      [
        'content_block_start',
        {
          type: 'content_block_start',
          index: 0,
          content_block: { type: 'tool_use', id: nextId('toolu'), name: step.tool.name, input: {} },
        },
      ],
      [
        'content_block_delta',
        {
          type: 'content_block_delta',
          index: 0,
          delta: { type: 'input_json_delta', partial_json: JSON.stringify(step.tool.input ?? {}) },
        },
      ],
    );
  } else {
    events.push(
      ['content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } }],
      [
        'content_block_delta',
        { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: step.text ?? 'Done.' } },
      ],
    );
  }
  events.push(
    ['content_block_stop', { type: 'content_block_stop', index: 0 }],
    [
      'message_delta',
      { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: 5 } },
    ],
    ['message_stop', { type: 'message_stop' }],
  );
  return events;
}

function anthropic(body, text, response) {
  const scripted = Array.isArray(body.tools) && body.tools.length > 0;
  const step = scripted ? stepFor(loadScript().anthropic, anthropicResults(body), text) : { text: 'Scripted reply.' };
  if (body.stream === false) {
    response.writeHead(200, { 'content-type': 'application/json' });
    const content = step.tool
      ? [{ type: 'tool_use', id: nextId('toolu'), name: step.tool.name, input: step.tool.input ?? {} }]
      : [{ type: 'text', text: step.text ?? 'Done.' }];
    response.end(
      JSON.stringify({
        id: nextId('msg'),
        type: 'message',
        role: 'assistant',
        model: body.model ?? 'scripted',
        content,
        stop_reason: step.tool ? 'tool_use' : 'end_turn',
        stop_sequence: null,
        usage: { input_tokens: 10, output_tokens: 5 },
      }),
    );
    return;
  }
  send(response, anthropicEvents(body, step));
}

// ---- OpenAI Responses

function openaiResults(body) {
  const items = Array.isArray(body.input) ? body.input : [];
  return items.filter((item) => item?.type === 'function_call_output' || item?.type === 'custom_tool_call_output')
    .length;
}

function openai(body, text, response) {
  const scripted = Array.isArray(body.tools) && body.tools.length > 0;
  const step = scripted ? stepFor(loadScript().openai, openaiResults(body), text) : { text: 'Scripted reply.' };
  const id = nextId('resp');
  let item;
  if (step.call) {
    item = {
      type: 'function_call',
      id: nextId('fc'),
      call_id: nextId('call'),
      name: step.call.name,
      arguments: JSON.stringify(step.call.arguments ?? {}),
      status: 'completed',
    };
  } else if (step.custom) {
    item = {
      type: 'custom_tool_call',
      id: nextId('ctc'),
      call_id: nextId('call'),
      name: step.custom.name,
      input: step.custom.input ?? '',
      status: 'completed',
    };
  } else {
    item = {
      type: 'message',
      id: nextId('msg'),
      role: 'assistant',
      status: 'completed',
      content: [{ type: 'output_text', text: step.text ?? 'Done.', annotations: [] }],
    };
  }
  const created = { id, object: 'response', created_at: Math.floor(Date.now() / 1000), status: 'in_progress', output: [] };
  const usage = {
    input_tokens: 10,
    input_tokens_details: { cached_tokens: 0 },
    output_tokens: 5,
    output_tokens_details: { reasoning_tokens: 0 },
    total_tokens: 15,
  };
  send(response, [
    ['response.created', { type: 'response.created', response: created }],
    ['response.output_item.added', { type: 'response.output_item.added', output_index: 0, item }],
    ['response.output_item.done', { type: 'response.output_item.done', output_index: 0, item }],
    [
      'response.completed',
      { type: 'response.completed', response: { ...created, status: 'completed', output: [item], usage } },
    ],
  ]);
}

const server = createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const path = (request.url ?? '').split('?')[0];
    const text = Buffer.concat(chunks).toString('utf8');
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {
      body = null;
    }
    appendFileSync(logPath, JSON.stringify({ method: request.method, path, body }) + '\n');
    if (request.method === 'POST' && path.endsWith('/messages/count_tokens')) {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ input_tokens: 10 }));
    } else if (request.method === 'POST' && path.endsWith('/messages') && body) {
      anthropic(body, text, response);
    } else if (request.method === 'POST' && path.endsWith('/responses') && body) {
      openai(body, text, response);
    } else if (request.method === 'GET' && path.endsWith('/models')) {
      response.writeHead(200, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ object: 'list', data: [], models: [] }));
    } else {
      response.writeHead(404, { 'content-type': 'application/json' });
      response.end(JSON.stringify({ error: { type: 'not_found', message: `no ${request.method} ${path} here` } }));
    }
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`port ${server.address().port}\n`);
});
for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  process.on(signal, () => process.exit(0));
}
