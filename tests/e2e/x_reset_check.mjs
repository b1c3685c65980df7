// The X server the tests start serves a client that connects the moment
// the display's last client leaves, as a scenario's next program does when
// the one before has just quit. Each try connects a client, waits until
// the server has answered its opening, then closes it and connects the
// next at once: that client must be answered too.
//
//   node x_reset_check.mjs [tries]            the tests' server: every client served, or exit 1
//   node x_reset_check.mjs [tries] --reset    a server left to reset itself: counts the clients
//                                             dropped or not served within 10 s (exits 0)
//
// Exits 77 without Xvfb.

import { spawnSync } from 'node:child_process';
import { connect } from 'node:net';
import { startXServer } from './webdriver.mjs';

const args = process.argv.slice(2);
const reset = args.includes('--reset');
const tries = Number(args.find((a) => /^\d+$/.test(a)) ?? 300);
if (spawnSync('sh', ['-c', 'command -v Xvfb'], { stdio: 'ignore' }).status !== 0) {
  console.log('x_reset_check: Xvfb missing; skipped');
  process.exit(77);
}

// The client's half of the connection setup, little-endian, protocol 11.0,
// no authorisation: 12 bytes, all an X server reads before it answers.
const OPENING = Buffer.from([0x6c, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0]);

/**
 * Connects to the display and resolves with the client once the server's
 * answer to its opening has begun, or with why not: 'dropped' when the
 * server closed the connection unanswered, 'not served' when nothing came
 * within `limitMs`.
 */
function open(number, limitMs) {
  return new Promise((resolve) => {
    const client = connect(`/tmp/.X11-unix/X${number}`);
    const done = (result) => {
      clearTimeout(timer);
      client.removeAllListeners();
      client.on('error', () => {});
      if (typeof result === 'string') client.destroy();
      resolve(result);
    };
    const timer = setTimeout(() => done('not served'), limitMs);
    client.on('connect', () => client.write(OPENING));
    // Any answer will do (1: accepted, 0: refused, 2: asks for more): the
    // server read the opening and served the client.
    client.once('data', () => done(client));
    client.on('error', () => done('dropped'));
    client.on('close', () => done('dropped'));
  });
}

const { number, server } = startXServer({ reset });
// The tests' deadline for a condition a loaded two-core machine meets; the
// demonstration only needs to tell a stuck client from a slow one.
const limitMs = reset ? 10000 : 60000;
const lost = { dropped: 0, 'not served': 0 };
try {
  let last = await open(number, limitMs);
  if (typeof last === 'string') throw new Error(`the first client was ${last}`);
  for (let i = 0; i < tries; i++) {
    // The only client leaves, and the next is on its way in the same turn.
    last.destroy();
    const next = await open(number, limitMs);
    if (typeof next === 'string') {
      lost[next]++;
      // The server may still be resetting: wait until it serves again.
      do last = await open(number, limitMs);
      while (typeof last === 'string');
    } else {
      last = next;
    }
  }
  last.destroy();
} finally {
  server.kill('SIGTERM');
}
const failed = lost.dropped + lost['not served'];
console.log(
  `x_reset_check: ${reset ? 'without' : 'with'} -noreset, ${tries} clients that connected as the last one left: ` +
    `${tries - failed} served, ${lost.dropped} dropped, ${lost['not served']} not served within ${limitMs / 1000} s`,
);
if (!reset && failed) process.exit(1);
