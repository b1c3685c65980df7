// End-to-end tests of tabs, panes and the terminal with the real program:
// a local shell typed into through the page, split panes, the tab snapshot
// and scrollback across a restart, and a large output arriving whole.

import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync, openSync, writeSync, closeSync, statSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { signalOwn } from '../support/own_process.mjs';
import { KEY, skip, waitFor, sleep } from './webdriver.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The store file the program reads at start-up, with the given settings. */
export function writeFixtureStore(box, settings) {
  const dir = join(box.env.XDG_CONFIG_HOME, 'corvella');
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  // Strings, numbers, flags and lists are written alike in JSON and TOML;
  // a map becomes an inline table.
  const value = (v) =>
    v && typeof v === 'object' && !Array.isArray(v)
      ? `{ ${Object.entries(v).map(([k, x]) => `${JSON.stringify(k)} = ${value(x)}`).join(', ')} }`
      : JSON.stringify(v);
  const line = ([k, v]) => `${k} = ${value(v)}`;
  writeFileSync(
    join(dir, 'servers.toml'),
    `version = 4\n\n[settings]\n${Object.entries(settings).map(line).join('\n')}\n`,
    {
      mode: 0o600,
    },
  );
}

// The folder entries count as offered: a test's saves are the test's own.
export const BASE_SETTINGS = {
  defaultsVersion: 1,
  closeToTray: false,
  confirmQuit: false,
  useDaemon: false,
  contextMenuOffered: true,
};

// Page-side views through the automation hooks (present only under WebDriver).
export const tabsOf = (s) =>
  s.run(`const t = window.__corvellaTest; if (!t) return null;
    const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
    const st = t.state();
    return st.tabs.map((tab) => ({ id: tab.id, title: tab.title, active: tab.id === st.activeTabId,
      panes: walk(tab.layout).map((p) => ({ id: p.id, status: p.status, sessionId: p.sessionId ?? null, cwd: p.cwd ?? null })) }));`);
export const screen = (s, paneId, n = 80) =>
  s.run(`return window.__corvellaTest?.screen(arguments[0], arguments[1]) ?? null;`, paneId, n);
export async function waitConnected(s, count) {
  return waitFor(
    `${count} connected pane(s)`,
    async () => {
      const tabs = await tabsOf(s);
      const panes = (tabs ?? []).flatMap((t) => t.panes);
      return panes.length === count && panes.every((p) => p.status === 'connected') ? tabs : null;
    },
    60000,
  );
}

export async function waitScreenLine(s, paneId, wanted, ms = 60000) {
  return waitFor(
    `"${wanted}" on the screen of ${paneId}`,
    async () => {
      const lines = await screen(s, paneId);
      return lines?.some((l) => l.trim() === wanted) ? lines : null;
    },
    ms,
  );
}

/**
 * Waits until the pane's shell shows its prompt and its terminal has the
 * keyboard: keys sent before that, while a loaded machine is still starting
 * the shell or moving the focus, are not what the tests are about.
 */
