// The X server's view of a program's windows, asked with the X utilities
// (xwininfo, xprop): what a user would see, whatever the page believes.

import { execFile, spawn } from 'node:child_process';

const run = (cmd, args, timeout = 10000) =>
  new Promise((resolve, reject) =>
    execFile(cmd, args, { timeout }, (err, stdout) => (err ? reject(err) : resolve(stdout))),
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

/** Ends a benchmark that reads the X server when there is no display or no X utilities to read it with. */
export async function requireXDisplay() {
  if (!process.env.DISPLAY) {
    console.error('no display: run under xvfb-run');
    process.exit(2);
  }
  if (!(await haveXUtils())) {
    console.error('xwininfo and xprop are missing (Debian package x11-utils)');
    process.exit(2);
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

/**
 * Presses `keys` (xdotool's names, "ctrl+shift+u") on the X server's own
 * keyboard with window `id` focused, as a user types them: the press goes
 * through GTK and its input method, which WebDriver's keys pass by.
 */
export async function pressOnXKeyboard(id, keys) {
  await run('xdotool', ['windowfocus', '--sync', id], 60000);
  await run('xdotool', ['key', '--clearmodifiers', keys], 60000);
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
      return (await this.mappedWindow(pid, deadlineMs))?.at ?? null;
    },
    /** Like `mapped`, answering {id, at}: the window too. */
    async mappedWindow(pid, deadlineMs) {
      const until = performance.now() + deadlineMs;
      const checked = new Set();
      for (;;) {
        for (const { id, at } of maps) {
          if (checked.has(id)) continue;
          // A window's pid is set right after it is created, long before it is mapped.
          if ((await windowPid(id)) === pid) return { id, at };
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

/** The window's size as the X server holds it: {width, height}, or null when it is gone. */
export async function windowSize(id) {
  try {
    const out = await run('xwininfo', ['-id', id]);
    const width = /^\s*Width:\s*(\d+)/m.exec(out);
    const height = /^\s*Height:\s*(\d+)/m.exec(out);
    return width && height ? { width: Number(width[1]), height: Number(height[1]) } : null;
  } catch {
    return null;
  }
}

// What every Xlib script below starts with: the library and the calls
// they share, typed for ctypes.
const XLIB_PY = `
import ctypes, sys, time
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
`;

// Sizes a top-level window from outside the program, as a window manager
// does (here no window manager runs, so the request is granted as it is).
const RESIZE_SCRIPT = `${XLIB_PY}
x.XResizeWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_uint, ctypes.c_uint]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
x.XResizeWindow(d, int(sys.argv[1], 16), int(sys.argv[2]), int(sys.argv[3]))
x.XSync(d, 0)
x.XCloseDisplay(d)
`;

export async function resizeWindow(id, width, height) {
  await run('/usr/bin/python3', ['-c', RESIZE_SCRIPT, id, String(width), String(height)]);
}

// "take": maps a small window of its own, gives it the keyboard focus,
// prints its id and stays until it is ended, as another program the user
// turned to. "give ID": hands the focus to that window and exits. No window
// manager runs here, so the X server's focus is what the programs see.
const FOCUS_SCRIPT = `${XLIB_PY}
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x.XMapRaised.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int)]
# A focus request for a window not yet viewable fails; it is asked again.
handler = HANDLER(lambda display, event: 0)
x.XSetErrorHandler(handler)
d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
REVERT_TO_PARENT = 2
def focus(win):
    until = time.time() + 60
    while True:
        x.XSetInputFocus(d, win, REVERT_TO_PARENT, 0)
        x.XSync(d, 0)
        got, revert = ctypes.c_ulong(), ctypes.c_int()
        x.XGetInputFocus(d, ctypes.byref(got), ctypes.byref(revert))
        if got.value == win:
            return
        if time.time() > until:
            sys.exit('the focus did not move to 0x%x' % win)
        time.sleep(0.05)
if sys.argv[1] == 'take':
    win = x.XCreateSimpleWindow(d, x.XDefaultRootWindow(d), 0, 0, 200, 120, 0, 0, 0xffffff)
    x.XMapRaised(d, win)
    focus(win)
    print('0x%x' % win, flush=True)
    while True:
        time.sleep(3600)
else:
    focus(int(sys.argv[2], 16))
`;

/**
 * Another program takes the keyboard focus (started in `box`, so it ends
 * with the test); answers its process once its window holds the focus.
 */
export async function takeFocus(box) {
  const taker = box.spawn('/usr/bin/python3', ['-c', FOCUS_SCRIPT, 'take']);
  const until = Date.now() + 60000;
  while (!/^0x[0-9a-f]+$/m.test(taker.output)) {
    if (taker.exitCode !== null || Date.now() > until) throw new Error(`no window took the focus: ${taker.output}`);
    await new Promise((r) => setTimeout(r, 50));
  }
  return taker;
}

/** Hands the keyboard focus to window `id`, as a click on it would. */
export async function giveFocus(id) {
  // The script itself gives up after a minute; a loaded machine may need it.
  await run('/usr/bin/python3', ['-c', FOCUS_SCRIPT, 'give', id], 90000);
}

/**
 * Like waitForViewableWindow, but also finds a window that a window manager
 * has put inside its frame (no longer a child of the root).
 */
export async function waitForManagedWindow(pid, deadlineMs, every = 50) {
  const until = Date.now() + deadlineMs;
  const owner = new Map();
  for (;;) {
    const tree = await run('xwininfo', ['-root', '-tree']);
    for (const [, id] of tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)) {
      if (owner.get(id) == null) owner.set(id, await windowPid(id));
      if (owner.get(id) === pid && (await isViewable(id))) return id;
    }
    if (Date.now() > until) return null;
    await new Promise((r) => setTimeout(r, every));
  }
}

/**
 * Whether a window manager runs on the display: some client holds the root
 * window's substructure redirection. Read from the events the root's clients
 * asked for, not by asking for the redirection: a probe that held it, even
 * for a moment, would be the "other window manager" that a window manager
 * starting then refuses to run beside.
 */
export async function windowManagerRunning() {
  const events = await run('xwininfo', ['-root', '-events']);
  const wanted = events.split('Do not propagate')[0];
  return /^\s*SubstructureRedirect\s*$/m.test(wanted);
}

// What reading a window's pixels needs of Xlib (after XLIB_PY).
const XIMAGE_PY = `x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
    ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_uint),
    ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_uint)]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
    ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
`;

// Waits for the first top-level window of a process named corvella-desktop
// to be mapped and reads pixels of it at once, before the program has had a
// chance to draw: what the X server shows the user at that moment. Prints
// "ready" once it listens, then one line: the window id and, for each point
// "X,Y" given (negative counts from the right or bottom edge), the pixel as
// rrggbb.
const FIRST_FRAME_SCRIPT = `${XLIB_PY}
import os
x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
    ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
    ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
${XIMAGE_PY}# A window that went away between its map and the look is skipped.
handler = HANDLER(lambda display, event: 0)
x.XSetErrorHandler(handler)
d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
SUBSTRUCTURE_NOTIFY = 1 << 19
MAP_NOTIFY = 19
x.XSelectInput(d, x.XDefaultRootWindow(d), SUBSTRUCTURE_NOTIFY)
x.XSync(d, 0)
print('ready', flush=True)
pid_atom = x.XInternAtom(d, b'_NET_WM_PID', 0)

def pid_of(win):
    kind, fmt, n, left = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong()
    data = ctypes.c_void_p()
    if x.XGetWindowProperty(d, win, pid_atom, 0, 1, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                            ctypes.byref(n), ctypes.byref(left), ctypes.byref(data)) != 0 or not data.value:
        return None
    return ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))[0] if n.value else None

def program(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip().startswith('corvella-deskto')
    except OSError:
        return False

points = [tuple(int(v) for v in p.split(',')) for p in sys.argv[1:]]
event = (ctypes.c_long * 24)()
while True:
    x.XNextEvent(d, event)
    # XMapEvent: type, serial, send_event, display, event, window, override_redirect
    if event[0] & 0xffffffff != MAP_NOTIFY or event[6] & 0xffffffff:
        continue
    win = event[5]
    pid = pid_of(win)
    if pid is None or not program(pid):
        continue
    root, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
    w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
    x.XGetGeometry(d, win, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w),
                   ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
    image = x.XGetImage(d, win, 0, 0, w.value, h.value, 0xffffffffffffffff, 2)
    if not image:
        continue
    out = []
    for px, py in points:
        px = px if px >= 0 else w.value + px
        py = py if py >= 0 else h.value + py
        out.append('%06x' % (x.XGetPixel(image, px, py) & 0xffffff))
    print('0x%x %s' % (win, ' '.join(out)), flush=True)
    break
`;

// Counts the pixels of a rectangle of a window ("X,Y,W,H", W and H clipped
// to the window) whose colour differs from the rectangle's commonest one:
// text or marks drawn over the ground there.
const DRAWN_SCRIPT = `${XLIB_PY}
${XIMAGE_PY}d = x.XOpenDisplay(None)
if not d:
    sys.exit('no display')
win = int(sys.argv[1], 16)
px, py, pw, ph = (int(v) for v in sys.argv[2].split(','))
root, gx, gy = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
if not x.XGetGeometry(d, win, ctypes.byref(root), ctypes.byref(gx), ctypes.byref(gy), ctypes.byref(w),
                      ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
    sys.exit('no such window')
pw, ph = min(pw, w.value - px), min(ph, h.value - py)
image = x.XGetImage(d, win, px, py, pw, ph, 0xffffffffffffffff, 2)
if not image:
    sys.exit('the window cannot be read')
counts = {}
for j in range(ph):
    for i in range(pw):
        c = x.XGetPixel(image, i, j) & 0xffffff
        counts[c] = counts.get(c, 0) + 1
print(pw * ph - max(counts.values()))
`;

/** How many pixels of `rect` ("x,y,w,h") of window `id` differ from the rectangle's ground colour. */
export async function drawnPixels(id, rect) {
  return Number(await run('/usr/bin/python3', ['-c', DRAWN_SCRIPT, id, rect], 60000));
}

/**
 * Starts listening for the program's first window; `start()` then starts the
 * program, and the answer settles with the colours (rrggbb) at `points`
 * ("x,y", negative from the far edge) read as soon as the window was mapped.
 */
export async function firstFramePixels(box, points, start, deadlineMs = 120000) {
  const watcher = box.spawn('/usr/bin/python3', ['-u', '-c', FIRST_FRAME_SCRIPT, ...points]);
  try {
    const until = Date.now() + 60000;
    while (!/^ready$/m.test(watcher.output)) {
      if (watcher.exitCode !== null || Date.now() > until) throw new Error(`the X watcher did not start: ${watcher.output}`);
      await new Promise((r) => setTimeout(r, 20));
    }
    await start();
    const end = Date.now() + deadlineMs;
    for (;;) {
      const m = /^0x[0-9a-f]+ ((?:[0-9a-f]{6} ?)+)$/m.exec(watcher.output);
      if (m) return m[1].trim().split(' ');
      if (watcher.exitCode !== null || Date.now() > end) throw new Error(`no window of the program was mapped: ${watcher.output}`);
      await new Promise((r) => setTimeout(r, 20));
    }
  } finally {
    watcher.kill();
  }
}
