// The one way the test drivers signal a process. A pid names whichever
// process holds it now: one that ended and was reaped gives its pid back,
// and on a busy machine another program takes it. So a process is signalled
// only as an own process: a pid with the start time read while it was known
// to be the one meant (a child just spawned, or a listing's row), checked
// again right before each signal. Node offers no pidfd; the start time is
// what tells one holder of a pid from the next.

import { readdirSync, readFileSync } from 'node:fs';

/** Parent pid, state and start time (clock ticks since boot) of `pid`; null when it has gone. */
export function processMark(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return { ppid: Number(rest[1]), state: rest[0], started: rest[19] };
  } catch {
    return null;
  }
}

/**
 * The process holding `pid` now, which the caller knows to be its own: a
 * child it has just spawned, or, given `started` (the start time its
 * listing read), the process that listing saw. Null when it has gone or
 * another has its pid.
 */
export function know(pid, started) {
  if (!(pid > 0)) return null;
  const mark = processMark(pid);
  if (!mark || (started !== undefined && mark.started !== started)) return null;
  return Object.freeze({ pid, started: mark.started });
}

/** Whether `own` is still the process it was known as (a zombie counts as gone). */
export function running(own) {
  const mark = own && processMark(own.pid);
  return !!mark && mark.started === own.started && mark.state !== 'Z';
}

/** Sends `signal` to `own`, never to a later holder of its pid; false when it has ended. */
export function signalOwn(own, signal) {
  if (!own) return false;
  const mark = processMark(own.pid);
  if (!mark || mark.started !== own.started) return false;
  try {
    process.kill(own.pid, signal);
    return true;
  } catch {
    return false;
  }
}

/** Every process on the machine as an own process, with its parent: a listing read once. */
function listing() {
  const rows = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    const pid = Number(entry);
    const mark = processMark(pid);
    if (mark) rows.push({ own: Object.freeze({ pid, started: mark.started }), ppid: mark.ppid, state: mark.state });
  }
  return rows;
}

/**
 * Every living process below `own`, parents before their children: none
 * when `own` itself has ended, whose pid's next holder is not it.
 */
export function ownDescendants(own) {
  const rows = listing();
  if (!running(own)) return [];
  const children = new Map();
  for (const row of rows) {
    if (!children.has(row.ppid)) children.set(row.ppid, []);
    children.get(row.ppid).push(row);
  }
  const out = [];
  const walk = (pid) => {
    for (const row of children.get(pid) ?? []) {
      if (row.state === 'Z') continue;
      out.push(row.own);
      walk(row.own.pid);
    }
  };
  walk(own.pid);
  return out;
}

/** The living processes for which `accepts(pid)` holds, each as the listing saw it. */
export function ownProcessesWhere(accepts) {
  const out = [];
  for (const row of listing()) {
    if (row.state === 'Z' || row.own.pid === process.pid) continue;
    try {
      if (accepts(row.own.pid) && running(row.own)) out.push(row.own);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return out;
}