export async function waitPrompt(s, pane) {
  await waitFor(
    'the shell prompt',
    async () => {
      const lines = (await screen(s, pane)) ?? [];
      return lines.some((l) => /[$#] ?$/.test(l));
    },
    60000,
    200,
  );
  await waitFor('the terminal focused', async () =>
    s.run(`return document.activeElement?.closest('[data-pane-id]')?.dataset.paneId === arguments[0];`, pane),
  );
}

/** Opens one more local tab through the store; answers its pane ({id, sessionId}) once connected. */
export async function openLocalPane(s) {
  const before = await s.run(`return window.__corvellaTest.state().tabs.length;`);
  await s.run(`window.__corvellaTest.state().openLocalTab();`);
  return waitFor('a connected pane', async () =>
    s.run(`const st = window.__corvellaTest.state(); const t = st.tabs[arguments[0]];
      const p = t && (t.layout.type === 'pane' ? t.layout.pane : null);
      return p && p.status === 'connected' ? { id: p.id, sessionId: p.sessionId } : null;`, before),
  );
}

/** Opens a local tab from the empty window with the "s" key and waits for its shell. */
export async function openFirstLocalTab(s) {
  await waitFor('the welcome screen', async () => s.run(`return !!document.querySelector('.welcome');`));
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
  await s.keys('s');
  const tabs = await waitConnected(s, 1);
  return tabs[0];
}

export async function quit(box, s) {
  await s.invoke('plugin:window|close').catch(() => {});
  // The page flushes its saves, then destroys the window; the program ends
  // (and with it the instance socket a next start would hand over to).
  await waitFor('the program to end', async () => box.running('corvella-desktop').length === 0, 60000);
}

export function tabTests({ test, startProgram, buildDir }) {
  test('a pane in a hidden tab parses its output without drawing it, and shows all of it once its tab is shown', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const s = await startProgram(box);
    // The DOM renderer draws rows a test can read.
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    await s.run(`return window.__corvellaTest.chooseRenderer('dom');`);
    const first = await openFirstLocalTab(s);
    const hidden = first.panes[0];
    await waitPrompt(s, hidden.id);
    await openLocalPane(s);
    const frames = () => s.run(`return window.__corvellaTest.framesDrawn(arguments[0]);`, hidden.id);
    const drawnBefore = await frames();
    // Through the pane command: nothing can type into a hidden pane.
    const lines = 3000;
    const command = `for i in $(seq 1 ${lines}); do printf 'line %05d é—\\n' $i; done; echo ALL''-DONE\r`;
    const sent = await s.invoke('ssh_send', { sessionId: hidden.sessionId, b64: Buffer.from(command).toString('base64') });
    assert(sent.ok, `ssh_send: ${JSON.stringify(sent)}`);
    await waitScreenLine(s, hidden.id, 'ALL-DONE', 120000);
    assert((await frames()) === drawnBefore, `the hidden pane drew ${(await frames()) - drawnBefore} frames of its output`);

    await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, first.id);
    // Shown again, the pane's widget is rebuilt from what it was written, as its parse goes.
    const lastLine = `line ${String(lines).padStart(5, '0')} é—`;
    let rows = [];
    await waitFor('the shown pane holding its output to the end', async () => {
      rows = ((await screen(s, hidden.id, 200)) ?? []).filter((l) => l.trim());
      const end = rows.indexOf('ALL-DONE');
      return end > 10 && rows[end - 1] === lastLine;
    }).catch((e) => {
      throw new Error(`${e.message}; the buffer ends: ${JSON.stringify(rows.slice(-5))}`);
    });
    const at = rows.indexOf('ALL-DONE');
    // What the pane draws once shown: the buffer's last rows, the output's last lines among them, in order.
    await waitFor(
      'the shown pane drawing its output',
      async () => {
        const drawn = await s.run(
          `return [...document.querySelectorAll('[data-pane-id="' + arguments[0] + '"] .xterm-rows > div')].map((r) => r.textContent.replace(/\u00a0/g, ' ').trimEnd()).filter((t) => t);`,
          hidden.id,
        );
        if (!drawn.length) return null;
        const end = drawn.indexOf('ALL-DONE');
        if (end < 5) return null;
        const want = rows.slice(at - end, at + 1);
        return drawn.slice(0, end + 1).every((t, i) => t === want[i]) ? drawn : null;
      },
      60000,
    );
    assert((await frames()) > drawnBefore, 'the shown pane drew nothing');
  });

  test('a local tab: echo, split, a second tab, close a pane, quit, and the next start restores tabs and scrollback', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'restore' });
    let s = await startProgram(box);
    const first = await openFirstLocalTab(s);
    const paneA = first.panes[0].id;
    await waitPrompt(s, paneA);
    await s.type('echo hello\n');
    await waitScreenLine(s, paneA, 'hello');

    // Split the tab: a second shell beside the first.
    await s.keys([KEY.ctrl, KEY.shift, 'd']);
    let tabs = await waitConnected(s, 2);
    const paneB = tabs[0].panes[1].id;
    assert(tabs[0].panes.length === 2, `split: ${JSON.stringify(tabs)}`);

    // A second tab (Ctrl+Shift+T inside a terminal), then back to the first.
    await s.keys([KEY.ctrl, KEY.shift, 't']);
    tabs = await waitConnected(s, 3);
    assert(tabs.length === 2, `two tabs: ${JSON.stringify(tabs)}`);
    await s.keys([KEY.ctrl, '1']);
    await waitFor('the first tab active', async () => (await tabsOf(s))[0].active);
    await sleep(800);
    const png = await s.screenshot();
    const file = join(buildDir, 'e2e-two-tabs-split.png');
    writeFileSync(file, png);
    console.log(`  screenshot: ${file}`);

    // The split pane's shell exits: its pane closes, the first stays.
    await s.run(`document.querySelector('[data-pane-id="${paneB}"] .xterm-helper-textarea')?.focus();`);
    await waitFor(
      'the split pane focused',
      async () =>
        (await s.run(`return document.activeElement?.closest('[data-pane-id]')?.dataset.paneId;`)) === paneB,
    );
    await s.type('exit\n');
    tabs = await waitFor(
      'the split pane to close',
      async () => {
        const t = await tabsOf(s);
        return t?.[0]?.panes.length === 1 ? t : null;
      },
      60000,
    );
    assert(tabs[0].panes[0].id === paneA, `the remaining pane: ${JSON.stringify(tabs)}`);

    await quit(box, s);
    await s.close();

    // Next start: both tabs back, the first with its scrollback.
    s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    tabs = await waitConnected(s, 2);
    assert(tabs.length === 2 && tabs[0].panes[0].id === paneA, `restored tabs: ${JSON.stringify(tabs)}`);
    await s.keys([KEY.ctrl, '1']);
    await waitScreenLine(s, paneA, 'hello');
    const lines = await screen(s, paneA);
    assert(
      lines.some((l) => /^── .+ ──$/.test(l.trim())),
      `no divider in ${JSON.stringify(lines)}`,
    );
  });

  test('pinned start-up mode with "local" pinned brings the local tab back with its scrollback', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'pinned', pinnedServers: ['local'] });
    let s = await startProgram(box);
    // The pinned "local" entry opens its tab at the very first start too.
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    const [first] = await waitConnected(s, 1);
    const pane = first.panes[0].id;
    await waitPrompt(s, pane);
    await s.type('echo pinned-hello\n');
    await waitScreenLine(s, pane, 'pinned-hello');
    // A second, unpinned tab in a folder of its own does not come back.
    await s.run(`window.__corvellaTest.state().openLocalTab('work', { cwd: '/tmp' });`);
    await waitConnected(s, 2);
    await quit(box, s);
    await s.close();

    s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    const tabs = await waitConnected(s, 1);
    assert(tabs.length === 1 && tabs[0].panes[0].id === pane, `pinned restore: ${JSON.stringify(tabs)}`);
    await waitScreenLine(s, pane, 'pinned-hello');
  });

  test('cat of a 50 MiB file between two markers arrives whole', async (box) => {
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none' });
    const file = join(box.root, 'big.txt');
    const { size, lines } = writeTextFile(file, 50 * 1024 * 1024);
    const s = await startProgram(box);
    const first = await openFirstLocalTab(s);
    const pane = first.panes[0].id;
    const got = await catBetweenMarkers(s, pane, file, 300000);
    console.log(
      `  ${size} bytes, ${lines} lines: ${got.bytes} bytes between the markers in ${Math.round(got.ms)} ms`,
    );
    assert(
      got.bytes === size + lines,
      `expected ${size + lines} bytes between the markers, counted ${got.bytes}: ${JSON.stringify(got.head)}`,
    );
  });
}

