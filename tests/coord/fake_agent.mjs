#!/usr/bin/env node
// A stand-in for an agent CLI in a pane, for the end-to-end test: it
// reports its state with the status marks an agent's hook prints, keeps a
// conversation in the Claude layout under ~/.claude/projects, shows an
// input box, and answers every prompt line with "answer to: <prompt>".
// A prompt that says "needs approval" first works a while, then asks a
// numbered yes/no question and waits for the user's next line before it
// works on and answers.
// Usage: fake_agent.mjs <conversation id>

import { appendFileSync, mkdirSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

const sid = process.argv[2] ?? 'fake-conversation-0001';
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
mark('done');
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

const rl = createInterface({ input: process.stdin });
rl.on('line', (text) => {
  const prompt = text.trim();
  if (approving) {
    const waiting = approving;
    approving = null;
    mark('working');
    // The question and the echoed answer leave the screen, as an agent's
    // menu does once it is answered.
    process.stdout.write(`\x1b[4A\x1b[Japproved (${prompt}), carrying on\n`);
    setTimeout(() => answer(waiting), PHASE_MS);
    return;
  }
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
    process.stdout.write('Do you want to proceed?\n\u276f 1. Yes\n  2. No\n');
  }, PHASE_MS);
});
