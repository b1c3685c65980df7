// End-to-end tests of the conversations panel against a real sshd: the
// conversations of this PC and of a server with a connected SSH tab (read
// over that tab's own connection), a transcript, a resume that starts the
// agent in its folder on the server, a hostile file name dragged from the
// Files view, the phone switch on both computers, a fork into a new git
// worktree, and a rewind on the server. One program start for all of it.

import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor, skip } from './webdriver.mjs';
import { screen } from './tab_tests.mjs';
import { answerCard, clickText, fakeAgents, gitIn, makeRepo, textOf, toastShown } from './git_tests.mjs';
import { centreOf, connectionsSeen, pointerDrag, serverPane } from './sftp_tests.mjs';
import { sshdUnavailable } from './sshd_fixture.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const LOCAL_ID = 'local-conv-0001';
const REMOTE_ID = 'remote-conv-0001';
// A name that would run a command if it were typed unquoted.
const HOSTILE = 'it is $(touch pwned).txt';

const state = (s, expr) => s.run(`const st = window.__corvellaTest.state(); return ${expr};`);

/** A conversation file in the Claude layout: a first prompt and an answer. */
export function conversation(home, cwd, id, prompt) {
  const folder = join(home, '.claude', 'projects', cwd.replace(/[^A-Za-z0-9]/g, '-'));
  mkdirSync(folder, { recursive: true });
  const line = (record) => JSON.stringify({ sessionId: id, cwd, ...record });
  writeFileSync(
    join(folder, `${id}.jsonl`),
    [
      line({ type: 'user', message: { role: 'user', content: prompt } }),
      line({ type: 'assistant', message: { role: 'assistant', content: [{ type: 'text', text: `done: ${prompt}` }] } }),
    ].join('\n') + '\n',
  );
}

/** The rows the Sessions view shows, by conversation id. */
const rows = (s) => s.run(`return [...document.querySelectorAll('.sessions-row')].map((r) => r.dataset.session);`);

/** A real press, move and release of the mouse from one element's middle to another's. */
async function drag(s, from, to) {
  const middle = (css) => waitFor(`${css} on the page`, () => centreOf(s, css));
  await pointerDrag(s, await middle(from), await middle(to));
}

const rcOn = (file) => existsSync(file) && /"remoteControlAtStartup"\s*:\s*true/.test(readFileSync(file, 'utf8'));
const rcOff = (file) => existsSync(file) && /"remoteControlAtStartup"\s*:\s*false/.test(readFileSync(file, 'utf8'));

async function saveScreenshot(s, dir, name) {
  const file = join(dir, `e2e-${name}.png`);
  writeFileSync(file, await s.screenshot());
  console.log(`  screenshot: ${file}`);
}

