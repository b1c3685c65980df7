// End-to-end tests of the sidebar and the server editor against a real
// sshd, each signing in as a throw-away account: adding a server by clicks
// from a pasted ssh command (host-key question, test, save, connect),
// quick connect, bad input kept in the dialog, a new key with a
// passphrase signing in, ~/.ssh/config import with its notes, and drags.

import { execFileSync } from 'node:child_process';
import { appendFileSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, skip } from './webdriver.mjs';
import { writeFixtureStore, tabsOf, waitScreenLine, waitPrompt } from './tab_tests.mjs';
import { Sshd, sshdUnavailable, makeAccount } from './sshd_fixture.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SETTINGS = {
  defaultsVersion: 1,
  closeToTray: false,
  confirmQuit: false,
  useDaemon: false,
  startupMode: 'none',
  contextMenuOffered: true,
};
const storeFile = (box) => join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml');

/** Every text value of the store file as Python's TOML reader sees it. */
function storeStrings(box) {
  const script =
    'import sys, tomllib, json\n' +
    'def walk(v):\n' +
    '    if isinstance(v, dict):\n        for x in v.values(): yield from walk(x)\n' +
    '    elif isinstance(v, list):\n        for x in v: yield from walk(x)\n' +
    '    elif isinstance(v, str): yield v\n' +
    'doc = tomllib.load(open(sys.argv[1], "rb"))\n' +
    'print(json.dumps({"strings": list(walk(doc)), "servers": doc.get("servers", [])}))\n';
  return JSON.parse(execFileSync('python3', ['-c', script, storeFile(box)], { encoding: 'utf8' }));
}

/** The program with the English texts and its store loaded. */
export async function start(box, startProgram) {
  const s = await startProgram(box);
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
  await s.run(`window.__corvellaTest.state().setLocale('en');`);
  await waitFor('the English texts', async () => s.run(`return window.__corvellaTest.state().locale === 'en';`));
  await waitFor('the sidebar', async () => s.run(`return !!document.querySelector('.sidebar .srv-list');`));
  return s;
}

/** Clicks the first element of `selector` whose text contains `text`. */
const click = (s, selector, text = '') =>
  waitFor(`"${text}" in ${selector}`, async () =>
    s.run(
      `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
       if (!el || el.disabled) return false; el.click(); return true;`,
      selector,
      text,
    ),
  );

