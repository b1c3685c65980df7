// End-to-end tests of an SSH tab against a real sshd: the host-key prompt
// of a first connection, the password card, a shell typed into, and the
// warning when the server comes back with another host key.

import { appendFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, skip } from './webdriver.mjs';
import { writeFixtureStore, tabsOf, screen, waitScreenLine } from './tab_tests.mjs';
import { Sshd, sshdUnavailable, TEST_USER, TEST_PASSWORD } from './sshd_fixture.mjs';
import { openServerTab, savedServer } from './sftp_tests.mjs';
import { connectedPanes, shapesAcrossQuit } from './window_pane_tests.mjs';
import { start } from './servers_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SERVER_ID = 'e2e-sshd';

/** The store file with one saved SSH server signing in by password, no secret kept. */
function writeStoreWithServer(box, port) {
  writeFixtureStore(box, {
    defaultsVersion: 1,
    closeToTray: false,
    confirmQuit: false,
    useDaemon: false,
    startupMode: 'none',
    contextMenuOffered: true,
  });
  appendFileSync(
    join(box.env.XDG_CONFIG_HOME, 'corvella', 'servers.toml'),
    `\n[[servers]]\nid = "${SERVER_ID}"\nkind = "ssh"\nname = "loopback sshd"\nhost = "127.0.0.1"\n` +
      `port = ${port}\nuser = "${TEST_USER}"\nauth = "password"\nterm = "xterm-256color"\n`,
  );
}

/** The one pane of the SSH tab, once it has the wanted status. */
const paneWithStatus = (s, status, ms = 60000) =>
  waitFor(
    `the SSH pane ${status}`,
    async () => {
      const pane = (await tabsOf(s))?.[0]?.panes?.[0];
      return pane?.status === status ? pane : null;
    },
    ms,
  );

/** The text of the open yes/no card, or null. */
const confirmText = (s) => s.run(`return document.querySelector('.confirm-overlay .confirm-msg')?.textContent ?? null;`);

export async function waitConfirm(s, wanted, ms = 60000) {
  try {
    return await waitFor(`a card saying ${wanted}`, async () => {
      const text = await confirmText(s);
      return text && wanted.test(text) ? text : null;
    }, ms);
  } catch (err) {
    // What the pane shows instead says why.
    const tabs = await tabsOf(s);
    const pane = tabs?.[0]?.panes?.[0];
    const lines = pane ? await screen(s, pane.id) : null;
    const cards = await s.run(
      `return [...document.querySelectorAll('.term-card, .confirm-card')].map((c) => c.textContent);`,
    );
    throw new Error(
      `${err.message}; panes ${JSON.stringify(tabs)}; cards ${JSON.stringify(cards)}; ` +
        `screen ${JSON.stringify(lines?.filter((l) => l.trim()))}`,
    );
  }
}

export const acceptConfirm = (s) => s.run(`document.querySelector('.confirm-overlay .confirm-actions .btn.danger').click();`);

/**
 * Waits for the password card and types the password into it as a user
 * would, then Enter. The terminal behind the card may take the focus while
 * the card opens, so the typing is checked (and done again) before Enter,
 * and a card still open after Enter is answered again.
 */
export async function answerPasswordCard(s, password) {
  const card = `document.querySelector('.term-card input[type=password]')`;
  let entered = false;
  await waitFor(
    'the password typed into the card and the card closed',
    async () => {
      const open = await s.run(`return !!${card};`);
      if (!open) return entered;
      const focused = await s.run(
        `const i = ${card}; i.focus(); return document.activeElement === i && i.value === '';`,
      );
      if (!focused) {
        // Clears a half-typed value for the next try.
        await s.run(`const i = ${card}; if (i && i.value) { i.select(); document.execCommand('delete'); }`);
        return false;
      }
      await s.type(password);
      const typed = await s.run(`return ${card}?.value === arguments[0];`, password);
      if (!typed) return false;
      await s.type('\n');
      entered = true;
      return waitFor('the password card to close', async () => s.run(`return !${card};`), 5000).catch(() => false);
    },
    60000,
    300,
  );
}

