// End-to-end tests of files handed to a pane, against a real sshd with a
// throw-away account whose password the sandbox's keyring holds: dropped
// items reach the server's paste folder with their folders' shape and
// their paths typed in, quoted so that no name runs a command, and a drop
// over the limits fails before anything reaches sshd; the side panel's
// Files view lists the server and a row dragged onto the pane types its
// quoted path; a clipboard image (put there by xclip) pasted with
// Ctrl+Shift+V lands on the pane's computer as the same pixels with its
// path waiting on the command line, and text beside an image pastes the text.
// The SFTP window, against the same server: the host-key question, folder
// changes, drags and double-clicks that copy, a Cancel that keeps the old
// file, edits in the default program going back, rows sent onto the main
// window's server list, and an upload that outlives its window.

import { execFileSync } from 'node:child_process';
import { appendFileSync, chownSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { KEY, waitFor, skip } from './webdriver.mjs';
import { BASE_SETTINGS, screen, writeFixtureStore } from './tab_tests.mjs';
import { sshFixture, start } from './servers_tests.mjs';
import { sshdUnavailable } from './sshd_fixture.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SERVER_ID = 'e2e-files';
const SERVER_NAME = 'files sshd';
// Typed first, so that the paths typed after it come back one per line.
const PRINT_ARGS = "printf '<%s>\\n' ";
// A dropped name that would run a command if typed unquoted.
const ODD = 'it is $(touch pwned).txt';

/** The question card's text, or null while none shows. */
const cardText = (s) => s.run(`return document.querySelector('.confirm-overlay .confirm-msg')?.textContent ?? null;`);

/** The card's question, once one shows that matches `wanted`. */
async function waitConfirm(s, wanted) {
  try {
    return await waitFor(`a card saying ${wanted}`, async () => {
      const text = await cardText(s);
      return text && wanted.test(text) ? text : null;
    });
  } catch (err) {
    // What the window shows instead says why.
    const shown = await s.run(
      `return { cards: [...document.querySelectorAll('.term-card, .confirm-card')].map((c) => c.textContent),
                panes: window.__corvellaTest.state().tabs.length, toasts: window.__corvellaTest.toasts() };`,
    );
    const pane = await activePane(s);
    const lines = pane ? await screen(s, pane.id) : null;
    throw new Error(`${err.message}; shown ${JSON.stringify(shown)}; pane ${JSON.stringify(pane)}; ` +
      `screen ${JSON.stringify(lines?.filter((l) => l.trim()))}`);
  }
}
const acceptConfirm = (s) => s.run(`document.querySelector('.confirm-overlay .confirm-actions .btn.danger').click();`);

/** The active tab's active pane as the page holds it. */
const activePane = (s) =>
  s.run(`const st = window.__corvellaTest.state(); const tab = st.tabs.find((t) => t.id === st.activeTabId);
         const walk = (l) => l.type === 'pane' ? [l.pane] : [...walk(l.a), ...walk(l.b)];
         const p = tab && walk(tab.layout).find((x) => x.id === tab.activePaneId);
         return p ? { id: p.id, kind: p.kind, status: p.status, sessionId: p.sessionId ?? null } : null;`);

/** Waits for the active pane's shell prompt and gives its terminal the keyboard. */
async function readyPane(s, kind) {
  const pane = await waitFor(`the ${kind} pane connected`, async () => {
    const p = await activePane(s);
    return p?.kind === kind && p.status === 'connected' ? p : null;
  });
  await waitFor('the shell prompt', async () => (await screen(s, pane.id))?.some((l) => /[$#] ?$/.test(l)), 60000, 200);
  await focusPane(s, pane.id);
  return pane;
}

/** Gives the pane's terminal the keyboard. */
async function focusPane(s, paneId) {
  await waitFor('the terminal focused', async () => {
    await s.run(`document.querySelector(\`[data-pane-id="\${arguments[0]}"] textarea\`)?.focus();`, paneId);
    return s.run(`return document.activeElement?.closest('[data-pane-id]')?.dataset.paneId === arguments[0];`, paneId);
  });
}

/** The screen's line that holds `text`, once one does; else what the window shows instead. */
async function waitLineWith(s, paneId, text) {
  try {
    return await waitFor(`"${text}" on the screen`, async () =>
      (await screen(s, paneId))?.find((l) => l.includes(text)) ?? null,
    );
  } catch (err) {
    const shown = await s.run(
      `const t = window.__corvellaTest; return { notice: document.querySelector('.paste-toast')?.textContent ?? null,
         drop: document.querySelector('.drop-toast')?.textContent ?? null, toasts: t.toasts(),
         files: document.querySelector('.files-view')?.textContent ?? null,
         calls: ['upload_clipboard_image', 'upload_image_bytes', 'upload_dropped'].map((c) => t.calls(c)) };`,
    );
    const lines = await screen(s, paneId);
    throw new Error(`${err.message}; shown ${JSON.stringify(shown)}; screen ${JSON.stringify(lines?.filter((l) => l.trim()))}`);
  }
}

/**
 * Saves server `id` on the loopback `port` for `account` in the sandbox's
 * servers.toml, with the account's password in its keyring (running).
 */
export function saveServer(box, { id, name, port, account }) {
  appendFileSync(
    join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'),
    `\n[[servers]]\nid = "${id}"\nkind = "ssh"\nname = "${name}"\nhost = "127.0.0.1"\n` +
      `port = ${port}\nuser = "${account.name}"\nauth = "password"\nterm = "xterm-256color"\n`,
  );
  // Under the program's schema name, which its lookups match.
  const attributes = ['xdg:schema', 'com.corvella.Credential', 'service', 'Corvella', 'account', id];
  execFileSync('secret-tool', ['store', '--label', 'Corvella', ...attributes], {
    env: box.env,
    input: account.password,
  });
}

/**
 * A saved server for a throw-away account with its password in the
 * sandbox's keyring, and the program started with it in its page store.
 */
export async function savedServer(box, startProgram, tag, settings = {}) {
  const { account, sshd } = await sshFixture(box, tag);
  writeFixtureStore(box, { ...BASE_SETTINGS, startupMode: 'none', ...settings });
  saveServer(box, { id: SERVER_ID, name: SERVER_NAME, port: sshd.port, account });
  const s = await start(box, startProgram);
  await waitFor('the saved server in the page store', async () =>
    s.run(`return window.__corvellaTest.state().servers?.some((x) => x.id === arguments[0]);`, SERVER_ID),
  );
  return { s, account, sshd };
}

/** The saved server of `savedServer` with its SSH tab connected after the host-key question. */
export async function serverPane(box, startProgram, tag, settings = {}) {
  const { s, account, sshd } = await savedServer(box, startProgram, tag, settings);
  await openServerTab(s, SERVER_ID, sshd);
  const pane = await readyPane(s, 'ssh');
  return { s, account, sshd, pane };
}

/** Opens saved server `id`'s SSH tab and accepts its host key, which is `sshd`'s. */
export async function openServerTab(s, id, sshd) {
  await s.run(
    `const st = window.__corvellaTest.state(); st.openSshTab(st.servers.find((x) => x.id === arguments[0]));`,
    id,
  );
  const ask = await waitConfirm(s, /Fingerprint:/);
  assert(ask.includes(sshd.fingerprint), `the card shows ${sshd.fingerprint}: ${ask}`);
  await acceptConfirm(s);
}

/** sshd's log lines of incoming connections so far. */
export const connectionsSeen = (sshd) => (sshd.proc.output.match(/Connection from /g) ?? []).length;

const here = dirname(fileURLToPath(import.meta.url));

/** Whether the X clipboard tool is there; says so when it is not. */
function haveXclip() {
  try {
    execFileSync('xclip', ['-version'], { stdio: 'ignore' });
    return true;
  } catch {
    console.log('  xclip missing (Debian package xclip): the paste steps are skipped');
    return false;
  }
}

// GdkPixbuf through python3-gi, the library the program reads the clipboard image with.
const PIXBUF = 'import sys, gi\n' + "gi.require_version('GdkPixbuf', '2.0')\n" + 'from gi.repository import GdkPixbuf, GLib\n';

/** Writes an 8-bit RGBA PNG of `pixels` (rows top first, no padding). */
function writeRgbaPng(file, width, height, pixels) {
  const script =
    PIXBUF +
    'w, h = int(sys.argv[2]), int(sys.argv[3])\n' +
    'p = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes.fromhex(sys.argv[4])), GdkPixbuf.Colorspace.RGB, True, 8, w, h, w * 4)\n' +
    "p.savev(sys.argv[1], 'png', [], [])\n";
  execFileSync('/usr/bin/python3', ['-c', script, file, String(width), String(height), pixels.toString('hex')]);
}

/** The file's pixels as GdkPixbuf decodes them: {width, height, channels, rgba (hex)}. */
function decodedPixels(file) {
  const script =
    PIXBUF +
    'p = GdkPixbuf.Pixbuf.new_from_file(sys.argv[1])\n' +
    'data = p.get_pixels(); w, h, n, stride = p.get_width(), p.get_height(), p.get_n_channels(), p.get_rowstride()\n' +
    'print(w, h, n, b"".join(data[y * stride:y * stride + w * n] for y in range(h)).hex())\n';
  const [w, h, n, hex] = execFileSync('/usr/bin/python3', ['-c', script, file], { encoding: 'utf8' }).trim().split(' ');
  return { width: Number(w), height: Number(h), channels: Number(n), rgba: hex };
}

/** The PNG files of a paste folder, by name. */
const pngsIn = (folder) =>
  existsSync(folder) ? readdirSync(folder).filter((n) => /^paste-\d{8}-\d{6}\.\d{3}\.png$/.test(n)).sort() : [];

/** Puts `source` on the clipboard as image/png alone, through xclip. */
async function clipboardImage(box, source) {
  // In the foreground, so that the sandbox ends it by its process id.
  box.spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', source]);
  await waitFor('the image on the clipboard', async () =>
    execFileSync('xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS'], { env: box.env, encoding: 'utf8', stdio: 'pipe' })
      .split('\n')
      .includes('image/png'),
  );
}

/** Records every text the pane notices show, however briefly, in window.__notices. */
const recordNotices = (s) =>
  s.run(`if (!window.__notices) {
           window.__notices = [];
           new MutationObserver(() => {
             for (const n of document.querySelectorAll('.paste-toast')) {
               if (window.__notices.at(-1) !== n.textContent) window.__notices.push(n.textContent);
             }
           }).observe(document.body, { subtree: true, childList: true, characterData: true });
         }
         return true;`);

/** The middle of the first element of `css` in the viewport, or null. */
export const centreOf = (s, css) =>
  s.run(
    `const el = document.querySelector(arguments[0]); if (!el) return null; const r = el.getBoundingClientRect();
     return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
    css,
  );

/** A press at `from`, moves past the drag threshold, and a release at `to`, as a mouse does. */
export async function pointerDrag(s, from, to) {
  const actions = [
    { type: 'pointerMove', x: from.x, y: from.y, origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerMove', x: from.x + 12, y: from.y + 6, origin: 'viewport', duration: 100 },
    { type: 'pointerMove', x: to.x, y: to.y, origin: 'viewport', duration: 200 },
    { type: 'pointerUp', button: 0 },
  ];
  await s.req('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.req('DELETE', '/actions');
}

export function sftpTests({ test, startProgram }) {
  test('files: dropped items reach the server paste folder with their shape and their paths typed; drops over the limits fail before sshd sees them; a Files view row dragged onto the pane types its path; a pasted clipboard image lands on the pane\'s computer, text beside it pastes the text', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { s, account, sshd, pane } = await serverPane(box, startProgram, 'drop', { dropUploadMaxMb: 1 });
    const local = join(box.root, 'drop');
    mkdirSync(join(local, 'tree', 'deep'), { recursive: true });
    writeFileSync(join(local, 'tree', 'deep', 'a.txt'), 'deep file\n');
    writeFileSync(join(local, 'tree', 'top.txt'), 'top file\n');
    writeFileSync(join(local, ODD), 'odd name\n');

    await s.type(PRINT_ARGS);
    await s.test('emit', {
      event: 'corvella://drag-drop',
      payload: { paths: [join(local, 'tree'), join(local, ODD)], position: { x: 10, y: 10 } },
    });
    const pastes = join(account.home, '.corvella', 'pastes');
    const top = await waitFor('the dropped folder on the server', async () =>
      (existsSync(pastes) ? readdirSync(pastes) : []).find((n) => n.endsWith('-tree')),
    );
    // The paths are typed once every file is up, so the tree is whole by then.
    await waitLineWith(s, pane.id, `${pastes}/${top}`);
    assert(readFileSync(join(pastes, top, 'deep', 'a.txt'), 'utf8') === 'deep file\n', 'the deep file differs');
    assert(readFileSync(join(pastes, top, 'top.txt'), 'utf8') === 'top file\n', 'the top file differs');
    const odd = readdirSync(pastes).find((n) => n.endsWith(`-${ODD}`));
    assert(odd, `the odd name on the server: ${readdirSync(pastes)}`);
    // Both paths wait on the line; submitted, each comes back whole and runs nothing.
    await s.type('\n');
    await waitLineWith(s, pane.id, `<${pastes}/${top}>`);
    await waitLineWith(s, pane.id, `<${pastes}/${odd}>`);
    assert(!existsSync(join(account.home, 'pwned')), 'a dropped name ran a command');

    // Over the limits: the window says so and sshd sees no connection.
    const before = connectionsSeen(sshd);
    const many = join(local, 'many');
    mkdirSync(many);
    for (let i = 0; i < 5001; i++) writeFileSync(join(many, String(i)), '');
    writeFileSync(join(local, 'big.bin'), Buffer.alloc(1024 * 1024 + 1));
    const cases = [
      { path: many, text: '5001 files is more than the 5000 one drop can carry' },
      { path: join(local, 'big.bin'), text: '2 MB in total is over the 1 MB drop limit' },
    ];
    for (const c of cases) {
      await s.test('emit', { event: 'corvella://drag-drop', payload: { paths: [c.path], position: { x: 10, y: 10 } } });
      await waitFor(`"${c.text}"`, async () =>
        s.run(`return document.querySelector('.drop-toast')?.textContent.includes(arguments[0]) ?? false;`, c.text),
      );
    }
    assert(connectionsSeen(sshd) === before, `sshd saw a connection: ${sshd.proc.output.slice(-2000)}`);

    // The side panel's Files view lists the server's home; a row dragged
    // onto the pane types its path, quoted.
    writeFileSync(join(account.home, ODD), 'in the home\n');
    execFileSync('chown', [account.name, join(account.home, ODD)]);
    await s.run(`window.__corvellaTest.state().toggleSessions(true); return true;`);
    // The panel's host starts on this PC; the server is offered once it has a connected pane.
    await s.click('.sessions-views [data-view="files"]');
    await s.click('.sessions-panel .files-host > button');
    await s.click('.sessions-panel .files-hosts [role="option"]:nth-child(2)');
    const row = `.files-view .files-row[data-name="${ODD}"]`;
    const from = await waitFor('the home listed in the Files view', async () => centreOf(s, row)).catch(async (err) => {
      const shown = await s.run(`return document.querySelector('.sessions-panel')?.textContent ?? 'no panel';`);
      throw new Error(`${err.message}; the panel shows ${JSON.stringify(shown)}`);
    });
    const to = await centreOf(s, `[data-pane-id="${pane.id}"]`);
    await focusPane(s, pane.id);
    await s.type('clear\n');
    await waitFor('the screen cleared', async () => !(await screen(s, pane.id))?.some((l) => l.includes('pwned')));
    await s.type(PRINT_ARGS);
    await pointerDrag(s, from, to);
    // The narrower pane may wrap the line: its quoted end is enough.
    await waitLineWith(s, pane.id, "pwned).txt'");
    // The press in the panel took the keyboard, as it does for a person, who clicks back into the pane.
    await focusPane(s, pane.id);
    await s.type('\n');
    await waitLineWith(s, pane.id, `<${account.home}/${ODD}>`);
    assert(!existsSync(join(account.home, 'pwned')), 'a dragged name ran a command');
    await s.run(`window.__corvellaTest.state().toggleSessions(false); return true;`);

    if (haveXclip()) await pasteSteps(box, s, account, pane);
  });

  sftpWindowTests({ test, startProgram });
}

/**
 * Ctrl+Shift+V with an image alone on the clipboard stores it on the
 * pane's computer and types its path; with text beside the image the text
 * is pasted and nothing is stored.
 */
async function pasteSteps(box, s, account, pane) {
  // Six pixels, one half transparent and one fully transparent.
  const pixels = Buffer.from([
    255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 16, 32, 48, 128, 200, 100, 50, 0, 255, 255, 255, 255,
  ]);
  const source = join(box.root, 'shot.png');
  writeRgbaPng(source, 3, 2, pixels);
  await clipboardImage(box, source);
  await recordNotices(s);

  // The typed path becomes printf's one argument: quoted right, it comes back whole.
  await focusPane(s, pane.id);
  await s.type('clear\n');
  await s.type(PRINT_ARGS);
  await s.keys([KEY.ctrl, KEY.shift, 'v']);
  const pastes = join(account.home, '.corvella', 'pastes');
  await waitLineWith(s, pane.id, `${pastes}/paste-`);
  const [name] = await waitFor('the pasted file on the server', async () => {
    const names = pngsIn(pastes);
    return names.length === 1 ? names : null;
  });
  const stored = join(pastes, name);
  const decoded = decodedPixels(stored);
  assert(
    decoded.width === 3 && decoded.height === 2 && decoded.channels === 4 && decoded.rgba === pixels.toString('hex'),
    `the stored image: ${JSON.stringify(decoded)}`,
  );
  // The path waited on the line until Enter.
  await s.type('\n');
  await waitLineWith(s, pane.id, `<${stored}>`);
  const notices = await s.run(`return window.__notices;`);
  assert(notices.includes('✔ Uploaded · path inserted'), `the pane's notices: ${JSON.stringify(notices)}`);

  // A local pane: the image is kept on this PC under the private home.
  await s.run(`window.__corvellaTest.state().openLocalTab(); return true;`);
  const local = await readyPane(s, 'local');
  await s.type(PRINT_ARGS);
  await s.keys([KEY.ctrl, KEY.shift, 'v']);
  const mine = join(box.env.HOME, '.corvella', 'pastes');
  await waitLineWith(s, local.id, `${mine}/paste-`);
  const kept = pngsIn(mine);
  assert(kept.length === 1, `local pastes: ${JSON.stringify(kept)}`);
  assert(decodedPixels(join(mine, kept[0])).rgba === pixels.toString('hex'), 'the local copy differs');
  await s.type('\n');
  await waitLineWith(s, local.id, `<${join(mine, kept[0])}>`);

  // Text beside an image: the text is pasted, no image is stored.
  const owner = box.spawn('/usr/bin/python3', [join(here, 'clipboard_owner.py'), 'text beside an image', source]);
  await waitFor('the text and the image on the clipboard', async () => owner.output.includes('owner'));
  const uploads = await s.run(`return window.__corvellaTest.calls('upload_clipboard_image');`);
  await s.type(PRINT_ARGS);
  await s.keys([KEY.ctrl, KEY.shift, 'v']);
  await waitLineWith(s, local.id, `${PRINT_ARGS}text beside an image`);
  await s.type('\n');
  await waitLineWith(s, local.id, '<text>');
  assert(pngsIn(mine).length === 1, `an image was stored beside the text: ${JSON.stringify(pngsIn(mine))}`);
  const after = await s.run(`return window.__corvellaTest.calls('upload_clipboard_image');`);
  assert(after === uploads, `the clipboard image was asked for (${uploads} → ${after})`);
}


// ---- The SFTP window ----

/** The window's status line (absent while a progress line shows). */
const statusLine = (s) => s.run(`return document.querySelector('[data-status]')?.textContent ?? null;`);

/** Waits for the status line to read `wanted` (a text or a pattern); else says what it read. */
async function waitStatus(s, wanted) {
  const test = (t) => t !== null && (typeof wanted === 'string' ? t === wanted : wanted.test(t));
  let last = null;
  try {
    return await waitFor(`the status "${wanted}"`, async () => {
      last = await statusLine(s);
      return test(last) ? last : null;
    });
  } catch (err) {
    throw new Error(`${err.message}; the status reads ${JSON.stringify(last)}`);
  }
}

/** Waits for a question card matching `wanted` and answers it with OK; its text. */
export async function answerCard(s, wanted) {
  const text = await waitFor(`a card saying ${wanted}`, async () => {
    const t = await cardText(s);
    return t && wanted.test(t) ? t : null;
  });
  await s.click('.confirm-overlay .confirm-actions .btn.danger');
  return text;
}

export const rowOf = (side, name) => `[data-pane="${side}"] .sftp-row[data-name="${name}"]`;

/**
 * Delivers to the row `css` the event that a right-click (`contextmenu`) or
 * a double-click (`dblclick`) of a mouse gives the page. WebKit's driver
 * makes neither: its right button stays held after a right-click, so that
 * every later left press arrives as a chord without a press, and two clicks
 * in a row stay two clicks.
 */
async function rowEvent(s, css, type) {
  const at = await centreOf(s, css);
  await s.run(
    `document.querySelector(arguments[0]).dispatchEvent(new MouseEvent(arguments[2],
       { bubbles: true, cancelable: true, button: arguments[2] === 'contextmenu' ? 2 : 0, detail: 2,
         clientX: arguments[1].x, clientY: arguments[1].y }));`,
    css,
    at,
    type,
  );
}

/** Clicks the item of the open row menu that reads `label`. */
async function menuItem(s, label) {
  await waitFor(`the menu item ${label}`, async () =>
    s.run(
      `const item = [...document.querySelectorAll('.sftp-menu button')].find((b) => b.textContent === arguments[0]);
       item?.setAttribute('data-e2e-item', ''); return !!item;`,
      label,
    ),
  );
  await s.click('[data-e2e-item]');
}

/** A file in the account's home, owned by the account, as its own programs would leave it. */
function serverFile(account, name, content) {
  const file = join(account.home, name);
  writeFileSync(file, content);
  execFileSync('chown', [`${account.name}:`, file]);
  return file;
}

/**
 * The sandbox's default program for text files: a script that appends a
 * line to the file it is given, as an editor's save would.
 */
function fakeEditor(box) {
  const script = join(box.root, 'editor.sh');
  writeFileSync(script, '#!/bin/sh\necho "added by the editor" >> "$1"\n', { mode: 0o755 });
  const apps = join(box.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'e2e-editor.desktop'),
    `[Desktop Entry]\nType=Application\nName=E2E editor\nExec=${script} %f\nMimeType=text/plain;\nNoDisplay=true\n`,
  );
  writeFileSync(join(box.env.XDG_CONFIG_HOME, 'mimeapps.list'), '[Default Applications]\ntext/plain=e2e-editor.desktop\n');
}

/**
 * In the page, once the batch's first progress shows, presses the element
 * `css` (Cancel, or a close of the window when `close` is set) at once;
 * answers the progress line seen then. Pressed from the page, the press
 * lands within a block or two of the start whatever the machine's load.
 */
const atFirstProgress = (s, css, close = false) =>
  s.call(
    `(css, close) => new Promise((resolve) => {
       const press = () => {
         const line = document.querySelector('[data-progress]');
         const target = css ? document.querySelector(css) : null;
         if (!line || (css && !target)) return false;
         const seen = line.textContent;
         if (close) window.webkit.messageHandlers.corvella.postMessage(JSON.stringify({ cmd: 'plugin:window|close', args: {} }));
         else target.click();
         resolve(seen);
         return true;
       };
       if (press()) return;
       const watch = new MutationObserver(() => press() && watch.disconnect());
       watch.observe(document.body, { subtree: true, childList: true, characterData: true });
     })`,
    css,
    close,
  );

/** The window handles WebDriver drives, once there are `n`. */
export const handlesWhen = (s, n) =>
  waitFor(`${n} window handles`, async () => {
    const all = (await s.req('GET', '/window/handles')).value;
    return all.length === n ? all : null;
  }, 180000);

// Large enough that a Cancel pressed at the first progress event lands
// long before the last block: on two cores kept busy by other work the
// press has landed within the first 2 MB.
const BIG_MIB = 16;

function sftpWindowTests({ test, startProgram }) {
  test('sftp window: a folder of names that are not UTF-8 lists them, U+FFFD where their bytes are invalid, downloads, deletes, renames and uploads them by their own bytes, and both windows live on', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { s, account } = await savedServer(box, startProgram, 'latin');
    // Latin-1, 0xFF/0xFE, a lone continuation, an encoded surrogate, a cut sequence.
    const names = [[0x63, 0x61, 0x66, 0xe9], [0xff, 0xfe, 0x78], [0x61, 0x80, 0x62], [0xed, 0xa0, 0x80, 0x73], [0x63, 0xe2, 0x82]];
    for (const bytes of names) {
      const file = Buffer.concat([Buffer.from(`${account.home}/`), Buffer.from(bytes), Buffer.from('.txt')]);
      writeFileSync(file, 'latin\n');
      // chown(1) would take the name as text: the owner is set by the bytes.
      const home = statSync(account.home);
      chownSync(file, home.uid, home.gid);
    }
    await s.test('automate_windows', { on: true });
    const main = (await s.req('GET', '/window')).value;
    await s.run(`const st = window.__corvellaTest.state(); st.openSftp(st.servers.find((x) => x.id === arguments[0]));`, SERVER_ID);
    const sftp = (await handlesWhen(s, 2)).find((h) => h !== main);
    await s.req('POST', '/window', { handle: sftp });
    await answerCard(s, /Fingerprint:/);
    await waitFor('the remote home listed', async () =>
      s.run(`return document.querySelector('[data-pane="remote"] [data-path-label]')?.textContent === arguments[0];`, account.home),
    );
    for (const bytes of names) {
      const shown = Buffer.concat([Buffer.from(bytes), Buffer.from('.txt')]).toString('utf8');
      assert(shown.includes('\uFFFD'), `the name ${shown} shows no U+FFFD`);
      await waitFor(`the row of ${JSON.stringify(shown)}`, async () => centreOf(s, rowOf('remote', shown)));
    }

    // Each act lands on the name's own bytes, on the server and on this PC.
    const named = (folder, bytes, tail = '.txt') => Buffer.concat([Buffer.from(`${folder}/`), Buffer.from(bytes), Buffer.from(tail)]);
    const shownOf = (bytes) => Buffer.concat([Buffer.from(bytes), Buffer.from('.txt')]).toString('utf8');
    const [down, gone, moved] = names;
    await rowEvent(s, rowOf('remote', shownOf(down)), 'dblclick');
    await waitStatus(s, '✔ downloaded 1 file');
    assert(readFileSync(named(box.env.HOME, down)).toString() === 'latin\n', 'the download did not land under its own bytes');
    await s.click(`${rowOf('remote', shownOf(gone))} [data-remove]`);
    await answerCard(s, /^Delete "/);
    await waitFor('the removed row gone', async () => !(await centreOf(s, rowOf('remote', shownOf(gone)))));
    assert(!existsSync(named(account.home, gone)), 'the delete did not reach the name on the server');
    await rowEvent(s, rowOf('remote', shownOf(moved)), 'contextmenu');
    await menuItem(s, 'Rename');
    const field = `${rowOf('remote', shownOf(moved))} input`;
    await waitFor('the name field', async () => s.run(`return document.activeElement === document.querySelector(arguments[0]);`, field));
    await s.run(`document.querySelector(arguments[0]).select();`, field);
    await s.type('renamed.txt\n');
    await waitFor('the renamed row', async () => centreOf(s, rowOf('remote', 'renamed.txt')));
    assert(!existsSync(named(account.home, moved)) && existsSync(join(account.home, 'renamed.txt')), 'the rename missed the name on the server');
    // The download, changed here, goes back up over the server's copy.
    writeFileSync(named(box.env.HOME, down), 'back up\n');
    await waitFor('this PC lists the download', async () => centreOf(s, rowOf('local', shownOf(down))));
    await pointerDrag(s, await centreOf(s, rowOf('local', shownOf(down))), await centreOf(s, '[data-pane="remote"] .sftp-list'));
    await answerCard(s, /already exists\. Overwrite\?$/);
    await waitStatus(s, '✔ uploaded 1 file');
    assert(readFileSync(named(account.home, down)).toString() === 'back up\n', 'the upload did not land under its own bytes');
    // The main window lives on beside it.
    await s.req('POST', '/window', { handle: main });
    assert(await s.run(`return document.getElementById('root').childElementCount > 0;`), 'the main window is blank');
    const call = await s.invoke('take_initial_cwd');
    assert(call.ok, `the main page's call: ${JSON.stringify(call)}`);
  });

  test('sftp window: the host-key question once, then home; make, rename, delete; drags upload, a double-click downloads, a FIFO row says what it is, offers no edit and is never copied, a clash asks first; Cancel keeps the old file; edit in place sends the editor\'s save back and its folder goes with the session; rows sent onto the server list arrive numbered; closing mid-upload lets it finish', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    // Edit copies go under the program's temporary folder: this test's own.
    box.env.TMPDIR = join(box.root, 'tmp');
    mkdirSync(box.env.TMPDIR);
    fakeEditor(box);
    const { s, account, sshd } = await savedServer(box, startProgram, 'win');
    const local = box.env.HOME;
    writeFileSync(join(local, 'up.txt'), 'from this PC\n');
    const big = Buffer.alloc(BIG_MIB * 1024 * 1024, 'x');
    writeFileSync(join(local, 'big.bin'), big);
    serverFile(account, 'fetch.txt', 'from the server\n');
    serverFile(account, 'notes.txt', 'first line\n');
    const oldBig = serverFile(account, 'big.bin', 'the old big file\n');
    execFileSync('mkfifo', [join(account.home, 'pipe')]);
    execFileSync('chown', [`${account.name}:`, join(account.home, 'pipe')]);

    // The window joins the WebDriver session as a handle of its own.
    await s.test('automate_windows', { on: true });
    const main = (await s.req('GET', '/window')).value;
    await s.run(`const st = window.__corvellaTest.state(); st.openSftp(st.servers.find((x) => x.id === arguments[0]));`, SERVER_ID);
    const sftp = (await handlesWhen(s, 2)).find((h) => h !== main);
    await s.req('POST', '/window', { handle: sftp });

    // The unknown host key is asked about once; then the home is listed.
    const ask = await answerCard(s, /Fingerprint:/);
    assert(ask.includes(sshd.fingerprint), `the card shows ${sshd.fingerprint}: ${ask}`);
    await waitFor('the remote home listed', async () =>
      s.run(`return document.querySelector('[data-pane="remote"] [data-path-label]')?.textContent === arguments[0];`, account.home),
    );
    await waitStatus(s, /^\d+ items$/);
    await waitFor('this PC listed', async () => centreOf(s, rowOf('local', 'up.txt')));
    assert(!(await s.run(`return !!document.querySelector('.confirm-overlay');`)), 'a second question after the trust');

    // Make a folder, rename it, and delete it: refused while it holds a file.
    await s.click('[data-pane="remote"] [data-new-folder]');
    await s.run(`document.querySelector('.sftp-new-folder input').focus();`);
    await s.type('made\n');
    await waitFor('the new folder listed', async () => centreOf(s, rowOf('remote', 'made')));
    assert(statSync(join(account.home, 'made')).isDirectory(), 'the folder is not on the server');
    await rowEvent(s, rowOf('remote', 'made'), 'contextmenu');
    await menuItem(s, 'Rename');
    const renameField = `${rowOf('remote', 'made')} input`;
    await waitFor('the name field', async () => s.run(`return document.activeElement === document.querySelector(arguments[0]);`, renameField));
    await s.run(`document.querySelector(arguments[0]).select();`, renameField);
    await s.type('kept\n');
    await waitFor('the renamed folder listed', async () => centreOf(s, rowOf('remote', 'kept')));
    assert(existsSync(join(account.home, 'kept')) && !existsSync(join(account.home, 'made')), 'the rename did not reach the server');
    serverFile(account, 'kept/inside.txt', 'inside\n');
    await s.click(`${rowOf('remote', 'kept')} [data-remove]`);
    await answerCard(s, /^Delete "kept"\?$/);
    await waitStatus(s, /^error: rmdir: /);
    assert(existsSync(join(account.home, 'kept', 'inside.txt')), 'the folder lost its file');
    rmSync(join(account.home, 'kept', 'inside.txt'));
    await s.click(`${rowOf('remote', 'kept')} [data-remove]`);
    await answerCard(s, /^Delete "kept"\?$/);
    await waitFor('the folder gone', async () => !(await centreOf(s, rowOf('remote', 'kept'))));
    assert(!existsSync(join(account.home, 'kept')), 'the empty folder is still on the server');

    // A row dragged across the panes uploads; a double-click downloads.
    await pointerDrag(s, await centreOf(s, rowOf('local', 'up.txt')), await centreOf(s, '[data-pane="remote"] .sftp-list'));
    await waitStatus(s, '✔ uploaded 1 file');
    assert(readFileSync(join(account.home, 'up.txt'), 'utf8') === 'from this PC\n', 'the uploaded file differs');
    await rowEvent(s, rowOf('remote', 'fetch.txt'), 'dblclick');
    await waitStatus(s, '✔ downloaded 1 file');
    assert(readFileSync(join(local, 'fetch.txt'), 'utf8') === 'from the server\n', 'the downloaded file differs');

    // A FIFO's row says what it is and offers no edit; a double-click is
    // refused with the reason, and so is its download, which the server never opens.
    const pipe = rowOf('remote', 'pipe');
    const pipeSays = 'pipe: a FIFO, not a regular file';
    const pipeRow = await s.run(
      `const row = document.querySelector(arguments[0]);
       return { title: row.querySelector('.sftp-name').title,
                edits: row.querySelectorAll('.sftp-actions button:not([data-transfer]):not([data-remove])').length };`,
      pipe,
    );
    assert(pipeRow.title === pipeSays && pipeRow.edits === 0, `the FIFO's row: ${JSON.stringify(pipeRow)}`);
    await rowEvent(s, pipe, 'dblclick');
    await waitStatus(s, pipeSays);
    await s.click(`${pipe} [data-transfer]`);
    await waitStatus(s, /a FIFO, not a regular file or folder — skipped/);
    assert(!existsSync(join(local, 'pipe')), 'the FIFO was copied');

    // Edit in place: the default program's save goes back to the server.
    // The pencil: the one row button that neither transfers nor removes.
    await s.click(`${rowOf('remote', 'notes.txt')} .sftp-actions button:not([data-transfer]):not([data-remove])`);
    await waitStatus(s, 'notes.txt uploaded ✓');
    assert(
      readFileSync(join(account.home, 'notes.txt'), 'utf8') === 'first line\nadded by the editor\n',
      `the edited file on the server: ${JSON.stringify(readFileSync(join(account.home, 'notes.txt'), 'utf8'))}`,
    );
    const edits = join(box.env.TMPDIR, `corvella-edit-${process.getuid()}`);
    assert(readdirSync(edits).length === 1, `edit folders: ${readdirSync(edits)}`);

    // Rows sent from this window onto the main window's server list: asked,
    // sent with a progress toast, numbered where the name is taken, and the
    // outcome comes back to this window.
    await s.req('POST', '/window', { handle: main });
    const row = `[data-server-drop="${SERVER_ID}"]`;
    const at = await waitFor('the server row', async () => centreOf(s, row));
    const inner = await s.invoke('plugin:window|inner_position');
    const scale = await s.invoke('plugin:window|scale_factor');
    assert(inner.ok && scale.ok, `the main window's geometry: ${JSON.stringify([inner, scale])}`);
    const screenPoint = { x: inner.v.x + at.x * scale.v, y: inner.v.y + at.y * scale.v };
    await s.test('emit', {
      event: 'sftp-xdrag',
      payload: {
        phase: 'drop',
        ...screenPoint,
        src: { label: `sftp-${SERVER_ID}`, serverId: SERVER_ID, serverName: SERVER_NAME, side: 'local', cwd: local, paths: [join(local, 'up.txt')] },
      },
    });
    const question = await waitFor('the send question', () => cardText(s));
    assert(
      question.startsWith('Send 1 file (13 B) from this PC to ') && question.includes(` on '${SERVER_NAME}'?`),
      `the question: ${question}`,
    );
    await s.click('.confirm-overlay .confirm-actions .btn.primary');
    const sent = await waitFor('the sent toast', async () =>
      (await s.run(`return window.__corvellaTest.toasts().map((t) => t.text);`)).find((t) =>
        new RegExp(`^Sent 1 file to .* on '${SERVER_NAME}'$`).test(t),
      ),
    );
    const toasts = await s.run(`return window.__corvellaTest.toasts().map((t) => t.text);`);
    assert(toasts.some((t) => t.startsWith(`Sending to '${SERVER_NAME}'… `)), `the toasts: ${JSON.stringify(toasts)}`);
    assert(readFileSync(join(account.home, 'up (2).txt'), 'utf8') === 'from this PC\n', `the numbered copy: ${readdirSync(account.home)}`);
    await s.req('POST', '/window', { handle: sftp });
    await waitStatus(s, sent);

    // A clash asks first; Cancel at the first progress leaves the old file whole.
    await pointerDrag(s, await centreOf(s, rowOf('local', 'big.bin')), await centreOf(s, '[data-pane="remote"] .sftp-list'));
    await answerCard(s, /^"big\.bin" already exists\. Overwrite\?$/);
    const seen = await atFirstProgress(s, '[data-cancel]');
    assert(seen.ok, `the Cancel press: ${JSON.stringify(seen)}`);
    // A Cancel that came after the last block would read "✔ uploaded 1 file".
    await waitStatus(s, 'Cancelled (0 done)');
    assert(readFileSync(oldBig, 'utf8') === 'the old big file\n', 'the old target changed');
    assert(!existsSync(`${oldBig}.kxpart`), 'the part file stayed');

    // Closing the window mid-upload: the window goes, the upload finishes.
    await pointerDrag(s, await centreOf(s, rowOf('local', 'big.bin')), await centreOf(s, '[data-pane="remote"] .sftp-list'));
    await answerCard(s, /^"big\.bin" already exists\. Overwrite\?$/);
    const closing = await atFirstProgress(s, null, true);
    assert(closing.ok && closing.v.startsWith('big.bin — '), `the close: ${JSON.stringify(closing)}`);
    await s.req('POST', '/window', { handle: main });
    await waitFor('the window gone', async () => !(await s.test('windows')).v.some((w) => w.label === `sftp-${SERVER_ID}`));
    await waitFor('the upload finished', async () => !existsSync(`${oldBig}.kxpart`) && statSync(oldBig).size === big.length);
    assert(readFileSync(oldBig).equals(big), 'the uploaded big file differs');
    // With the session gone the edit watcher ends and takes its folder along.
    await waitFor('the edit folder gone', async () => readdirSync(edits).length === 0);
  });
}
