#!/usr/bin/env node
// A stand-in for the chief's agent CLI, started by the window as `claude`:
// it notes how it was started (arguments, folder, whether CLAUDE.md was
// there) in ~/chief-start.json, reports its state with the status marks an
// agent's hook prints, shows an input box and keeps every prompt it gets in
// ~/chief-prompts.jsonl. A prompt "run: <command>" runs the command in a
// shell, as the real chief runs the corvella tool, and shows its output;
// any other prompt is answered "chief heard: <prompt>".

import { exec } from 'node:child_process';
import { appendFileSync, existsSync, writeFileSync } from 'node:fs';
import { userInfo } from 'node:os';
import { join } from 'node:path';

// The window asks the agent's version on its own; only a start on a
// terminal is the chief's.
if (process.argv.includes('--version')) {
  process.stdout.write('1.0.0 (Claude Code)\n');
  process.exit(0);
}
if (!process.stdin.isTTY) process.exit(2);

const home = userInfo().homedir;
const cwd = process.cwd();
const sid = `fake-chief-${process.pid}`;
writeFileSync(
  join(home, 'chief-start.json'),
  JSON.stringify({ argv: process.argv.slice(2), cwd, guide: existsSync(join(cwd, 'CLAUDE.md')) }),
);

const osc = (text) => process.stdout.write(`\x1b]9999;${text}\x07`);
const mark = (state) => osc(`corvella;${state};${sid};${cwd}`);
const rule = '─'.repeat(40);
const inputBox = () => process.stdout.write(`${rule}\n> \n${rule}\n`);

osc('corvella-meta;7;default;claude');
process.stdout.write('fake chief ready\n');
mark('done');
inputBox();

const finish = (text) => {
  process.stdout.write(`${text}\n`);
  mark('done');
  inputBox();
};

const onLine = (text) => {
  const prompt = text.trim();
  if (!prompt) return;
  appendFileSync(join(home, 'chief-prompts.jsonl'), JSON.stringify(prompt) + '\n');
  mark('working');
  if (!prompt.startsWith('run: ')) {
    setTimeout(() => finish(`chief heard: ${prompt}`), 500);
    return;
  }
  exec(prompt.slice(5), { cwd, timeout: 300_000 }, (err, stdout, stderr) => {
    const code = err ? (err.code ?? 'error') : 0;
    finish(`${stdout}${stderr}chief ran: exit ${code}`);
  });
};

// Keys as a terminal in raw mode gives them: echo, backspace, Enter, Ctrl+C;
// Esc, as the real agent takes it, stops nothing here but is noted.
const tty = process.stdin.isTTY;
if (tty) process.stdin.setRawMode(true);
let typed = '';
process.stdin.setEncoding('utf8');
process.stdin.on('data', (chunk) => {
  for (const ch of chunk) {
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
    } else if (ch === '\x1b') {
      appendFileSync(join(home, 'chief-prompts.jsonl'), JSON.stringify('<Esc>') + '\n');
    } else if (ch >= ' ') {
      typed += ch;
      if (tty) process.stdout.write(ch);
    }
  }
});
process.stdin.on('end', () => process.exit(0));
