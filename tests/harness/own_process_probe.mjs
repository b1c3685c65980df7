// The test drivers' signalling road, driven as pid_reuse_check.py asks.
import { createInterface } from 'node:readline';
import { know, ownDescendants, signalOwn } from '../support/own_process.mjs';

const known = new Map();
const signals = { 9: 'SIGKILL', 15: 'SIGTERM' };
for await (const line of createInterface({ input: process.stdin })) {
  const [word, pidText, sigText] = line.split(' ');
  const pid = Number(pidText);
  if (word === 'know') {
    const own = know(pid);
    if (own) known.set(pid, own);
    console.log(own ? 'known' : 'unknown');
  } else if (word === 'signal') {
    console.log(signalOwn(known.get(pid), signals[sigText]) ? 'sent' : 'not-sent');
  } else if (word === 'signal-below') {
    const below = known.has(pid) ? ownDescendants(known.get(pid)) : [];
    console.log(String(below.filter((own) => signalOwn(own, signals[sigText])).length));
  } else {
    throw new Error(`no such request: ${word}`);
  }
}