/** A real press and release of the mouse on the middle of the element `selector`. */
async function pointerClick(s, selector) {
  const at = await waitFor(`${selector} on the page`, async () =>
    s.run(`const el = document.querySelector(arguments[0]); if (!el) return null;
           const r = el.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, selector),
  );
  const actions = [
    { type: 'pointerMove', x: at.x, y: at.y, origin: 'viewport' },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await s.req('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await s.req('DELETE', '/actions');
}

/** Focuses the editor field labelled `label` and types into it, replacing what it held. */
async function typeInto(s, label, text) {
  const found = await s.run(
    `const f = [...document.querySelectorAll('.server-modal label.field')].find((l) => l.firstElementChild?.textContent === arguments[0]);
     const i = f?.querySelector('input'); if (!i) return false; i.focus(); i.select(); return document.activeElement === i;`,
    label,
  );
  assert(found, `no field ${label}`);
  await s.type(text);
}

const fieldValue = (s, label) =>
  s.run(
    `const f = [...document.querySelectorAll('.server-modal label.field')].find((l) => l.firstElementChild?.textContent === arguments[0]);
     return f?.querySelector('input, select')?.value ?? null;`,
    label,
  );

const toastText = (s) => s.run(`return document.querySelector('.toast, .toast-host, [role=status]')?.textContent ?? '';`);
/** Every toast the page has shown, in order: read from the page's record,
 *  not the screen, since a toast is gone a few seconds after it shows. */
const toastsShown = (s) => s.run(`return window.__corvellaTest.toasts().map((t) => t.text);`);
/** Waits for a toast holding `wanted` among those shown after the first `since`. */
const waitToast = (s, wanted, since = 0) =>
  waitFor(`the message "${wanted}"`, async () => (await toastsShown(s)).slice(since).some((t) => t.includes(wanted)));
/** Chooses the editor's sign-in kind. */
const setAuth = (s, kind) =>
  s.run(
    `const sel = [...document.querySelectorAll('.server-modal label.field')].find((l) => l.firstElementChild?.textContent === 'Auth').querySelector('select');
     const set = Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set; set.call(sel, arguments[0]);
     sel.dispatchEvent(new Event('change', { bubbles: true }));`,
    kind,
  );
const modalOpen = (s) => s.run(`return !!document.querySelector('.server-modal');`);

/** Waits for the editor to close; a message it showed instead says why not. */
async function waitEditorClosed(s) {
  try {
    await waitFor('the editor closed', async () => !(await modalOpen(s)));
  } catch (err) {
    throw new Error(`${err.message}; message: ${JSON.stringify(await toastText(s))}`);
  }
}
const acceptConfirm = (s) =>
  s.run(`const b = document.querySelector('.confirm-overlay .confirm-actions .btn.danger, .confirm-overlay .confirm-actions .btn.primary'); b?.click(); return !!b;`);
const confirmText = (s) => s.run(`return document.querySelector('.confirm-overlay .confirm-msg')?.textContent ?? null;`);

/** A keyring of the sandbox's own, unlocked, on the sandbox's bus. */
export async function startKeyring(box) {
  const keyring = box.spawn('gnome-keyring-daemon', ['--foreground', '--unlock', '--components=secrets'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  keyring.stdin.end('test-password');
  await waitFor('the private keyring on the bus', async () => {
    if (keyring.exitCode !== null) throw new Error(`gnome-keyring-daemon ended: ${keyring.output}`);
    const out = execFileSync(
      'gdbus',
      ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
        '--method', 'org.freedesktop.DBus.NameHasOwner', 'org.freedesktop.secrets'],
      { env: box.env, encoding: 'utf8' },
    );
    return out.includes('true');
  });
}

/** A throw-away account (made before the sandbox starts anything), an sshd for it, and the keyring. */
export async function sshFixture(box, tag) {
  const account = makeAccount(tag);
  box.afterDispose.push(account.remove);
  const sshd = new Sshd(box);
  await sshd.start();
  await startKeyring(box);
  return { account, sshd };
}

export function serversTests({ test, startProgram }) {
  test('servers: add by clicks from a pasted ssh command, test with the host-key question, save, connect; quick connect saves nothing', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { account, sshd } = await sshFixture(box, 'add');
    writeFixtureStore(box, SETTINGS);
    const s = await start(box, startProgram);

    await click(s, '.side-foot button', '+ Add server');
    await waitFor('the editor', () => modalOpen(s));
    await typeInto(s, 'Host', `ssh -p ${sshd.port} ${account.name}@127.0.0.1`);
    // Leaving the field reads the command into the form.
    await typeInto(s, 'Name', '');
    await waitFor('the form filled from the command', async () => (await fieldValue(s, 'User')) === account.name);
    assert((await fieldValue(s, 'Host')) === '127.0.0.1', `host: ${await fieldValue(s, 'Host')}`);
    assert((await fieldValue(s, 'Port')) === String(sshd.port), `port: ${await fieldValue(s, 'Port')}`);
    await typeInto(s, 'Password', account.password);

    await click(s, '.server-modal .confirm-actions button', 'Test connection');
    const ask = await waitFor('the fingerprint question', async () => {
      const text = await confirmText(s);
      return text && text.includes('Fingerprint') ? text : null;
    });
    assert(ask.includes(sshd.fingerprint), `the question shows ${sshd.fingerprint}: ${ask}`);
    await acceptConfirm(s);
    const line = await waitFor('the test result', async () =>
      s.run(`return document.querySelector('.server-modal .test-result')?.textContent ?? null;`),
    );
    assert(line.startsWith(`✓ Connected — ${account.name}@127.0.0.1 (`), `test line: ${line}`);

    await click(s, '.server-modal .confirm-actions button', 'Save');
    await waitEditorClosed(s);
    const row = await waitFor('the new row', async () =>
      s.run(`const r = [...document.querySelectorAll('.srv-list .srv-row[data-reorder-id]')]; return r.length === 1 ? r[0].dataset.reorderId : null;`),
    );
    const stored = storeStrings(box);
    assert(stored.servers.length === 1, `stored: ${JSON.stringify(stored.servers)}`);
    assert(!stored.strings.includes(account.password), 'the password is in servers.toml');
    const secret = execFileSync('secret-tool', ['lookup', 'service', 'Corvella', 'account', row], { env: box.env, encoding: 'utf8' });
    assert(secret === account.password, 'the keyring does not hold the password');

    // A click connects with the stored password; the entry shows under "Open now".
    await pointerClick(s, `.srv-list .srv-row[data-reorder-id="${row}"] .srv-name`);
    const pane = await waitFor('the SSH pane connected', async () => {
      const p = (await tabsOf(s))?.[0]?.panes?.[0];
      return p?.status === 'connected' ? p : null;
    });
    // Typed once the new pane has the keyboard: on a busy machine the focus
    // can land a moment after the prompt.
    await waitPrompt(s, pane.id);
    await s.type('echo sidebar-hello\n');
    await waitScreenLine(s, pane.id, 'sidebar-hello', 60000);
    await waitFor('the entry under Open now with ●', async () =>
      s.run(`const sec = [...document.querySelectorAll('.srv-section')].find((x) => x.textContent.includes('Open now'));
             return !!sec && sec.querySelector('.srv-glyph')?.textContent === '●';`),
    );

    // Quick connect: the search text is the target; its password prompt offers no saving.
    const before = readFileSync(storeFile(box), 'utf8');
    await s.run(`document.querySelector('.side-search input').focus();`);
    await s.type(`${account.name}@127.0.0.1:${sshd.port}`);
    await waitFor('the quick-connect row', async () => s.run(`return !!document.querySelector('.srv-quick');`));
    await s.type('\n');
    await waitFor('the password prompt', async () => s.run(`return !!document.querySelector('.password-prompt input[type=password]');`));
    assert(!(await s.run(`return !!document.querySelector('.password-prompt input[type=checkbox]');`)), 'quick connect offers to save');
    await s.run(`document.querySelector('.password-prompt input[type=password]').focus();`);
    await s.type(`${account.password}\n`);
    await waitFor('two connected tabs', async () => {
      const tabs = (await tabsOf(s)) ?? [];
      return tabs.length === 2 && tabs.every((t) => t.panes[0].status === 'connected');
    });
    assert(readFileSync(storeFile(box), 'utf8') === before, 'quick connect changed servers.toml');
  });

  test('servers: bad input keeps the dialog and what was typed', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { account, sshd } = await sshFixture(box, 'bad');
    writeFixtureStore(box, SETTINGS);
    const s = await start(box, startProgram);
    await click(s, '.side-foot button', '+ Add server');
    await waitFor('the editor', () => modalOpen(s));

    const saveSays = async (wanted) => {
      const since = (await toastsShown(s)).length;
      await click(s, '.server-modal .confirm-actions button', 'Save');
      await waitToast(s, wanted, since);
      assert(await modalOpen(s), 'the editor closed');
    };
    await typeInto(s, 'User', account.name);
    await saveSays('Host and user are required.');
    await typeInto(s, 'Host', '127.0.0.1');
    for (const port of ['0', '70000']) {
      // The previous row's message goes first: the page records a toast
      // when its text changes, so the same text twice over is one record.
      await waitFor('the last port message to go', async () => !(await toastText(s)).includes('Port must'));
      await typeInto(s, 'Port', port);
      await saveSays('Port must be between 1 and 65535.');
      assert((await fieldValue(s, 'Port')) === port, `the typed port ${port} was changed`);
      assert((await fieldValue(s, 'User')) === account.name, 'the user was lost');
    }

    await typeInto(s, 'Host', 'buildbox:');
    await typeInto(s, 'User', account.name);
    await waitFor('the port note', async () =>
      s.run(`return document.querySelector('.server-modal .field-note.warn')?.textContent === 'Port must be between 1 and 65535.';`),
    );
    assert((await fieldValue(s, 'Host')) === 'buildbox:', 'the typed host was changed');

    await typeInto(s, 'Host', '127.0.0.1');
    await typeInto(s, 'Port', String(sshd.port));
    await click(s, '.server-modal .advanced-toggle');
    await click(s, '.server-modal .advanced button', 'Add forward');
    await saveSays('A forwarding row is incomplete');
    await s.run(`[...document.querySelectorAll('.server-modal .row-fields .icon-btn')].at(-1)?.click();`);

    // A wrong password: the test says so, the dialog stays.
    await typeInto(s, 'Password', 'not-the-password');
    await click(s, '.server-modal .confirm-actions button', 'Test connection');
    await waitFor('the fingerprint question', async () => (await confirmText(s))?.includes('Fingerprint'));
    await acceptConfirm(s);
    const failed = await waitFor('the failed test', async () =>
      s.run(`return document.querySelector('.server-modal .test-result.fail')?.textContent ?? null;`),
    );
    assert(failed.startsWith('✗ Connection failed: '), failed);

    // The store cannot be written: a folder stands where its temporary file goes.
    mkdirSync(join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.tmp'), { recursive: true });
    await saveSays('Save failed: ');
    assert((await fieldValue(s, 'User')) === account.name && (await fieldValue(s, 'Host')) === '127.0.0.1', 'the typed values were lost');
  });

  test('servers: a new key with a passphrase is made without showing it, installed over SFTP (then already there), and signs in', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { account, sshd } = await sshFixture(box, 'key');
    writeFixtureStore(box, SETTINGS);
    const s = await start(box, startProgram);
    await click(s, '.side-foot button', '+ Add server');
    await waitFor('the editor', () => modalOpen(s));
    await typeInto(s, 'Host', '127.0.0.1');
    await typeInto(s, 'Port', String(sshd.port));
    await typeInto(s, 'User', account.name);
    await typeInto(s, 'Name', 'keybox');
    await setAuth(s, 'key');
    await typeInto(s, 'Key passphrase', 'pass phrase 1');
    await click(s, '.server-modal button', 'New key');
    const keyPath = await waitFor('the key path', async () => {
      const v = await fieldValue(s, 'Key path');
      return v ? v : null;
    });
    assert(keyPath === join(box.env.HOME, '.ssh', 'keybox'), `key path ${keyPath}`);
    const listed = execFileSync('ssh-keygen', ['-l', '-f', keyPath], { encoding: 'utf8' });
    assert(listed.includes(`corvella:${account.name}@127.0.0.1`), listed);
    const pub = execFileSync('ssh-keygen', ['-y', '-P', 'pass phrase 1', '-f', keyPath], { encoding: 'utf8' }).trim();

    // Saved with the account's password, the server gets the key installed
    // by the editor over SFTP: "installed" first, "already" the second time.
    await setAuth(s, 'password');
    await typeInto(s, 'Password', account.password);
    await click(s, '.server-modal .confirm-actions button', 'Save');
    await waitEditorClosed(s);
    await s.run(
      `const st = window.__corvellaTest.state(); st.openEditor(st.servers.find((x) => x.name === 'keybox'));`,
    );
    await waitFor('the editor of the saved server', () => modalOpen(s));
    const toastsSeen = () => toastsShown(s);
    const earlier = (await toastsSeen()).length;
    await click(s, '.server-modal button', 'Install public key');
    await waitFor('the fingerprint question', async () => (await confirmText(s))?.includes('Fingerprint'));
    await acceptConfirm(s);
    await waitFor('the key installed', async () => {
      const seen = (await toastsSeen()).slice(earlier);
      const failed = seen.find((x) => !x.includes('✓'));
      if (failed) throw new Error(`install: ${failed}`);
      return seen.includes('Public key installed ✓ — key auth is ready');
    });
    await click(s, '.server-modal button', 'Install public key');
    await waitFor('the key already there', async () => (await toastsSeen()).includes('Key was already installed ✓'));
    const ssh = join(account.home, '.ssh');
    const keys = readFileSync(join(ssh, 'authorized_keys'), 'utf8');
    assert(keys === `${pub}\n` || keys.trim() === pub, `authorized_keys: ${JSON.stringify(keys)}`);
    const mode = (p) => (statSync(p).mode & 0o777).toString(8);
    assert(mode(ssh) === '700' && mode(join(ssh, 'authorized_keys')) === '600', `modes ${mode(ssh)} ${mode(join(ssh, 'authorized_keys'))}`);

    // The sign-in then uses the key and its passphrase.
    await setAuth(s, 'key');
    await typeInto(s, 'Key passphrase', 'pass phrase 1');
    await click(s, '.server-modal .confirm-actions button', 'Test connection');
    const line = await waitFor('the test result', async () =>
      s.run(`return document.querySelector('.server-modal .test-result')?.textContent ?? null;`),
    );
    assert(line.startsWith('✓ Connected'), line);
    await waitFor('sshd accepting the key', async () => sshd.proc.output.includes('Accepted publickey'));
  });

  test('servers: ~/.ssh/config import shows counts, saved hosts and notes, and adds all with jump ids', async (box) => {
    writeFixtureStore(box, SETTINGS);
    appendFileSync(storeFile(box), `\n[[servers]]\nid = "have"\nkind = "ssh"\nname = "db"\nhost = "10.0.0.9"\nport = 22\nuser = "u"\n`);
    const ssh = join(box.env.HOME, '.ssh');
    mkdirSync(join(ssh, 'conf.d'), { recursive: true });
    writeFileSync(
      join(ssh, 'config'),
      [
        'Include conf.d/*',
        'Host web1 web2',
        '  HostName "10.0.0.1"',
        '  Port 2222 # office',
        '  User deploy',
        '  ProxyCommand nc %h %p',
        'Host app',
        '  HostName 10.0.0.2',
        '  ProxyJump web1',
        'Host lost',
        '  ProxyJump nowhere',
        'Host db',
        '  HostName 10.0.0.9',
        'Host *',
        '  ServerAliveInterval 30',
        'Match host app',
        '  User other',
        '',
      ].join('\n'),
    );
    writeFileSync(join(ssh, 'conf.d', 'extra'), 'Host extra\n  HostName 10.0.0.3\n');
    const s = await start(box, startProgram);
    await click(s, '.side-foot button', '+ Add server');
    await click(s, '.server-modal .cfg-picker button', 'Import from ~/.ssh/config (5)');
    const rows = await waitFor('the picker rows', async () =>
      s.run(`const r = [...document.querySelectorAll('.cfg-host')].map((h) => h.textContent); return r.length === 5 ? r : null;`),
    );
    const rowOf = (alias) => rows.find((r) => r.startsWith(alias)) ?? '';
    assert(rowOf('web1').includes('deploy@10.0.0.1:2222'), `web1: ${rowOf('web1')}`);
    assert(rowOf('db').includes('already added'), `db: ${rowOf('db')}`);
    // web1: the extra name, ProxyCommand, Host * and the Match block.
    assert(rowOf('web1').includes('⚠ 4'), `web1 notes: ${rowOf('web1')}`);
    assert(rowOf('lost').includes('⚠ 3'), `lost notes: ${rowOf('lost')}`);
    await click(s, '.cfg-host .cfg-notes', '⚠ 3');
    const notes = await waitFor('the notes', async () => s.run(`return document.querySelector('.cfg-note-list')?.textContent ?? null;`));
    assert(notes.includes('jump host nowhere is not a saved server'), notes);

    await click(s, '.cfg-list .cfg-all', 'Add all 4 new ones to the list');
    await waitEditorClosed(s);
    const stored = storeStrings(box).servers;
    const by = (name) => stored.find((x) => x.name === name);
    assert(stored.length === 5, `stored ${JSON.stringify(stored)}`);
    assert(by('web1').folder === 'SSH config' && by('web1').port === 2222, JSON.stringify(by('web1')));
    assert(by('app').jump === by('web1').id, `app jump: ${JSON.stringify(by('app'))}`);
    assert(!by('lost').jump, `lost jump: ${JSON.stringify(by('lost'))}`);
    await waitToast(s, 'with settings not taken over');
  });

  test('servers: pointer drags onto a group head, 36 px nests and 35 px reorders, Escape cancels', async (box) => {
    writeFixtureStore(box, SETTINGS);
    const entry = (id, extra = '') => `\n[[servers]]\nid = "${id}"\nkind = "ssh"\nname = "${id}"\nhost = "${id}.example"\nport = 22\nuser = "u"\n${extra}`;
    appendFileSync(storeFile(box), entry('a') + entry('b') + entry('c') + entry('g1', 'folder = "G"\n'));
    const s = await start(box, startProgram);
    await waitFor('four rows', async () => s.run(`return document.querySelectorAll('.srv-list .srv-row[data-reorder-id]').length === 4;`));

    const centre = (selector) =>
      s.run(`const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: Math.round(r.left + 30), y: Math.round(r.top + r.height / 2), h: Math.round(r.height) };`, selector);
    const drag = async (from, dx, dy, escape = false) => {
      const actions = [
        { type: 'pointerMove', x: from.x, y: from.y, origin: 'viewport' },
        { type: 'pointerDown', button: 0 },
        { type: 'pointerMove', x: from.x, y: from.y + 6, origin: 'viewport', duration: 50 },
        { type: 'pointerMove', x: from.x + dx, y: from.y + dy, origin: 'viewport', duration: 200 },
      ];
      if (!escape) actions.push({ type: 'pointerUp', button: 0 });
      await s.req('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
      if (escape) {
        await s.keys('\uE00C');
        await s.req('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerUp', button: 0 }] }] });
      }
      await s.req('DELETE', '/actions');
    };
    const order = () => s.run(`return window.__corvellaTest.state().servers.map((x) => x.id + (x.folder ? '@' + x.folder : '') + (x.parent ? '^' + x.parent : '')).join(' ');`);

    // 35 px to the right over the row below only reorders.
    const a = await centre('[data-reorder-id="a"]');
    const b = await centre('[data-reorder-id="b"]');
    await drag(a, 35, b.y - a.y + Math.round(b.h / 4));
    await waitFor('a after b', async () => (await order()) === 'b a c g1@G');
    // 36 px nests under that row.
    const c = await centre('[data-reorder-id="c"]');
    const a2 = await centre('[data-reorder-id="a"]');
    await drag(c, 36, a2.y - c.y);
    await waitFor('c nested under a', async () => (await order()).includes('c^a'));
    // Escape cancels a drag.
    const before = await order();
    const b2 = await centre('[data-reorder-id="b"]');
    const g = await centre('[data-reorder-id="grp:G"]');
    await drag(b2, 0, g.y - b2.y, true);
    assert((await order()) === before, `after Escape: ${await order()}`);
    // Onto a group head.
    await drag(b2, 0, g.y - b2.y);
    await waitFor('b in group G', async () => (await order()).includes('b@G'));
  });
}
