#!/usr/bin/env node
// A stand-in for the agent program, started by the assistant as `claude`.
// FAKE_CLAUDE_SCENARIO names a JSON file: {version, versionErr, versionCode,
// versionHang, auth, authCode, steps: [...]}. FAKE_CLAUDE_LOG names a file
// that gets one JSON line per run (argv, cwd, environment keys, file
// modes) and one line per input line read ({input: base64 of its bytes}),
// and the pids of what it started ({grandchild}, {mcpServer}). A step
// {mcpCalls: [{tool, args}]} starts the tool server of the configuration
// with the official MCP client and calls the tools one after another,
// logging each answer ({mcpResult: {tool, isError, text, ms}}, ms the
// call's round trip as the client saw it). An entry {together: [calls]}
// sends those calls at once, as an agent's parallel tool calls come, and
// logs each answer as it arrives; inside it a list of calls goes one after
// another, and {waitFile: path} waits until that file exists, so that a
// test can let a call go at a moment of its choosing.
import fs from 'node:fs';
import { spawn } from 'node:child_process';

const scenario = JSON.parse(fs.readFileSync(process.env.FAKE_CLAUDE_SCENARIO, 'utf8'));
const logPath = process.env.FAKE_CLAUDE_LOG;
const log = (entry) => {
  if (logPath) fs.appendFileSync(logPath, JSON.stringify(entry) + '\n');
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const args = process.argv.slice(2);
// Plain blocking writes: a stream would still hold data when the scenario
// exits, and a step boundary must be a real write boundary.
const writeAll = (fd, data) => {
  const buf = Buffer.isBuffer(data) ? data : Buffer.from(data);
  for (let off = 0; off < buf.length; ) off += fs.writeSync(fd, buf, off);
};
const stdout = (d) => writeAll(1, d);
const stderr = (d) => writeAll(2, d);

function mode(path) {
  try {
    return (fs.statSync(path).mode & 0o777).toString(8);
  } catch {
    return null;
  }
}

function valueAfter(flag) {
  const i = args.indexOf(flag);
  return i >= 0 ? args[i + 1] : null;
}

if (args[0] === '--version') {
  if (scenario.versionHang) {
    // A grandchild in our group keeps the pipes open as well.
    spawn('sleep', ['1000'], { stdio: 'inherit' });
    setInterval(() => {}, 1000);
  } else {
    if (scenario.version !== undefined) stdout(scenario.version);
    if (scenario.versionErr !== undefined) stderr(scenario.versionErr);
    process.exitCode = scenario.versionCode ?? 0;
  }
} else if (args[0] === 'auth') {
  if (scenario.auth !== undefined) stdout(scenario.auth);
  process.exitCode = scenario.authCode ?? 0;
} else {
  await chat();
}

async function chat() {
  const mcp = valueAfter('--mcp-config');
  const prompt = valueAfter('--append-system-prompt-file');
  const settings = valueAfter('--settings');
  const read = (p) => (p && fs.existsSync(p) ? fs.readFileSync(p, 'utf8') : null);
  log({
    argv: args,
    cwd: process.cwd(),
    envKeys: Object.keys(process.env).sort(),
    mcpToolTimeout: process.env.MCP_TOOL_TIMEOUT ?? null,
    modes: { folder: mode(process.cwd()), mcp: mode(mcp), prompt: mode(prompt), settings: mode(settings) },
    mcp: read(mcp),
    prompt: read(prompt),
    settings: read(settings),
    pid: process.pid,
  });

  const mcpServers = [];
  let pending = Buffer.alloc(0);
  const waiters = [];
  let reading = false;
  const startReading = () => {
    if (reading) return;
    reading = true;
    process.stdin.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (;;) {
        const lf = pending.indexOf(10);
        if (lf < 0) break;
        const line = pending.subarray(0, lf + 1);
        pending = pending.subarray(lf + 1);
        log({ input: line.toString('base64') });
        const w = waiters.shift();
        if (w) w();
      }
    });
  };

  for (const step of scenario.steps ?? []) {
    if (step.out !== undefined) stdout(step.out);
    if (step.outB64 !== undefined) stdout(Buffer.from(step.outB64, 'base64'));
    if (step.outLine !== undefined) stdout(JSON.stringify(step.outLine) + '\n');
    if (step.err !== undefined) stderr(step.err);
    if (step.errB64 !== undefined) stderr(Buffer.from(step.errB64, 'base64'));
    if (step.errBytes !== undefined) stderr(Buffer.alloc(step.errBytes, 'e'));
    if (step.delta !== undefined) {
      // One text delta of `delta` bytes of "x", then optionally a tail line.
      const text = 'x'.repeat(step.delta);
      stdout(
        JSON.stringify({ type: 'stream_event', event: { type: 'content_block_delta', delta: { type: 'text_delta', text } } }) + '\n',
      );
    }
    if (step.junkLine !== undefined) stdout('y'.repeat(step.junkLine) + '\n');
    if (step.sleep !== undefined) await sleep(step.sleep);
    if (step.read) {
      startReading();
      await new Promise((r) => waiters.push(r));
    }
    if (step.readForever) startReading();
    if (step.grandchild) {
      const child = spawn('sleep', ['1000'], { stdio: 'ignore' });
      log({ grandchild: child.pid });
    }
    if (step.startMcp) {
      // The one tool server of the configuration file, as the real program starts it.
      const server = JSON.parse(read(mcp)).mcpServers.corvella;
      const child = spawn(server.command, server.args, { env: { ...process.env, ...server.env }, stdio: 'pipe' });
      mcpServers.push(child);
      log({ mcpServer: child.pid });
    }
    if (step.mcpCalls)
      await callTools(JSON.parse(read(mcp)).mcpServers.corvella, step.mcpCalls).catch((err) =>
        log({ mcpError: String(err?.stack ?? err) }),
      );
    if (step.closeStdout) fs.closeSync(1);
    if (step.kill) process.kill(process.pid, step.kill);
    if (step.exit !== undefined) process.exit(step.exit);
  }
  // Without an exit step the fake lives until it is ended.
  setInterval(() => {}, 1000);
}

// The client of the web folder's packages, found beside this file's real
// path. A declaration: the chat runs before the module's later lines.
function sdk(file) {
  return import(new URL(`../../web/node_modules/@modelcontextprotocol/sdk/dist/esm/client/${file}`, import.meta.url));
}

async function callTools(server, calls) {
  const { Client } = await sdk('index.js');
  const { StdioClientTransport } = await sdk('stdio.js');
  const transport = new StdioClientTransport({
    command: server.command,
    args: server.args,
    env: { ...process.env, ...server.env },
    stderr: 'inherit',
  });
  const client = new Client({ name: 'fake-claude', version: '1.0.0' });
  await client.connect(transport);
  log({ mcpServer: transport.pid });
  const one = async (call) => {
    // A card waits for the person: far longer than the client's own minute.
    const t0 = process.hrtime.bigint();
    const r = await client.callTool({ name: call.tool, arguments: call.args ?? {} }, undefined, {
      timeout: 30 * 60_000,
    });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    const text = (r.content ?? []).map((c) => c.text ?? '').join('');
    log({ mcpResult: { tool: call.tool, isError: r.isError === true, text, ms } });
  };
  const run = async (entry) => {
    if (Array.isArray(entry)) for (const e of entry) await run(e);
    else if (entry.together) await Promise.all(entry.together.map(run));
    else if (entry.waitFile) while (!fs.existsSync(entry.waitFile)) await sleep(50);
    else await one(entry);
  };
  await run(calls);
}
