// The X server's view of a program's windows, asked with the X utilities
// (xwininfo, xprop): what a user would see, whatever the page believes.

import { execFile, spawn } from 'node:child_process';

const run = (cmd, args) =>
  new Promise((resolve, reject) =>
    execFile(cmd, args, { timeout: 10000 }, (err, stdout) => (err ? reject(err) : resolve(stdout))),
  );

/** Whether xwininfo and xprop are installed (Debian package x11-utils). */
export async function haveXUtils() {
  try {
    await run('sh', ['-c', 'command -v xwininfo && command -v xprop']);
    return true;
  } catch {
    return false;
  }
}

/** The ids of the root window's children, the top-level windows where no window manager reparents them. */
export async function topLevelWindows() {
  const out = await run('xwininfo', ['-root', '-children']);
  return [...out.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)].map((m) => m[1]);
}

/** The process id a window's owner put in _NET_WM_PID, or null. */
export async function windowPid(id) {
  try {
    const out = await run('xprop', ['-id', id, '_NET_WM_PID']);
    const m = /=\s*(\d+)/.exec(out);
    return m ? Number(m[1]) : null;
  } catch {
    return null; // the window went away meanwhile
  }
}

/** Whether the window is mapped with every ancestor mapped: what a user can see. */
export async function isViewable(id) {
  try {
    return /Map State:\s*IsViewable/.test(await run('xwininfo', ['-id', id]));
  } catch {
    return false;
  }
}

/**
 * Watches the X server until a top-level window of process `pid` is viewable
 * and answers its id; null when `deadlineMs` passes first. `every` is the
 * pause between two looks.
 */
export async function waitForViewableWindow(pid, deadlineMs, every = 10) {
  const until = Date.now() + deadlineMs;
  // Window id -> pid, kept once known (a window just created may not carry
  // its pid yet, so a window without one is asked again next time).
  const owner = new Map();
  for (;;) {
    for (const id of await topLevelWindows()) {
      if (owner.get(id) == null) owner.set(id, await windowPid(id));
      if (owner.get(id) === pid && (await isViewable(id))) return id;
    }
    if (Date.now() > until) return null;
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Listens to the X server for top-level windows being mapped, without
 * polling (xev on the root window): answers `mapped(pid, deadlineMs)`, which
 * settles with the time (performance.now()) at which a window of process
 * `pid` was mapped, or null when the deadline passes, and `stop()`. Start
 * it before the program, once `ready` has settled.
 */
export function watchMaps() {
  const xev = spawn('stdbuf', ['-oL', 'xev', '-root', '-event', 'substructure'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const maps = []; // {id, at}
  const waiters = new Set();
  let rest = '';
  let pending = false;
  xev.stdout.setEncoding('utf8');
  xev.stdout.on('data', (chunk) => {
    const at = performance.now();
    const lines = (rest + chunk).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      if (line.startsWith('MapNotify event')) pending = true;
      else if (pending) {
        pending = false;
        const m = /event 0x[0-9a-f]+, window (0x[0-9a-f]+), override NO/.exec(line);
        if (m) maps.push({ id: m[1], at });
      }
    }
    for (const w of waiters) w();
  });
  return {
    // xev has selected its events once it has started; a short pause covers that.
    ready: new Promise((r) => setTimeout(r, 300)),
    async mapped(pid, deadlineMs) {
      const until = performance.now() + deadlineMs;
      const checked = new Set();
      for (;;) {
        for (const { id, at } of maps) {
          if (checked.has(id)) continue;
          // A window's pid is set right after it is created, long before it is mapped.
          if ((await windowPid(id)) === pid) return at;
          checked.add(id);
        }
        const left = until - performance.now();
        if (left <= 0) return null;
        await new Promise((resolve) => {
          const t = setTimeout(done, Math.min(left, 1000));
          function done() {
            clearTimeout(t);
            waiters.delete(done);
            resolve();
          }
          waiters.add(done);
        });
      }
    },
    stop() {
      xev.kill();
    },
  };
}