/**
 * Types `cat file` between two printed markers into a pane and waits until
 * the terminal has processed the end marker; answers the bytes it processed
 * between the markers and the milliseconds that took.
 */
export async function catBetweenMarkers(s, pane, file, ms) {
  await s.run(`window.__corvellaTest.measure(arguments[0], 'XSTARTY\\r\\n', 'XENDY');`, pane);
  await waitPrompt(s, pane);
  const command = `printf 'X%sY\\n' START; cat ${file}; printf 'X%sY\\n' END`;
  await s.type(`${command}\n`);
  try {
    return await waitFor(
      'the end marker',
      async () => {
        const m = await s.run(`return window.__corvellaTest.measured(arguments[0]);`, pane);
        return m?.done ? m : null;
      },
      ms,
      250,
    );
  } catch (err) {
    const m = await s.run(`return window.__corvellaTest.measured(arguments[0]);`, pane).catch(() => null);
    const lines = await screen(s, pane, 12).catch(() => null);
    throw new Error(`${err.message}; measured ${JSON.stringify(m)}; screen ${JSON.stringify(lines)}`);
  }
}

/** Starts the stand-in tray host; answers its process once it owns the watcher name. */
export async function startTrayHost(box) {
  const script = join(dirname(fileURLToPath(import.meta.url)), 'fake_tray_host.py');
  const host = box.spawn('/usr/bin/python3', [script]);
  await waitFor('the tray host', async () => host.output.includes('ready'));
  return host;
}

