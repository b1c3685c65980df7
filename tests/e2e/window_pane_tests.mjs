// End-to-end tests of the window and the pane as a user meets them across
// starts: the window's size set by the window manager, a tab whose folder
// was deleted while the program was closed, a daemon-hosted tab taken back
// at the next start, and the pane toolbar over the terminal's text.

import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { KEY, sleep, waitFor } from './webdriver.mjs';
import { send } from './layout_tests.mjs';
import { quit, screen, tabsOf, waitPrompt, waitScreenLine, writeFixtureStore } from './tab_tests.mjs';
import { decodePng } from './usage_tests.mjs';
import { clickText } from './git_tests.mjs';
import {
  haveXUtils,
  pressOnXKeyboard,
  resizeWindow,
  waitForManagedWindow,
  waitForViewableWindow,
  windowManagerRunning,
  windowSize,
} from './x_window.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SETTINGS = { defaultsVersion: 1, closeToTray: false, confirmQuit: false, useDaemon: false, contextMenuOffered: true };

/** The one pane of the window once it is connected. */
async function onlyPane(s) {
  return waitFor(
    'one connected pane',
    async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    },
    60000,
  );
}

async function hooks(s) {
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
}

/** A fresh window with one local tab whose shell is at its prompt: the session and the pane. */
async function withOneLocalPane(box, startProgram, settings = {}) {
  writeFixtureStore(box, { ...SETTINGS, startupMode: 'none', ...settings });
  const s = await startProgram(box);
  await hooks(s);
  await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  const pane = await onlyPane(s);
  await waitPrompt(s, pane.id);
  return { s, pane };
}

/** The program's main window as the X server sees it, once the page has shown it. */
async function managedWindow(box) {
  const [pid] = box.running('corvella-desktop');
  assert(pid, 'the program is not running');
  const id = await waitForManagedWindow(pid, 60000);
  assert(id, 'no window of the program became viewable');
  return id;
}

/** A window manager on the display for this test (twm: small, and it frames windows as most do). */
async function startWindowManager(box) {
  try {
    execFileSync('sh', ['-c', 'command -v twm'], { stdio: 'ignore' });
  } catch {
    throw new Error('twm is missing (Debian package twm)');
  }
  const rc = join(box.root, 'twmrc');
  // Placed at once rather than by the user's click, with no title bar and
  // the X server's own font (no font packages needed).
  const fonts = ['TitleFont', 'ResizeFont', 'MenuFont', 'IconFont', 'IconManagerFont'];
  writeFileSync(rc, ['RandomPlacement', 'NoTitle', ...fonts.map((f) => `${f} "fixed"`), ''].join('\n'));
  const wm = box.spawn('twm', ['-f', rc]);
  await waitFor('the window manager', async () => {
    if (wm.exitCode !== null) throw new Error(`twm ended: ${wm.output}`);
    return windowManagerRunning();
  });
}

/** Moves the pointer to a point of the page's viewport, as a user's mouse does. */
async function pointTo(s, x, y) {
  await s.req('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, origin: 'viewport', x: Math.round(x), y: Math.round(y) }],
      },
    ],
  });
}

// Every shape of output a pane meets, printed by one program between two
// marks: plain lines, a status redrawn in place (a carriage return and CSI
// erases, over two rows), 24-bit colour for each cell, wide characters and
// lines long enough to wrap. Far more rows than a pane not shown keeps, far
// fewer than a quit saves. Sent as one line, so that the shell's echo of it
// holds no mark.
const SHAPES_PROGRAM = String.raw`import sys
o = []
w = o.append
w('SHAPES-BEGIN\n')
for n in range(300):
    w('plain %d\n' % n)
for n in range(200):
    for k in range(11):
        w('\r\x1b[2K[%s%s] %d%% of %d' % ('#' * k, ' ' * (10 - k), k * 10, n))
    w('\n\x1b[2Kbelow %d\x1b[1A\r\x1b[2Kstatus %d done\n' % (n, n))
for n in range(150):
    w('\x1b[2K' + ''.join('\x1b[38;2;%d;%d;%dm%s' % ((n * 7 + x) % 256, (n * 13 + x * 3) % 256, (x * 5) % 256, chr(33 + (n + x) % 90)) for x in range(60)) + '\x1b[0m\n')
for n in range(150):
    w('%d %s\n' % (n, '\u6f22\u5b57\U0001F600' * 12))
for n in range(60):
    w('%d %s\n' % (n, 'long text that wraps ' * 15))
w('SHAPES-END\n')
sys.stdout.buffer.write(''.join(o).encode('utf-8'))
`;
const SHAPES_COMMAND = `python3 -c "import base64; exec(base64.b64decode('${Buffer.from(SHAPES_PROGRAM).toString('base64')}'))"\n`;
// The lines between the marks: plain, status, colour, wide and long ones.
const SHAPE_LINES = 300 + 200 + 150 + 150 + 60;