export function sshTests({ test, startProgram }) {
  test('an SSH tab against sshd: host-key prompt, password card, a shell, then a changed host key warned about', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const sshd = new Sshd(box);
    await sshd.start();
    writeStoreWithServer(box, sshd.port);

    const s = await startProgram(box);
    await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest;`));
    // The texts below are read in English.
    await s.run(`window.__corvellaTest.state().setLocale('en');`);
    await waitFor('the English texts', async () => s.run(`return window.__corvellaTest.state().locale === 'en';`));
    await waitFor('the saved server in the page store', async () =>
      s.run(`return window.__corvellaTest.state().servers?.some((x) => x.id === arguments[0]);`, SERVER_ID),
    );
    const opened = await s.run(
      `const st = window.__corvellaTest.state(); const server = st.servers.find((x) => x.id === arguments[0]);
       return server ? st.openSshTab(server) : null;`,
      SERVER_ID,
    );
    assert(opened, 'the saved server is not in the page store');

    // No password is kept for the server: the card asks for it before any dial.
    await answerPasswordCard(s, TEST_PASSWORD);

    // A first connection: the host key is shown for the user to check, before
    // the password goes anywhere.
    const ask = await waitConfirm(s, /Fingerprint:/);
    assert(ask.includes(sshd.fingerprint), `the card shows ${sshd.fingerprint}: ${JSON.stringify(ask)}`);
    const unknown = (await tabsOf(s))[0].panes[0];
    assert(unknown.status === 'error', `before trust: ${JSON.stringify(unknown)}`);
    await acceptConfirm(s);

    const pane = await paneWithStatus(s, 'connected');
    await waitFor('the remote prompt', async () => (await screen(s, pane.id))?.some((l) => l.includes('$')));
    await s.type('echo ssh-hello\n');
    await waitScreenLine(s, pane.id, 'ssh-hello', 60000);

    // The server comes back with another host key: the pane's reconnect
    // stops at the changed-key warning and shows the key now offered.
    await sshd.stop();
    await sshd.start();
    const changed = await waitConfirm(s, /differs from the stored one/, 90000);
    assert(changed.includes(sshd.fingerprint), `the warning shows ${sshd.fingerprint}: ${JSON.stringify(changed)}`);
    const warned = (await tabsOf(s))[0].panes[0];
    assert(warned.status === 'error', `after the key change: ${JSON.stringify(warned)}`);
    const lines = await screen(s, pane.id);
    assert(
      lines.some((l) => l.includes('Host key changed')),
      `no warning line on the screen: ${JSON.stringify(lines)}`,
    );

    // Re-trusting forgets the old key; the new one is then put to the user
    // as a first connection's is, and trusting it connects again.
    await acceptConfirm(s);
    const again = await waitConfirm(s, /Fingerprint:/);
    assert(again.includes(sshd.fingerprint), `the card shows ${sshd.fingerprint}: ${JSON.stringify(again)}`);
    await acceptConfirm(s);
    await paneWithStatus(s, 'connected');
    await s.type('echo ssh-again\n');
    await waitScreenLine(s, pane.id, 'ssh-again', 60000);
  });

  test('SSH panes shown and hidden at a quit hold every line of every shape of output at the next start', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    const { s, sshd } = await savedServer(box, startProgram, 'shapes', { startupMode: 'restore' });
    const id = await s.run(`return window.__corvellaTest.state().servers[0].id;`);
    await openServerTab(s, id, sshd);
    await connectedPanes(s, 1);
    // The host key is known now and the password in the keyring.
    for (let n = 1; n < 3; n++)
      await s.run(`const st = window.__corvellaTest.state(); st.openSshTab(st.servers[0]); return true;`);
    const panes = await connectedPanes(s, 3);
    await shapesAcrossQuit(box, s, panes, () => start(box, startProgram));
  });
}