/** Whether python3-gi is there for the D-Bus stand-ins. */
export function havePythonGi() {
  try {
    execFileSync('/usr/bin/python3', ['-c', 'import gi']);
    return true;
  } catch {
    return false;
  }
}

/** Skips the calling test when python3-gi, which its D-Bus stand-in (`what`) needs, is missing. */
export function requirePythonGi(what) {
  if (!havePythonGi()) skip(`python3-gi missing: ${what} stand-in unavailable`);
}

export function trayTests({ test, startProgram, binary }) {
  test('closing hides to the tray only while a tray host shows the icon; a vanished host or a later start brings the window back', async (box) => {
    requirePythonGi('tray host');
    writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none', closeToTray: true, confirmQuit: false });
    let host = await startTrayHost(box);
    const s = await startProgram(box);
    await openFirstLocalTab(s);
    await waitFor('the tray item to register', async () => host.output.includes('item '));
    const visible = async () => (await s.invoke('plugin:window|is_visible')).v;
    await waitFor('the window shown', visible);

    await s.invoke('plugin:window|close');
    await waitFor('the window hidden to the tray', async () => (await visible()) === false);

    // The tray host goes while the window is hidden: the window comes back.
    signalOwn(host.own, 'SIGTERM');
    await host.exited;
    await waitFor('the window shown again', visible);

    // With a host again the window hides, and starting the program again shows it.
    host = await startTrayHost(box);
    await waitFor('the tray item to register again', async () => host.output.includes('item '));
    await sleep(500);
    await s.invoke('plugin:window|close');
    await waitFor('the window hidden again', async () => (await visible()) === false);
    const later = box.spawn(binary, []);
    const { code } = await later.exited;
    assert(code === 0, `the later start ended with ${code}: ${later.output}`);
    await waitFor('the window shown by the later start', visible);
  });
}

/** A text file of about `bytes` bytes in lines of varying length; answers its size and line count. */
export function writeTextFile(path, bytes) {
  const fd = openSync(path, 'w');
  let lines = 0;
  let written = 0;
  const chunk = [];
  let chunkSize = 0;
  for (let i = 0; written + chunkSize < bytes; i++) {
    const line = `${i} ${'the quick brown fox jumps over the lazy dog '.repeat(1 + (i % 3))}\n`;
    chunk.push(line);
    chunkSize += line.length;
    lines++;
    if (chunkSize > 1 << 20) {
      writeSync(fd, chunk.join(''));
      written += chunkSize;
      chunk.length = 0;
      chunkSize = 0;
    }
  }
  writeSync(fd, chunk.join(''));
  closeSync(fd);
  return { size: statSync(path).size, lines };
}