/** The lines between the shapes' marks on a pane's screen and history, or null while both marks are not there. */
async function shapeLines(s, paneId) {
  const lines = (await screen(s, paneId, 4 * SHAPE_LINES)) ?? [];
  const from = lines.lastIndexOf('SHAPES-BEGIN');
  const to = lines.lastIndexOf('SHAPES-END');
  return from >= 0 && to > from ? lines.slice(from + 1, to) : null;
}

/** Every pane of the window with its tab, once `count` of them are connected. */
export const connectedPanes = (s, count) =>
  waitFor(`${count} connected panes`, async () => {
    const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes.map((q) => ({ ...q, tab: t.id })));
    return p.length === count && p.every((q) => q.status === 'connected' && q.sessionId) ? p : null;
  });

/**
 * Each pane of its own tab prints every shape while only the first tab is
 * shown; the program quits and starts again (`again` answers its new
 * session): each pane, shown at the quit or hidden, holds every line the
 * pane never hidden held.
 */
export async function shapesAcrossQuit(box, s, panes, again) {
  await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, panes[0].tab);
  for (const pane of panes)
    await waitFor(`the prompt of ${pane.id}`, async () => (await screen(s, pane.id))?.some((l) => /[$#] ?$/.test(l)), 60000, 200);
  for (const pane of panes) await send(s, pane.sessionId, SHAPES_COMMAND);
  // A pane not shown holds the tail alone until it is shown again.
  for (const pane of panes)
    await waitFor(`every shape printed on ${pane.id}`, async () => (await screen(s, pane.id))?.includes('SHAPES-END'), 120000);
  const want = await shapeLines(s, panes[0].id);
  assert(want.length === SHAPE_LINES, `the pane never hidden holds ${want.length} of the ${SHAPE_LINES} lines:\n${want.join('\n')}`);
  await quit(box, s);
  await s.close();

  s = await again();
  await connectedPanes(s, panes.length);
  for (const [i, pane] of [...panes.entries()].reverse()) {
    await s.call(`(id) => window.__corvellaTest.state().setActive(id)`, pane.tab);
    let got = null;
    try {
      await waitFor(`every line back on pane ${i + 1} (${i ? 'hidden' : 'shown'} at the quit)`, async () => {
        got = await shapeLines(s, pane.id);
        return got && got.length === want.length && got.every((l, y) => l === want[y]);
      }, 60000);
    } catch (err) {
      const y = got ? want.findIndex((l, k) => got[k] !== l) : -1;
      throw new Error(`${err.message}: ${got ? `${got.length} of ${want.length} lines, first differing ${y}: ${JSON.stringify(got[y])} for ${JSON.stringify(want[y])}` : 'no marks'}`);
    }
  }
  return s;
}

/**
 * Where the pane's shell is, as its bytes: the shell writes `pwd -P` into a
 * file of the private home, which is read back as it is on disk.
 */
async function shellFolderBytes(box, s, pane) {
  const out = join(box.env.HOME, `pwd-${pane.id}.out`);
  await waitPrompt(s, pane.id);
  await send(s, pane.sessionId, `pwd -P > '${out}.part' && mv '${out}.part' '${out}'\n`);
  await waitFor(`the folder of ${pane.id} written`, async () => existsSync(out), 60000);
  const bytes = readFileSync(out);
  rmSync(out);
  return bytes.subarray(0, bytes.length - 1);
}

/** A folder of the private home by its bytes; its path as the disk names it. */
function oddFolder(box, ...parts) {
  const path = Buffer.concat([Buffer.from(`${box.env.HOME}/`), ...parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p)))]);
  mkdirSync(path);
  return realpathSync.native(path, { encoding: 'buffer' });
}

