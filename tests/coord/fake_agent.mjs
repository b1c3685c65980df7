#!/usr/bin/env node
// A stand-in for an agent CLI in a pane, for the end-to-end test: it
// reports its state with the status marks an agent's hook prints, keeps a
// conversation in the Claude layout under ~/.claude/projects, shows an
// input box, and answers every prompt line with "answer to: <prompt>".
// A prompt that says "needs approval" first works a while, then asks a
// numbered yes/no question and, as the real agent's menu does, takes one
// key without Enter: "1" or Enter goes on and answers, "2" or Escape
// declines. On a terminal it reads keys itself and echoes what is typed.
// With --quiet-start it reports no state until its first prompt and shows
// a spinner frame, then its idle input box, as an agent just opened does.
// Started with --resume <id>, as an agent resuming a conversation is, it
// goes on with that conversation and says so.
// Usage: fake_agent.mjs <conversation id> [--quiet-start] | fake_agent.mjs --resume <conversation id>

import { appendFileSync, mkdirSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';

const resuming = process.argv[2] === '--resume';
const sid = (resuming ? process.argv[3] : process.argv[2]) ?? 'fake-conversation-0001';
const cwd = process.cwd();
// The program finds conversations under the user's home folder of the
// password database, whatever HOME says.
const home = userInfo().homedir;
const folder = join(home, '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
mkdirSync(folder, { recursive: true });
const file = join(folder, `${sid}.jsonl`);

const osc = (text) => process.stdout.write(`\x1b]9999;${text}\x07`);
const mark = (state) => osc(`corvella;${state};${sid};${cwd}`);
const rule = '─'.repeat(40);
const inputBox = () => process.stdout.write(`${rule}\n> \n${rule}\n`);
const line = (record) => appendFileSync(file, JSON.stringify({ sessionId: sid, cwd, ...record }) + '\n');

osc('corvella-meta;7;default;claude');
process.stdout.write('fake agent ready\n');
if (resuming) process.stdout.write(`resumed ${sid}\n`);
// Quietly started, it draws one spinner frame while it starts up, as an
// agent's interface does, so the window knows an interface is drawn there.
if (process.argv.includes('--quiet-start')) process.stdout.write('\u2733 starting\n');
else mark('done');
inputBox();

const answer = (prompt) => {
  const text = `answer to: ${prompt}`;
  line({
    type: 'assistant',
    message: { role: 'assistant', content: [{ type: 'text', text }] },
  });
  process.stdout.write(`${text}\n`);
  mark('done');
  inputBox();
};

// Each phase lasts over two of the window's 1.5 s state decisions, so a
// watcher sees every one of them.
const PHASE_MS = 3500;
let approving = null;

// The menu's answer: one key, never echoed.
const choose = (key) => {
  const waiting = approving;
  approving = null;
  // The question leaves the screen, as an agent's menu does once it is answered.
  process.stdout.write('\x1b[3A\x1b[J');
  if (key === '2' || key === '\x1b') {
    process.stdout.write('declined\n');
    mark('done');
    inputBox();
    return;
  }
  mark('working');
  process.stdout.write(`approved (${key === '1' ? '1' : 'Enter'}), carrying on\n`);
  setTimeout(() => answer(waiting), PHASE_MS);
};

const onLine = (text) => {
  const prompt = text.trim();
  if (!prompt) return;
  mark('working');
  line({ type: 'user', message: { role: 'user', content: prompt } });
  process.stdout.write(`thinking about: ${prompt}\n`);
  if (!prompt.includes('needs approval')) {
    setTimeout(() => answer(prompt), 1500);
    return;
  }
  setTimeout(() => {
    approving = prompt;
    mark('waiting');
    // "needs approval: <question>" asks that question instead of the usual one.
    const asked = /needs approval: (.+)$/.exec(prompt);
    process.stdout.write(`${asked ? asked[1] : 'Do you want to proceed?'}\n\u276f 1. Yes\n  2. No\n`);
  }, PHASE_MS);
};

// Keys as they come (a terminal in raw mode), with the line editing a
// terminal would otherwise do: echo, backspace, Enter, Ctrl+C.
const tty = process.stdin.isTTY;
if (tty) process.stdin.setRawMode(true);
let typed = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  for (const ch of chunk) {
    if (approving) {
      if (ch === '1' || ch === '2' || ch === '\x1b') choose(ch);
      else if (ch === '\r' || ch === '\n') choose('\r');
      // any other key is ignored by the menu
      continue;
    }
    if (ch === '\r' || ch === '\n') {
      if (tty) process.stdout.write('\n');
      const done = typed;
      typed = '';
      onLine(done);
    } else if (ch === '\x7f' || ch === '\b') {
      if (typed) {
        typed = [...typed].slice(0, -1).join('');
        if (tty) process.stdout.write('\b \b');
      }
    } else if (ch === '\x03') {
      process.exit(130);
    } else if (ch >= ' ') {
      typed += ch;
      if (tty) process.stdout.write(ch);
    }
  }
});
process.stdin.on('end', () => process.exit(0));