export function sessionsTests({ test, startProgram, buildDir }) {
  test('sessions: both hosts listed (the server over its tab), a log, a resume on the server, a hostile drag, the phone switch, a fork into a worktree and a rewind on the server', async (box) => {
    const why = sshdUnavailable();
    if (why) skip(why);
    fakeAgents(box);
    const repo = makeRepo(box, 'shop', { 'a.txt': 'one\n' });
    conversation(box.env.HOME, repo, LOCAL_ID, 'tidy the shop');
    const { s, account, sshd, pane: sshPane } = await serverPane(box, startProgram, 'conv', {
      // The server's setup card would lie over the panel.
      setupCheckAuto: false,
    });

    // The server: a repository the conversation ran in, its conversation,
    // an agent on the account's own PATH and a file with a hostile name.
    const proj = join(account.home, 'proj');
    mkdirSync(proj, { recursive: true });
    writeFileSync(join(proj, 'b.txt'), 'two\n');
    const git = (...args) => execFileSync('git', ['-C', proj, ...args], { env: { ...box.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@x', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@x' } });
    git('init', '-q', '-b', 'main');
    git('add', '.');
    git('commit', '-q', '-m', 'first');
    conversation(account.home, proj, REMOTE_ID, 'ship the release');
    const bin = join(account.home, '.local', 'bin');
    mkdirSync(bin, { recursive: true });
    writeFileSync(join(bin, 'claude'), '#!/bin/sh\nprintf \'%s\\n\' "$*" > claude-was-here.txt\n');
    chmodSync(join(bin, 'claude'), 0o755);
    writeFileSync(join(account.home, HOSTILE), 'odd\n');
    execFileSync('chown', ['-R', `${account.name}:`, account.home]);

    // Both hosts: this PC's list, then the server's over the tab's connection.
    await state(s, 'st.toggleSessions(true)');
    await waitFor('the local conversation', async () => (await rows(s))?.includes(LOCAL_ID));
    const before = connectionsSeen(sshd);
    await clickText(s, '.files-host', '💻');
    await clickText(s, '.files-hosts', 'files sshd');
    await waitFor('the server conversation', async () => (await rows(s))?.includes(REMOTE_ID));
    assert(connectionsSeen(sshd) === before, `the listing logged in again: ${sshd.proc.output.slice(-1500)}`);
    await saveScreenshot(s, buildDir, 'sessions-server-list');
    const tip = await s.run(`return document.querySelector('.sessions-row').title;`);
    assert(tip === `cd '${proj}' && claude --resume ${REMOTE_ID}`, `resume command: ${tip}`);

    // The log of the server's conversation.
    await s.click(`.sessions-row[data-session="${REMOTE_ID}"] .sessions-row-more`);
    await clickText(s, '.sessions-item-menu', 'View log');
    await waitFor('the turns', async () => (await textOf(s, '.sessions-log-body'))?.includes('done: ship the release'));
    assert((await textOf(s, '.sessions-log-body')).startsWith('Youship the release'), 'the first turn is the prompt');
    await saveScreenshot(s, buildDir, 'sessions-log');
    await s.click('.sessions-log .modal-head button');

    // Files view on the same host: the hostile name dragged onto the SSH
    // pane is typed quoted, so it prints whole and runs nothing.
    await clickText(s, '.sessions-views', 'Files');
    await waitFor('the hostile name listed', async () => (await textOf(s, '.files-view'))?.includes(HOSTILE));
    await s.run(`document.querySelector(\`[data-pane-id="\${arguments[0]}"] textarea\`)?.focus();`, sshPane.id);
    await s.type("printf '<%s>\\n' ");
    await s.run(
      `const row = [...document.querySelectorAll('.files-row')].find((r) => r.textContent.includes(arguments[0]));
       row.id = 'hostile-row';`,
      HOSTILE,
    );
    await drag(s, '#hostile-row', `[data-pane-id="${sshPane.id}"] .xterm-screen`);
    await s.run(`document.querySelector(\`[data-pane-id="\${arguments[0]}"] textarea\`)?.focus();`, sshPane.id);
    await s.type('\n');
    try {
      await waitFor('the path printed whole', async () =>
        (await screen(s, sshPane.id))?.some((l) => l.includes(`<${join(account.home, HOSTILE)}>`)),
      );
    } catch (err) {
      const lines = (await screen(s, sshPane.id)) ?? [];
      throw new Error(`${err.message}; screen ${JSON.stringify(lines.filter((l) => l.trim()))}`);
    }
    assert(!existsSync(join(account.home, 'pwned')), 'a dragged name ran a command');

    // Phone switch on: both settings files get the key; off: both lose it.
    const localRc = join(box.env.HOME, '.claude', 'settings.json');
    const remoteRc = join(account.home, '.claude', 'settings.json');
    await state(s, `st.toggleSettings(true, 'agents')`);
    const phoneSwitch = '.settings-body input[data-key="phoneRemote"]';
    await waitFor('the phone switch', () => s.run(`return !!document.querySelector(arguments[0]);`, phoneSwitch));
    await s.click(phoneSwitch);
    await waitFor('the key on here and on the server', async () => rcOn(localRc) && rcOn(remoteRc));
    await s.click(phoneSwitch);
    await waitFor('the key off here and on the server', async () => rcOff(localRc) && rcOff(remoteRc));
    await state(s, 'st.toggleSettings(false)');

    // Resume the server's conversation: a new SSH tab whose agent starts
    // in the conversation's folder with its id.
    await state(s, 'st.toggleSessions(true)');
    await clickText(s, '.sessions-views', 'Sessions');
    await s.click(`.sessions-row[data-session="${REMOTE_ID}"]`);
    await waitFor('the agent resumed in its folder on the server', async () => {
      // A new connection may ask about the host key again.
      await s.run(
        `const m = document.querySelector('.confirm-overlay .confirm-msg');
         if (m?.textContent.includes('Fingerprint:')) document.querySelector('.confirm-overlay .confirm-actions .btn.danger')?.click();`,
      );
      const file = join(proj, 'claude-was-here.txt');
      return existsSync(file) && readFileSync(file, 'utf8').trim() === `--resume ${REMOTE_ID}`;
    });
    const resumed = await state(s, 'st.activeTabId');

    // Rewind on the server from that tab: a checkpoint saved, a file
    // changed, and the folder put back.
    await s.run(
      `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 }));`,
      resumed,
    );
    await clickText(s, '.menu', 'Rewind…');
    await waitFor('the dialog on the server folder', async () => (await textOf(s, '.rewind-dialog code')) === proj);
    await clickText(s, '.rewind-dialog', 'Save now');
    await waitFor('one checkpoint', async () => /saved by hand$/.test((await textOf(s, '.rewind-item')) ?? ''));
    writeFileSync(join(proj, 'b.txt'), 'changed\n');
    await clickText(s, '.rewind-dialog', '1 ');
    await answerCard(s, 'OK');
    await toastShown(s, /^Back to /);
    assert(readFileSync(join(proj, 'b.txt'), 'utf8') === 'two\n', 'b.txt was put back on the server');

    // Fork the local conversation into a new worktree.
    await state(s, 'st.toggleSessions(true)');
    await clickText(s, '.files-host', '🌐');
    await clickText(s, '.files-hosts', 'Local');
    await s.click(`.sessions-row[data-session="${LOCAL_ID}"] .sessions-row-more`);
    await clickText(s, '.sessions-item-menu', '↱ Fork into a new tab');
    await waitFor('the fork dialog', async () => !!(await textOf(s, '.fork-dialog')));
    await s.run(
      `const f = document.querySelector('.fork-branch');
       Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(f, 'try-it');
       f.dispatchEvent(new Event('input', { bubbles: true }));`,
    );
    await waitFor('the command with the branch', async () =>
      s.run(`return document.querySelector('.fork-command').value.includes("worktree add -b 'try-it'");`),
    );
    await saveScreenshot(s, buildDir, 'sessions-fork');
    await s.click('.fork-go');
    const tree = join(box.root, 'shop-worktrees', 'try-it');
    await waitFor('the fork started in the new worktree', async () => {
      const file = join(tree, 'claude-was-here.txt');
      return existsSync(file) && readFileSync(file, 'utf8').trim() === `--resume ${LOCAL_ID} --fork-session`;
    });
    assert(gitIn(box, tree, 'rev-parse', '--abbrev-ref', 'HEAD') === 'try-it', 'the worktree is on its branch');
    const title = await state(s, 'st.tabs.find((t) => t.id === st.activeTabId)?.title');
    assert(title?.startsWith('shop ↱'), `fork title: ${title}`);
  });
}