export function windowPaneTests({ test, startProgram, binary }) {

  // The shapes of output with panes shown and hidden, across a quit, for
  // each hosting of a local pane (an SSH pane's is in the SSH suite).
  for (const [hosting, useDaemon] of [['window-hosted', false], ['daemon-hosted', true]])
    test(`${hosting} panes shown and hidden at a quit hold every line of every shape of output at the next start`, async (box) => {
      writeFixtureStore(box, { ...SETTINGS, useDaemon, startupMode: 'restore' });
      const s = await startProgram(box);
      await hooks(s);
      for (let n = 0; n < 3; n++) await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
      const panes = await connectedPanes(s, 3);
      await shapesAcrossQuit(box, s, panes, async () => {
        const next = await startProgram(box);
        await hooks(next);
        return next;
      });
    });
  test('a window sized by the window manager is saved at that size and opens at it at the next start', async (box) => {
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    await startWindowManager(box);
    writeFixtureStore(box, { ...SETTINGS, startupMode: 'none' });
    let s = await startProgram(box);
    let id = await managedWindow(box);
    const before = await windowSize(id);
    assert(before, 'the X server does not know the window');
    // The scale factor is 1 here, so logical pixels are the X server's.
    const saved = async (size) => {
      const r = JSON.parse((await s.run(`return localStorage.getItem('corvella.mainWindow');`)) ?? 'null');
      return r && r.max === false && r.w === size.width && r.h === size.height ? r : null;
    };
    // The geometry saved after the window was shown comes first, so that
    // the save checked below can only follow the resize.
    await waitFor('the geometry saved at the first size', async () => saved(before));
    const wanted = { width: before.width === 1000 ? 1040 : 1000, height: before.height === 640 ? 660 : 640 };
    // A request to size a managed window goes to the window manager, which
    // sizes it: the program learns its new size only from that.
    await resizeWindow(id, wanted.width, wanted.height);
    const same = (size) => size?.width === wanted.width && size?.height === wanted.height;
    await waitFor('the window manager to size the window', async () => same(await windowSize(id)));
    const record = await waitFor("the saved geometry at the window manager's size", async () => saved(wanted));
    console.log(`  ${before.width}x${before.height} -> ${wanted.width}x${wanted.height}: saved ${JSON.stringify(record)}`);
    await quit(box, s);
    await s.close();

    s = await startProgram(box);
    id = await managedWindow(box);
    await waitFor('the window back at the saved size', async () => same(await windowSize(id)));
  });

  test('a folder whose name is not UTF-8 opens its tab there: "New tab here" in the Files view, and a second start\'s --cwd', async (box) => {
    // "New tab here" opens its shell in the program, the hand-over in the daemon.
    writeFixtureStore(box, { ...SETTINGS, startupMode: 'none' });
    const latin1 = oddFolder(box, 'caf', [0xe9]);
    const handed = oddFolder(box, 'bad', [0xff], 'name', [0xfe]);
    const s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest?.state().settings;`));
    // The menu is read in English.
    await s.run(`window.__corvellaTest.state().setLocale('en'); return true;`);
    await waitFor('the English interface', async () => s.run(`return window.__corvellaTest.state().locale === 'en';`));
    await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
    const first = await onlyPane(s);

    // The Files view lists the home; the Latin-1 folder's menu opens a tab in it.
    await s.run(`window.__corvellaTest.state().toggleSessions(true); return true;`);
    await s.click('.sessions-views [data-view="files"]');
    const row = '.files-view .files-row[data-name="caf\uFFFD"]';
    await waitFor('the home listed in the Files view', async () => s.run(`return !!document.querySelector(arguments[0]);`, row));
    await s.run(
      `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 60, clientY: 120 })); return true;`,
      row,
    );
    await clickText(s, '.files-menu', 'New tab here').catch(async (err) => {
      const shown = await s.run(`return document.querySelector('.files-menu')?.textContent ?? document.querySelector('.files-view')?.textContent ?? 'no view';`);
      throw new Error(`${err.message}; the view shows ${JSON.stringify(shown)}`);
    });
    const here = await waitFor('the tab opened here, connected', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes).filter((q) => q.id !== first.id);
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    });
    const inHere = await shellFolderBytes(box, s, here);
    assert(inHere.equals(latin1), `"New tab here" opened the shell in ${JSON.stringify(inHere.toString('latin1'))}, not ${JSON.stringify(latin1.toString('latin1'))}`);

    // A second start hands its folder over; the running copy's new tab opens
    // in exactly it, its shell hosted by the daemon this time.
    await s.run(`window.__corvellaTest.state().updateSettings({ useDaemon: true }); return true;`);
    await waitFor('the daemon setting stored', async () => (await s.invoke('load_config')).v?.settings?.useDaemon === true);
    await waitFor('the instance socket', async () => (await s.test('ready', { label: 'main' })).ok);
    const later = box.spawn('/bin/sh', ['-c', `exec "$0" --cwd "$(printf '%s/bad\\377name\\376' "$HOME")"`, binary]);
    const { code } = await Promise.race([later.exited, sleep(60000).then(() => ({ code: 'still running' }))]);
    assert(code === 0, `the second start ended with ${code}: ${later.output}`);
    const known = new Set([first.id, here.id]);
    const opened = await waitFor('the handed-over tab, connected', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes).filter((q) => !known.has(q.id));
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    });
    const hosted = await s.invoke('session_is_daemon', { sessionId: opened.sessionId });
    assert(hosted.ok && hosted.v === true, `the handed-over tab is not hosted by the daemon: ${JSON.stringify(hosted)}`);
    const inHanded = await shellFolderBytes(box, s, opened);
    assert(inHanded.equals(handed), `the handed-over tab's shell is in ${JSON.stringify(inHanded.toString('latin1'))}, not ${JSON.stringify(handed.toString('latin1'))}`);

    // The daemon's list hands the page that folder by its bytes; a session
    // taken back from it (one that ended meanwhile: a fresh shell in its
    // folder) opens there, and so does a split of its pane.
    const listed = await s.invoke('daemon_sessions');
    const entry = listed.ok ? listed.v.find((x) => x.id === opened.sessionId) : null;
    assert(entry && entry.cwd.includes('\uFFFD') && Buffer.from(entry.cwdBytes ?? '', 'base64').equals(handed),
      `the daemon's list names the folder ${JSON.stringify(entry ?? listed)}`);
    known.add(opened.id);
    await s.run(`window.__corvellaTest.state().adoptDaemonSession({ ...arguments[0], id: 'corvella-d-ended' }); return true;`, entry);
    const adopted = await waitFor('the session taken back, connected', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes).filter((q) => !known.has(q.id));
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    });
    const inAdopted = await shellFolderBytes(box, s, adopted);
    assert(inAdopted.equals(handed), `the session taken back opened in ${JSON.stringify(inAdopted.toString('latin1'))}`);
    known.add(adopted.id);
    const adoptedTab = ((await tabsOf(s)) ?? []).find((t) => t.panes.some((q) => q.id === adopted.id));
    await s.run(`const st = window.__corvellaTest.state(); st.setActive(arguments[0]); st.splitActive('row'); return true;`, adoptedTab.id);
    const split = await waitFor('the split of the taken-back pane, connected', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes).filter((q) => !known.has(q.id));
      return p.length === 1 && p[0].status === 'connected' && p[0].sessionId ? p[0] : null;
    });
    const inSplit = await shellFolderBytes(box, s, split);
    assert(inSplit.equals(handed), `the split opened in ${JSON.stringify(inSplit.toString('latin1'))}`);
    // The page lived through both and draws.
    assert(await s.run(`return document.getElementById('root').childElementCount > 0;`), 'the window is blank');
  });

  test('a tab whose folder was deleted while the program was closed opens in the home folder and says so', async (box) => {
    writeFixtureStore(box, { ...SETTINGS, startupMode: 'restore' });
    const folder = join(box.root, 'project-gone');
    mkdirSync(folder);
    let s = await startProgram(box);
    await hooks(s);
    // The line is checked in English.
    await s.run(`localStorage.setItem('corvella.locale', 'en'); return true;`);
    await s.run(`window.__corvellaTest.state().openLocalTab('work', { cwd: arguments[0] }); return true;`, folder);
    let pane = await onlyPane(s);
    await waitPrompt(s, pane.id);
    await send(s, pane.sessionId, 'echo "in:$(pwd)"\n');
    await waitScreenLine(s, pane.id, `in:${folder}`);
    await quit(box, s);
    await s.close();

    rmSync(folder, { recursive: true, force: true });
    s = await startProgram(box);
    await hooks(s);
    pane = await onlyPane(s);
    const said = `[The folder ${folder} no longer exists — opened in the home folder]`;
    await waitScreenLine(s, pane.id, said);
    await waitPrompt(s, pane.id);
    await send(s, pane.sessionId, 'echo "in:$(pwd)"\n');
    const lines = await waitScreenLine(s, pane.id, `in:${box.env.HOME}`);
    assert(!lines.some((l) => l.includes('spawn')), `a spawn error on the screen: ${JSON.stringify(lines)}`);
  });

  test('daemon-hosted tabs quit with the program come back live on their sessions, with what was printed meanwhile below their text', async (box) => {
    writeFixtureStore(box, { ...SETTINGS, useDaemon: true, startupMode: 'restore' });
    let s = await startProgram(box);
    await hooks(s);
    const go = join(box.root, 'go');
    const before = [];
    for (const n of [1, 2]) {
      await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
      const pane = await waitFor(`tab ${n} connected`, async () => {
        const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
        return p.length === n && p[n - 1].status === 'connected' && p[n - 1].sessionId ? p[n - 1] : null;
      });
      const hosted = await s.invoke('session_is_daemon', { sessionId: pane.sessionId });
      assert(hosted.ok && hosted.v === true, `tab ${n} is not hosted by the daemon: ${JSON.stringify(hosted)}`);
      // Some text to restore, then a line that waits for the test's word.
      await send(s, pane.sessionId, `seq -f 'line-${n}-%g' 300; echo "before-$((40+${n}))"; while [ ! -e ${go} ]; do sleep 0.1; done; echo "meanwhile-$((40+${n}))"\n`);
      await waitScreenLine(s, pane.id, `before-${40 + n}`);
      before.push(pane);
    }
    await quit(box, s);
    await s.close();

    writeFileSync(go, '');
    s = await startProgram(box);
    await hooks(s);
    const back = await waitFor('both tabs back and connected', async () => {
      const p = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
      return p.length === 2 && p.every((q) => q.status === 'connected') ? p : null;
    });
    for (const [i, pane] of before.entries()) {
      const n = i + 1;
      const again = back.find((p) => p.id === pane.id);
      assert(again?.sessionId === pane.sessionId, `tab ${n} came back on ${again?.sessionId}, not ${pane.sessionId}`);
      await s.keys([KEY.ctrl, String(n)]);
      const lines = await waitScreenLine(s, pane.id, `meanwhile-${40 + n}`);
      const text = lines.map((l) => l.trim());
      const at = (line) => text.indexOf(line);
      assert(text.filter((l) => l === `before-${40 + n}`).length === 1, `tab ${n}: the saved text twice or not at all:\n${text.join('\n')}`);
      assert(at(`line-${n}-300`) < at(`before-${40 + n}`) && at(`before-${40 + n}`) < at(`meanwhile-${40 + n}`),
        `tab ${n}: the output printed meanwhile is not below the saved text:\n${text.join('\n')}`);
      assert(!text.some((l) => l.includes('──')), `tab ${n}: a divider on a re-attached pane:\n${text.join('\n')}`);
      await waitFor(`no "connecting" over tab ${n}`, async () =>
        s.run(`return !document.querySelector(arguments[0]);`, `[data-pane-id="${pane.id}"] .term-status`));
    }
  });

  test('Ctrl+Shift+U on the X keyboard opens copy mode past the input method; Chinese characters, an emoji and an accented letter typed into a pane then reach its program once each', async (box) => {
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    const { s, pane } = await withOneLocalPane(box, startProgram);
    // GTK's input method takes Ctrl+Shift+U for a Unicode entry; the page's
    // chord must reach the page before it.
    const [pid] = box.running('corvella-desktop');
    const id = await waitForViewableWindow(pid, 60000, 50);
    assert(id, 'no window of the program is viewable');
    const banner = `[data-pane-id="${pane.id}"] .copy-mode`;
    await pressOnXKeyboard(id, 'ctrl+shift+u');
    await waitFor('copy mode on the pane', async () => s.run(`return !!document.querySelector(arguments[0]);`, banner));
    await s.keys(KEY.escape);
    await waitFor('copy mode left', async () => s.run(`return !document.querySelector(arguments[0]);`, banner));
    // The input method, handed back after the chord, still composes.
    // Once "ready" shows, the shell waits on cat and reads nothing itself.
    await s.type("echo r''eady; cat -v\n");
    await waitScreenLine(s, pane.id, 'ready');
    // The input method commits the emoji without opening a composition;
    // each character is typed on its own, as a person types them.
    await s.type('x:漢字😀é|\n');
    // cat -v writes each byte it got: UTF-8's lead and follow bytes as M- escapes.
    await waitScreenLine(s, pane.id, 'x:M-fM-<M-"M-eM--M-^WM-pM-^_M-^XM-^@M-CM-)|');
    await waitScreenLine(s, pane.id, 'x:漢字😀é|');
    await s.keys([KEY.ctrl, 'c']);
  });

  test('a symbol the terminal font lacks, drawn from a wider fallback font, stays inside its cell', async (box) => {
    const { s, pane } = await withOneLocalPane(box, startProgram);
    const renderer = await s.run(`return window.__corvellaTest.renderer(arguments[0]);`, pane.id);
    assert(renderer === 'dom', `the pane draws with ${renderer}: this display composites the page and the test reads the DOM renderer's rows`);
    // "⧉" (U+29C9, one cell wide), two blank cells, then a bar: the cell
    // after the symbol must stay blank.
    await send(s, pane.sessionId, `clear; printf '\\342\\247\\211  |\\n'\n`);
    await waitScreenLine(s, pane.id, '⧉  |');
    const rowCss = `[data-pane-id="${pane.id}"] .xterm-rows > div[data-glyph-row]`;
    const cells = await waitFor('the row with the symbol drawn', async () =>
      s.run(
        `const rows = [...document.querySelectorAll(arguments[0])];
         const row = rows.find((r) => r.textContent.startsWith('⧉  |'));
         if (!row) return null;
         row.setAttribute('data-glyph-row', '');
         const bar = [...row.children].find((x) => x.textContent.includes('|'));
         const r = row.getBoundingClientRect();
         const range = document.createRange();
         const text = bar.firstChild;
         const at = text.textContent.indexOf('|');
         range.setStart(text, at);
         range.setEnd(text, at + 1);
         const b = range.getBoundingClientRect();
         return { row: r.width, cell: b.width, bar: b.left - r.left };`,
        `[data-pane-id="${pane.id}"] .xterm-rows > div`,
      ),
    );
    assert(Math.abs(cells.bar - 3 * cells.cell) < 1, `the bar is not in the fourth cell: ${JSON.stringify(cells)}`);
    // The row as drawn: columns of the symbol's cell hold ink, those of the
    // blank cell after it only the background (that of the second blank cell).
    const shot = decodePng(await s.elementScreenshot(rowCss));
    const scale = shot.width / cells.row;
    const column = (from, to) => {
      const seen = [];
      for (let x = Math.round(from * scale); x < Math.round(to * scale); x++)
        for (let y = 0; y < shot.height; y++) seen.push(shot.pixel(x, y).join(','));
      return seen;
    };
    const blank = new Set(column(2 * cells.cell + 1, 3 * cells.cell - 1));
    assert(blank.size === 1, `the second blank cell holds ink: ${[...blank].slice(0, 5)}`);
    assert(column(0, cells.cell).some((p) => !blank.has(p)), 'the symbol is not drawn');
    const over = column(cells.cell + 1, 2 * cells.cell - 1).filter((p) => !blank.has(p));
    assert(over.length === 0, `the symbol draws over the next cell: ${over.length} pixels, ${over.slice(0, 5)}`);
  });

  test('the pane toolbar is drawn only near it, so the text at the pane\'s top right stays in view', async (box) => {
    const { s, pane } = await withOneLocalPane(box, startProgram);
    // Rows of text to the right edge, so the top right holds text.
    await send(s, pane.sessionId, `clear; for i in $(seq 5); do printf '%*s\\n' "$(stty size | cut -d' ' -f2)" '' | tr ' ' '#'; done\n`);
    await waitFor('full rows of text', async () => ((await screen(s, pane.id)) ?? []).some((l) => /^#{40,}$/.test(l.trim())));
    const bar = `[data-pane-id="${pane.id}"] .pane-toolbar`;
    const look = () =>
      s.run(
        `const bar = document.querySelector(arguments[0]);
         const v = bar.parentElement.getBoundingClientRect(), b = bar.getBoundingClientRect();
         return { opacity: Number(getComputedStyle(bar).opacity), armed: bar.classList.contains('armed'),
           view: { x: v.left, y: v.top, w: v.width, h: v.height }, bar: { x: b.left, y: b.top, w: b.width, h: b.height } };`,
        bar,
      );
    const start = await look();
    const centre = { x: start.view.x + start.view.w / 2, y: start.view.y + start.view.h / 2 };
    assert(start.bar.w > 0 && start.bar.x > centre.x && start.bar.y < centre.y, `the toolbar is not at the top right: ${JSON.stringify(start)}`);

    // The pointer rests over the pane's text, as it does while one reads.
    await pointTo(s, centre.x, centre.y);
    await waitFor('the toolbar not drawn over the text', async () => (await look()).opacity === 0);
    // Near the toolbar it shows, and after a rest on it it takes clicks.
    await pointTo(s, start.bar.x + start.bar.w / 2, start.bar.y + start.bar.h / 2);
    await waitFor('the toolbar armed under the pointer', async () => {
      const l = await look();
      return l.armed && l.opacity === 1;
    });
    await pointTo(s, centre.x, centre.y);
    await waitFor('the toolbar gone again', async () => {
      const l = await look();
      return !l.armed && l.opacity === 0;
    });
  });

  test("background tabs' terminals have the shown tab's size: tabs opened at once, tabs restored at the next start, and after the window is resized", async (box) => {
    if (!(await haveXUtils())) throw new Error('xwininfo and xprop are missing (Debian package x11-utils)');
    await startWindowManager(box);
    writeFixtureStore(box, { ...SETTINGS, startupMode: 'restore' });
    let s = await startProgram(box);
    await hooks(s);
    // Opened one after the other without a wait: only the last is ever shown.
    await s.run(`const st = window.__corvellaTest.state(); for (let i = 0; i < 3; i++) st.openLocalTab(); return true;`);
    let asked = 0;
    // What `stty size` says in every pane, asked anew each time; ready when
    // every pane has answered and all answers are the same.
    let said = [];
    const sizes = async (what) =>
      waitFor(
        what,
        async () => {
          const panes = ((await tabsOf(s)) ?? []).flatMap((t) => t.panes);
          if (panes.length !== 3 || !panes.every((p) => p.status === 'connected' && p.sessionId)) return null;
          const mark = `SZ${++asked}`;
          for (const p of panes) await send(s, p.sessionId, `echo ${mark.slice(0, 2)}''${mark.slice(2)} $(stty size)\n`);
          await sleep(1000);
          said = [];
          for (const p of panes) {
            const line = ((await screen(s, p.id)) ?? []).map((l) => l.trim()).findLast((l) => l.startsWith(`${mark} `));
            said.push(line ? line.slice(mark.length + 1) : 'no answer');
          }
          return said.every((x) => x === said[0] && x !== 'no answer') ? said[0] : null;
        },
        60000,
        500,
      ).catch((err) => {
        throw new Error(`${err.message}; the panes' sizes: ${JSON.stringify(said)}`);
      });
    const opened = await sizes('every pane of the tabs opened at once at one size');
    const [rows, cols] = opened.split(' ').map(Number);
    assert(rows > 5 && cols > 10, `the panes run at ${opened}`);
    await quit(box, s);
    await s.close();

    s = await startProgram(box);
    await hooks(s);
    const restored = await sizes('every restored pane at one size');
    assert(restored === opened, `restored at ${restored}, opened at ${opened}`);

    const id = await managedWindow(box);
    const before = await windowSize(id);
    assert(before, 'the X server does not know the window');
    await resizeWindow(id, before.width - 200, before.height - 120);
    await waitFor('the window manager to size the window', async () => (await windowSize(id))?.width === before.width - 200);
    const after = await waitFor('every pane at a size of the smaller window', async () => {
      const now = await sizes('every pane at one size after the resize');
      return now !== restored ? now : null;
    });
    const [rowsAfter, colsAfter] = after.split(' ').map(Number);
    assert(rowsAfter < rows && colsAfter < cols, `after the resize ${after}, before ${restored}`);
  });

  test('a 1 MB cat of lines of multi-byte characters shows every line whole', async (box) => {
    const { s, pane } = await withOneLocalPane(box, startProgram, { scrollback: 30000 });
    // "…" and "—" hold the 0x80 continuation byte the widget's decoder lost when a write was cut there.
    const body = '…—。•'.repeat(12);
    const count = Math.ceil(1_048_576 / Buffer.byteLength(`0000 ${body}\n`));
    const lines = Array.from({ length: count }, (_, i) => `${String(i).padStart(5, '0')} ${body}`);
    writeFileSync(join(box.env.HOME, 'wide.txt'), `${lines.join('\n')}\n`);
    await send(s, pane.sessionId, `clear; cat ~/wide.txt; echo c''at-done\n`);
    await waitScreenLine(s, pane.id, 'cat-done', 120000);
    const shown = (await screen(s, pane.id, count + 40)).filter((l) => /^\d{5} /.test(l));
    const broken = shown.filter((l, i) => l !== lines[i]);
    assert(shown.length === count, `${shown.length} of ${count} lines shown`);
    assert(broken.length === 0, `${broken.length} lines not whole, the first: ${JSON.stringify(broken[0])}`);
  });

  test('a paste holding Ctrl+C into bash with bracketed paste on runs nothing of it', async (box) => {
    const { s, pane } = await withOneLocalPane(box, startProgram);
    await send(s, pane.sessionId, `exec bash --norc --noprofile -i\n`);
    await send(s, pane.sessionId, `echo r''eady\n`);
    await waitScreenLine(s, pane.id, 'ready');
    const mark = join(box.env.HOME, 'pasted-ran');
    // Through the page's own paste road: a paste event on the terminal's input.
    await s.run(
      `const area = document.querySelector(arguments[0]);
       const data = new DataTransfer();
       data.setData('text/plain', arguments[1]);
       area.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
       return true;`,
      `[data-pane-id="${pane.id}"] .xterm-helper-textarea`,
      'echo one\u0003touch ~/pasted-ran\n\u001b[201~touch ~/pasted-ran\n',
    );
    await sleep(1500);
    // Ctrl+U drops what the paste left on the line; then a harmless command.
    await send(s, pane.sessionId, `\u0015echo a''fter\n`);
    await waitScreenLine(s, pane.id, 'after');
    assert(!existsSync(mark), 'the pasted command ran');
  });

  test('a click on a plain web address and on an OSC 8 link hands each to the system handler of https', async (box) => {
    const seen = join(box.root, 'opened.txt');
    const script = join(box.root, 'browser.sh');
    writeFileSync(script, `#!/bin/sh\necho "$1" >> "${seen}"\n`, { mode: 0o755 });
    const apps = join(box.env.XDG_DATA_HOME, 'applications');
    mkdirSync(apps, { recursive: true });
    writeFileSync(
      join(apps, 'e2e-browser.desktop'),
      `[Desktop Entry]\nType=Application\nName=E2E browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n`,
    );
    writeFileSync(
      join(box.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      '[Default Applications]\nx-scheme-handler/https=e2e-browser.desktop\nx-scheme-handler/http=e2e-browser.desktop\n',
    );
    const { s, pane } = await withOneLocalPane(box, startProgram);
    await send(s, pane.sessionId, `clear; printf 'see https://example.com/plain now\\n\\033]8;;https://example.org/target\\007the-docs\\033]8;;\\007\\n'\n`);
    await waitScreenLine(s, pane.id, 'the-docs');
    for (const text of ['https://example.com/plain', 'the-docs']) {
      // The screen reader reads the buffer; the rows are drawn a frame or more later.
      await waitFor(`${text} drawn and clicked`, () => s.run(
        `const rows = [...document.querySelectorAll(arguments[0] + ' .xterm-rows > div')];
         const row = rows.find((r) => r.textContent.includes(arguments[1]) && !r.textContent.includes('printf'));
         if (!row) return false;
         const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
         let node;
         while ((node = walker.nextNode()) && !node.textContent.includes(arguments[1]));
         if (!node) return false;
         const range = document.createRange();
         const at = node.textContent.indexOf(arguments[1]);
         range.setStart(node, at + 2);
         range.setEnd(node, at + 3);
         const b = range.getBoundingClientRect();
         const screen = document.querySelector(arguments[0] + ' .xterm-screen');
         const opts = { clientX: b.left + b.width / 2, clientY: b.top + b.height / 2, bubbles: true, button: 0 };
         screen.dispatchEvent(new MouseEvent('mousemove', opts));
         screen.dispatchEvent(new MouseEvent('mousedown', opts));
         screen.dispatchEvent(new MouseEvent('mouseup', opts));
         screen.dispatchEvent(new MouseEvent('click', opts));
         return true;`,
        `[data-pane-id="${pane.id}"]`,
        text,
      ), 60000);
    }
    const opened = await waitFor('both addresses at the handler', async () => {
      const got = existsSync(seen) ? readFileSync(seen, 'utf8').trim().split('\n').sort() : [];
      return got.length >= 2 ? got : null;
    }, 60000);
    assert(
      JSON.stringify(opened) === JSON.stringify(['https://example.com/plain', 'https://example.org/target']),
      `the handler got ${JSON.stringify(opened)}`,
    );
  });

  test('bash and vim and the pane agree on the cells of emoji, skin tones and Devanagari: lines edited in them show what they hold', async (box) => {
    const { s, pane } = await withOneLocalPane(box, startProgram);
    await send(s, pane.sessionId, `exec bash --norc --noprofile -i\n`);
    await send(s, pane.sessionId, `PS1='$ '\n`);
    let lines = [];
    const shown = async () => (lines = ((await screen(s, pane.id)) ?? []).map((l) => l.trimEnd()));
    const withScreen = (err) => {
      throw new Error(`${err.message}: ${JSON.stringify(lines.filter(Boolean).slice(-4))}`);
    };
    // Keys go to bash only once its fresh prompt is drawn: typed right after
    // a Ctrl+C, bash takes them into the line it was leaving and draws them
    // over that line, with no new prompt (a loaded machine was slow enough).
    const atPrompt = () =>
      waitFor('a fresh "$ " prompt', async () => (await shown()).filter(Boolean).at(-1) === '$', 60000).catch(withScreen);
    for (const word of ['❤️ab', '👍🏽ok', 'किab', '✔️c end']) {
      await atPrompt();
      // Typed, then Ctrl+A, X, Ctrl+E, Y: bash moves the cursor by the widths it counts.
      await send(s, pane.sessionId, `echo ${word}`);
      await send(s, pane.sessionId, '\u0001X\u0005Y');
      const want = `$ Xecho ${word}Y`;
      await waitFor(`"${want}" on the screen`, async () => (await shown()).includes(want), 60000).catch(withScreen);
      await send(s, pane.sessionId, '\u0003');
    }
    await atPrompt();
    // vim draws what it was typed where it counts its cells, over a line it then redraws.
    await send(s, pane.sessionId, `vim -u NONE -N -n\n`);
    await waitFor('vim', async () => ((await screen(s, pane.id)) ?? []).some((l) => l.startsWith('~')), 60000);
    await send(s, pane.sessionId, 'ia❤️b✔️c end\u001b0i>\u001b');
    let last = [];
    await waitFor('the line as vim holds it', async () => (last = (await screen(s, pane.id, 200)) ?? []).some((l) => l.trimEnd() === '>a❤️b✔️c end'), 60000).catch((err) => {
      throw new Error(`${err.message}: ${JSON.stringify(last.slice(0, 4))}`);
    });
    await send(s, pane.sessionId, ':q!\r');
  });
}
