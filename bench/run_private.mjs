#!/usr/bin/env node
// Runs one benchmark program with a home of its own, as the end-to-end
// suites run the program: in a private mount namespace whose password
// database names a fresh folder as this user's home, with HOME and the XDG
// folders inside it. The programs under test take their home from the
// password database, so a temporary HOME alone would leave a benchmark
// writing into the real ~/.config and ~/.ssh.
//
//   node bench/run_private.mjs <program> [args...]
//
// The program's output is this script's; its exit code is this script's.

import { spawn } from 'node:child_process';
import { basename } from 'node:path';
import { Sandbox } from '../tests/e2e/webdriver.mjs';

const [program, ...args] = process.argv.slice(2);
if (!program) {
  console.error('usage: node bench/run_private.mjs <program> [args...]');
  process.exit(2);
}
const box = new Sandbox(`bench-${basename(program)}`);
box.usePrivateHome();
const child = spawn(program, args, { env: box.env, stdio: 'inherit' });
const { code, signal } = await new Promise((resolve) =>
  child.on('exit', (c, s) => resolve({ code: c, signal: s })),
);
await box.dispose();
process.exit(code ?? (signal ? 128 : 1));
