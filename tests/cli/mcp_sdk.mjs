// `corvella mcp` as an MCP client sees it: the official SDK's Client over
// its stdio transport, spawning the built tool, against a stand-in for the
// desktop program's agent socket that serves `assist` and checks the chat
// id and token. Then raw lines for what the SDK never sends.
// Usage: node mcp_sdk.mjs <corvella tool> <web folder>

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { isDeepStrictEqual } from 'node:util';

const [tool, webDir] = process.argv.slice(2);
if (!tool || !webDir) {
  console.error('usage: node mcp_sdk.mjs <corvella tool> <web folder>');
  process.exit(2);
}
const require = createRequire(resolve(webDir, 'package.json'));
const { Client } = require('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = require('@modelcontextprotocol/sdk/client/stdio.js');

const CHAT = 'chat-1';
const TOKEN = 'tok-1';
const TOOLS = [
  {
    name: 'echo',
    description: 'says it back',
    inputSchema: { type: 'object', properties: { text: { type: 'string' } } },
  },
  {
    name: 'slow',
    description: 'answers when released',
    inputSchema: { type: 'object', properties: {} },
  },
];
const PATIENCE = 60_000;

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};
const eq = (got, want, what) =>
  assert(isDeepStrictEqual(got, want), `${what}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);

async function waitFor(pred, what) {
  const end = Date.now() + PATIENCE;
  while (Date.now() < end) {
    if (pred()) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  throw new Error(`gave up waiting for ${what}`);
}

/** The stand-in: one JSON line in, one out, per connection. */
function standIn(path) {
  const seen = [];
  const held = [];
  const server = createServer((sock) => {
    let buf = '';
    sock.on('data', (d) => {
      buf += d.toString('utf8');
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      const req = JSON.parse(buf.slice(0, nl));
      seen.push(req);
      const answer = (reply) => sock.end(JSON.stringify(reply) + '\n');
      if (req.op !== 'assist' || req.chat !== CHAT || req.token !== TOKEN)
        return answer({
          ok: false,
          error: 'not an assistant chat of this app',
        });
      if (req.from !== undefined || req.budget !== undefined)
        return answer({ ok: false, error: 'from or budget sent' });
      if (req.list === true) return answer({ ok: true, tools: TOOLS });
      if (req.tool === 'echo') return answer({ ok: true, text: `echo: ${req.args.text}` });
      if (req.tool === 'slow') return held.push(() => answer({ ok: true, text: 'slow done' }));
      return answer({ ok: false, error: `no tool called '${req.tool}'` });
    });
  });
  return new Promise((res) => server.listen(path, () => res({ server, seen, held })));
}

function env(extra) {
  return {
    PATH: process.env.PATH,
    HOME: process.env.HOME ?? '/nonexistent',
    ...extra,
  };
}

async function connect(socket, token = TOKEN) {
  const transport = new StdioClientTransport({
    command: tool,
    args: ['mcp'],
    env: env({
      CORVELLA_SOCKET: socket,
      CORVELLA_ASSIST_CHAT: CHAT,
      CORVELLA_ASSIST_TOKEN: token,
    }),
    stderr: 'pipe',
  });
  const client = new Client({ name: 'test', version: '1.0.0' });
  await client.connect(transport);
  return client;
}

/** The tool run by hand: lines in, lines out. */
function raw(socket, envExtra = {}) {
  const child = spawn(tool, ['mcp'], {
    env: env({
      CORVELLA_SOCKET: socket,
      CORVELLA_ASSIST_CHAT: CHAT,
      CORVELLA_ASSIST_TOKEN: TOKEN,
      ...envExtra,
    }),
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const lines = [];
  let stderr = '';
  createInterface({ input: child.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((res) => child.on('exit', (code) => res(code)));
  return {
    send: (obj) => child.stdin.write((typeof obj === 'string' ? obj : JSON.stringify(obj)) + '\n'),
    end: () => child.stdin.end(),
    lines,
    stderr: () => stderr,
    exited,
  };
}

const tests = [];
const test = (name, fn) => tests.push({ name, fn });

const box = mkdtempSync(join(tmpdir(), 'corvella-mcp-'));
const socket = join(box, 'agent.sock');
const stand = await standIn(socket);

test('connects with its name, version and instructions', async () => {
  const client = await connect(socket);
  eq(client.getServerVersion(), { name: 'corvella', version: '0.1.0' }, 'server info');
  eq(client.getInstructions(), 'Tools that operate the Corvella app the person is using.', 'instructions');
  eq(client.getServerCapabilities(), { tools: { listChanged: false } }, 'capabilities');
  await client.close();
});

test('lists and calls the desktop program’s tools', async () => {
  const client = await connect(socket);
  eq(
    (await client.listTools()).tools.map((t) => t.name),
    ['echo', 'slow'],
    'tools',
  );
  eq(
    await client.callTool({ name: 'echo', arguments: { text: 'hi' } }),
    { content: [{ type: 'text', text: 'echo: hi' }], isError: false },
    'echo',
  );
  eq(
    await client.callTool({ name: 'nope', arguments: {} }),
    {
      content: [{ type: 'text', text: "no tool called 'nope'" }],
      isError: true,
    },
    'unknown tool',
  );
  await client.close();
});

test('answers a ping while a call waits', async () => {
  const client = await connect(socket);
  let done = false;
  const slow = client.callTool({ name: 'slow', arguments: {} }).then((r) => ((done = true), r));
  await waitFor(() => stand.held.length === 1, 'the slow call to arrive');
  eq(await client.ping(), {}, 'ping');
  assert(!done, 'the slow call ended before it was released');
  stand.held.shift()();
  eq((await slow).content[0].text, 'slow done', 'slow answer');
  await client.close();
});

test('a refused token and a missing program are -32603 with their texts', async () => {
  const refused = await connect(socket, 'wrong');
  const err = await refused.listTools().then(
    () => null,
    (e) => e,
  );
  assert(
    err && err.code === -32603 && err.message.includes('not an assistant chat of this app'),
    `refusal: ${err}`,
  );
  await refused.close();
  const gone = await connect(join(box, 'nobody.sock'));
  const err2 = await gone.listTools().then(
    () => null,
    (e) => e,
  );
  assert(
    err2 && err2.code === -32603 && err2.message.includes('cannot reach Corvella ('),
    `no program: ${err2}`,
  );
  await gone.close();
});

test('closing its input mid-call still answers the call, then exits 0', async () => {
  const r = raw(socket);
  r.send({
    jsonrpc: '2.0',
    id: 5,
    method: 'tools/call',
    params: { name: 'slow' },
  });
  await waitFor(() => stand.held.length === 1, 'the slow call to arrive');
  r.end();
  stand.held.shift()();
  eq(await r.exited, 0, 'exit code');
  eq(
    r.lines,
    [
      {
        id: 5,
        jsonrpc: '2.0',
        result: {
          content: [{ text: 'slow done', type: 'text' }],
          isError: false,
        },
      },
    ],
    'answer',
  );
});

test('raw lines: parse errors, notifications, unknown methods', async () => {
  const r = raw(socket);
  r.send('{');
  r.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  r.send({ jsonrpc: '2.0', id: 9 });
  r.send('   ');
  r.send({ jsonrpc: '2.0', id: 'x', method: 'resources/list' });
  r.send({ jsonrpc: '2.0', id: null, method: 'nope/nope' });
  r.send({ jsonrpc: '2.0', id: 3, method: 'ping' });
  await waitFor(() => r.lines.length === 4, 'four answers');
  r.end();
  eq(await r.exited, 0, 'exit code');
  const parse = r.lines.find((l) => l.error && l.error.code === -32700);
  assert(
    parse && parse.id === null && parse.error.message.length > 0,
    `parse error: ${JSON.stringify(r.lines)}`,
  );
  const byId = (id) => r.lines.find((l) => l.id === id && !(l.error && l.error.code === -32700));
  eq(byId('x'), { id: 'x', jsonrpc: '2.0', result: { resources: [] } }, 'resources');
  eq(
    byId(null),
    {
      error: { code: -32601, message: 'method not found: nope/nope' },
      id: null,
      jsonrpc: '2.0',
    },
    'unknown',
  );
  eq(byId(3), { id: 3, jsonrpc: '2.0', result: {} }, 'ping');
  eq(r.lines.length, 4, 'nothing for the notification or the request without a method');
});

test('protocol versions: the four it speaks are echoed, anything else gets the newest', async () => {
  const cases = [
    ['2024-11-05', '2024-11-05'],
    ['2025-03-26', '2025-03-26'],
    ['2025-06-18', '2025-06-18'],
    ['2025-11-25', '2025-11-25'],
    ['2024-10-07', '2025-11-25'],
    ['2025-01-01', '2025-11-25'],
    ['', '2025-11-25'],
    ['9999-99-99', '2025-11-25'],
    [7, '2025-11-25'],
    [undefined, '2025-11-25'],
  ];
  const r = raw(socket);
  cases.forEach(([asked], i) =>
    r.send({
      jsonrpc: '2.0',
      id: i,
      method: 'initialize',
      params: asked === undefined ? {} : { protocolVersion: asked },
    }),
  );
  await waitFor(() => r.lines.length === cases.length, 'every answer');
  r.end();
  await r.exited;
  cases.forEach(([asked, want], i) =>
    eq(r.lines.find((l) => l.id === i).result.protocolVersion, want, `version for ${JSON.stringify(asked)}`),
  );
});

test('started outside the assistant it warns once and still serves', async () => {
  const r = raw(socket, {
    CORVELLA_ASSIST_CHAT: '',
    CORVELLA_ASSIST_TOKEN: '',
  });
  r.send({ jsonrpc: '2.0', id: 1, method: 'ping' });
  await waitFor(() => r.lines.length === 1, 'the ping answer');
  r.end();
  await r.exited;
  eq(r.stderr(), 'corvella mcp: started outside the Corvella assistant (no chat id / token)\n', 'warning');
});

let failed = 0;
for (const t of tests) {
  try {
    await t.fn();
    console.log(`ok - ${t.name}`);
  } catch (e) {
    failed += 1;
    console.log(`not ok - ${t.name}\n  ${e.stack ?? e}`);
  }
}
stand.server.close();
rmSync(box, { recursive: true, force: true });
console.log(`${tests.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
