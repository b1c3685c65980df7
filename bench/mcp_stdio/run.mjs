// How fast `corvella mcp` serves an MCP client (run by hand):
//   node bench/mcp_stdio/run.mjs <corvella tool> <web folder> [runs]
// Two figures per server, p50 and p99 over the runs: from spawning the
// server to the answer of its `initialize`, and one `tools/call` after
// that. The peer, measured in the same run and by the same raw client, is
// a minimal server built on the official SDK's McpServer, with one tool
// that answers at once; ours passes its call on to a stand-in for the
// desktop program's agent socket, as it does in use. Every answer is
// checked, so a fast wrong answer never counts.
// The aim: at most 0.5× the peer's start and at most 1× its call.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

const [tool, webDir, runsArg] = process.argv.slice(2);
if (!tool || !webDir) {
  console.error('usage: node bench/mcp_stdio/run.mjs <corvella tool> <web folder> [runs]');
  process.exit(2);
}
const RUNS = Number(runsArg ?? 200);
const TEXT = 'echo: hi';
const box = mkdtempSync(join(tmpdir(), 'corvella-mcp-bench-'));
const socket = join(box, 'agent.sock');

// The stand-in answers `assist` calls the way the desktop program would.
const standIn = createServer((sock) => {
  let buf = '';
  sock.on('data', (d) => {
    buf += d;
    if (!buf.includes('\n')) return;
    const req = JSON.parse(buf.slice(0, buf.indexOf('\n')));
    sock.end(
      JSON.stringify(req.tool === 'echo' ? { ok: true, text: `echo: ${req.args.text}` } : { ok: false }) +
        '\n',
    );
  });
});
await new Promise((r) => standIn.listen(socket, r));

const peerScript = join(box, 'peer.cjs');
writeFileSync(
  peerScript,
  `const { createRequire } = require('node:module');
const req = createRequire(${JSON.stringify(resolve(webDir, 'package.json'))});
const { McpServer } = req('@modelcontextprotocol/sdk/server/mcp.js');
const { StdioServerTransport } = req('@modelcontextprotocol/sdk/server/stdio.js');
const { z } = req('zod');
const server = new McpServer({ name: 'peer', version: '0.1.0' });
server.registerTool('echo', { description: 'says it back', inputSchema: { text: z.string() } },
  async ({ text }) => ({ content: [{ type: 'text', text: 'echo: ' + text }] }));
server.connect(new StdioServerTransport());
`,
);

const servers = {
  corvella: () =>
    spawn(tool, ['mcp'], {
      env: {
        PATH: process.env.PATH,
        CORVELLA_SOCKET: socket,
        CORVELLA_ASSIST_CHAT: 'c',
        CORVELLA_ASSIST_TOKEN: 't',
      },
      stdio: ['pipe', 'pipe', 'ignore'],
    }),
  'sdk McpServer': () =>
    spawn(process.execPath, [peerScript], {
      stdio: ['pipe', 'pipe', 'ignore'],
    }),
};

/** One run: spawn, initialize, one call; both times in milliseconds. */
async function once(start) {
  const t0 = process.hrtime.bigint();
  const child = start();
  const answers = new Map();
  const waiting = new Map();
  createInterface({ input: child.stdout }).on('line', (line) => {
    const msg = JSON.parse(line);
    const w = waiting.get(msg.id);
    if (w) w(msg);
    else answers.set(msg.id, msg);
  });
  const ask = (id, method, params) =>
    new Promise((res) => {
      waiting.set(id, res);
      child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id, method, params }) + '\n');
    });
  const init = await ask(1, 'initialize', {
    protocolVersion: '2025-06-18',
    capabilities: {},
    clientInfo: { name: 'bench', version: '1' },
  });
  const t1 = process.hrtime.bigint();
  if (!init.result?.serverInfo) throw new Error(`bad initialize answer: ${JSON.stringify(init)}`);
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) + '\n');
  const t2 = process.hrtime.bigint();
  const call = await ask(2, 'tools/call', {
    name: 'echo',
    arguments: { text: 'hi' },
  });
  const t3 = process.hrtime.bigint();
  if (call.result?.content?.[0]?.text !== TEXT || call.result.isError === true)
    throw new Error(`bad tools/call answer: ${JSON.stringify(call)}`);
  const exited = new Promise((r) => child.on('exit', r));
  child.stdin.end();
  await exited;
  return { start: Number(t1 - t0) / 1e6, call: Number(t3 - t2) / 1e6 };
}

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const results = Object.fromEntries(Object.keys(servers).map((k) => [k, { start: [], call: [] }]));
for (let i = 0; i < RUNS; i += 1) {
  // Interleaved, so a slow spell of the machine hurts both alike.
  for (const [name, start] of Object.entries(servers)) {
    const r = await once(start);
    results[name].start.push(r.start);
    results[name].call.push(r.call);
  }
}
standIn.close();
rmSync(box, { recursive: true, force: true });

const fmt = (ms) => `${ms.toFixed(2)} ms`;
console.log(`${RUNS} runs each`);
for (const [name, r] of Object.entries(results))
  console.log(
    `${name.padEnd(14)} start p50 ${fmt(pct(r.start, 50))}  p99 ${fmt(pct(r.start, 99))}   call p50 ${fmt(pct(r.call, 50))}  p99 ${fmt(pct(r.call, 99))}`,
  );
const ours = results.corvella;
const peer = results['sdk McpServer'];
const ratio = (a, b) => (a / b).toFixed(2);
console.log(
  `ratio corvella / peer: start p50 ${ratio(pct(ours.start, 50), pct(peer.start, 50))}× (aim ≤ 0.5×), ` +
    `call p50 ${ratio(pct(ours.call, 50), pct(peer.call, 50))}× (aim ≤ 1×)`,
);
