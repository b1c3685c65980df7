// End-to-end tests of git in a pane's folder with the real program and real
// git in the sandbox: a checkpoint saved from the rewind dialog, files
// changed, the rewind and its undo; a worktree made through the new-worktree
// dialog with its ignored file copied and its setup run before a fake agent;
// and a fan-out to two fake agents compared, tested, one merged and the
// other's worktree and branch removed. What happened is read back with git.

import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { waitFor } from './webdriver.mjs';
import { BASE_SETTINGS, tabsOf, writeFixtureStore } from './tab_tests.mjs';

const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

const SETTINGS = { ...BASE_SETTINGS, startupMode: 'none', snippetSeed: 1, notifyDefaults: 1 };

/** git as the sandbox's user runs it: its private home and identity. */
export const gitIn = (box, dir, ...args) =>
  execFileSync('git', ['-C', dir, ...args], { env: box.env, encoding: 'utf8' }).trim();

/** A repository with one commit on main, in the sandbox. */
export function makeRepo(box, name, files) {
  writeFileSync(join(box.env.HOME, '.gitconfig'), '[user]\n\tname = Tester\n\temail = tester@example.invalid\n');
  const dir = join(box.root, name);
  mkdirSync(dir, { recursive: true });
  gitIn(box, dir, 'init', '-q', '-b', 'main');
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), text);
  }
  gitIn(box, dir, 'add', '.');
  gitIn(box, dir, 'commit', '-q', '-m', 'first');
  return dir;
}

/**
 * Fake agent CLIs on the panes' PATH: each leaves a file named after
 * itself in its folder with the task it was given, as an agent's edit.
 */
export function fakeAgents(box) {
  const bin = join(box.root, 'agents');
  mkdirSync(bin, { recursive: true });
  for (const name of ['claude', 'codex']) {
    const file = join(bin, name);
    writeFileSync(
      file,
      // Only inside the sandbox: the setup check also runs it (for its
      // version) in the program's own folder, which is not the test's.
      [
        '#!/usr/bin/env node',
        `if (process.cwd().startsWith(${JSON.stringify(box.root)} + '/'))`,
        `  require('fs').writeFileSync('${name}-was-here.txt', process.argv.slice(2).join(' ') + '\\n');`,
        '',
      ].join('\n'),
    );
    chmodSync(file, 0o755);
  }
  box.env.PATH = `${bin}:${box.env.PATH}`;
}

const state = (s, expr) => s.run(`const st = window.__corvellaTest.state(); return ${expr};`);

export async function startEnglish(box, startProgram) {
  writeFixtureStore(box, SETTINGS);
  const s = await startProgram(box);
  await waitFor('the automation hooks', async () => s.run(`return !!window.__corvellaTest?.state().settings;`));
  await s.call(`() => window.__corvellaTest.state().setLocale('en')`);
  await waitFor('the English interface', async () => (await state(s, 'st.locale')) === 'en');
  return s;
}

/** Opens a local tab in `cwd` and waits for its shell; answers the tab. */
export async function openTabIn(s, cwd) {
  const id = await s.run(`return window.__corvellaTest.state().openLocalTab('repo', { cwd: arguments[0] });`, cwd);
  await waitFor('a connected local shell', async () => {
    const tab = ((await tabsOf(s)) ?? []).find((t) => t.id === id);
    return tab?.panes[0]?.status === 'connected' && tab.panes[0].sessionId ? tab : null;
  });
  return id;
}

/** Clicks the first button inside `scope` whose text is (or starts with) `text`. */
export async function clickText(s, scope, text) {
  await waitFor(`a button "${text}"`, async () =>
    s.run(
      `const b = [...document.querySelectorAll(arguments[0] + ' button')].find((x) => !x.disabled && x.textContent.trim().startsWith(arguments[1]));
       if (!b) return false;
       b.click();
       return true;`,
      scope,
      text,
    ),
  );
}

/** Sets a field's value as typing does, so React sees it. */
export async function fill(s, css, value) {
  await waitFor(`the field ${css}`, async () =>
    s.run(
      `const el = document.querySelector(arguments[0]);
       if (!el) return false;
       const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
       Object.getOwnPropertyDescriptor(proto, 'value').set.call(el, arguments[1]);
       el.dispatchEvent(new Event('input', { bubbles: true }));
       return true;`,
      css,
      value,
    ),
  );
}

export const textOf = (s, css) => s.run(`return document.querySelector(arguments[0])?.textContent ?? null;`, css);

/** Answers the open question card with the button whose text starts with `label`. */
export const answerCard = (s, label) => clickText(s, '.confirm-overlay', label);

export const toastShown = (s, match) =>
  waitFor(`a toast ${match}`, async () =>
    (await s.run(`return window.__corvellaTest.toasts();`)).find((t) => match.test(t.text)),
  );

export function gitTests({ test, startProgram }) {
  test('git: a checkpoint saved in the rewind dialog, files changed, rewound and brought back', async (box) => {
    const repo = makeRepo(box, 'shop', { 'a.txt': 'one\n', '.gitignore': 'build/\n' });
    const s = await startEnglish(box, startProgram);
    const tabId = await openTabIn(s, repo);
    const index = readFileSync(join(repo, '.git', 'index'));

    // The tab's own menu opens the dialog.
    await s.run(
      `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 }));`,
      tabId,
    );
    await clickText(s, '.menu', 'Rewind…');
    await waitFor('the empty list', async () => (await textOf(s, '.rewind-list')) === 'No checkpoints yet.');
    assert((await textOf(s, '.rewind-dialog code')) === repo, 'the dialog names the repository');
    await clickText(s, '.rewind-dialog', 'Save now');
    await waitFor('one checkpoint', async () => /^1 .*0 files · saved by hand$/.test((await textOf(s, '.rewind-item')) ?? ''));

    writeFileSync(join(repo, 'a.txt'), 'changed\n');
    writeFileSync(join(repo, 'new.txt'), 'new\n');
    mkdirSync(join(repo, 'build'));
    writeFileSync(join(repo, 'build', 'out'), 'kept\n');
    await clickText(s, '.rewind-dialog', '1 ');
    const question = await waitFor('the question', () => textOf(s, '.confirm-overlay .confirm-msg'));
    assert(question.includes(repo) && question.includes('Files made since then are removed'), question);
    await answerCard(s, 'OK');
    await toastShown(s, /^Back to /);
    assert(readFileSync(join(repo, 'a.txt'), 'utf8') === 'one\n', 'a.txt was put back');
    assert(!existsSync(join(repo, 'new.txt')), 'the new file was removed');
    assert(existsSync(join(repo, 'build', 'out')), 'the ignored file stayed');
    assert(readFileSync(join(repo, '.git', 'index')).equals(index), 'the index is untouched');
    assert(gitIn(box, repo, 'rev-parse', '--abbrev-ref', 'HEAD') === 'main', 'still on main');
    assert(gitIn(box, repo, 'rev-list', '--count', 'HEAD') === '1', 'no commit on the branch');

    // The state left behind is checkpoint 1 now: picking it brings it back.
    await s.call(`async (id) => (await window.__corvellaTest.fanout()).open_rewind(id)`, tabId);
    await waitFor('two checkpoints', async () =>
      s.run(`return document.querySelectorAll('.rewind-item').length === 2;`),
    );
    assert(/just before a rewind$/.test(await textOf(s, '.rewind-item')), 'the newest was saved by the rewind');
    await clickText(s, '.rewind-dialog', '1 ');
    await answerCard(s, 'OK');
    await waitFor('the rewind undone', async () => existsSync(join(repo, 'new.txt')));
    assert(readFileSync(join(repo, 'a.txt'), 'utf8') === 'changed\n', 'a.txt came back changed');
    const refs = gitIn(box, repo, 'for-each-ref', '--format=%(refname)', 'refs/corvella/checkpoints/');
    assert(refs.split('\n').length === 3, `three checkpoints kept: ${refs}`);
  });

  test('git: the new-worktree dialog copies .env and runs the setup before the agent', async (box) => {
    const repo = makeRepo(box, 'shop', {
      'a.txt': 'one\n',
      '.gitignore': '.env\n',
      '.worktreeinclude': '.env\n',
      '.corvella/worktree.json': '{ "setup": ["touch setup-ran"] }\n',
    });
    writeFileSync(join(repo, '.env'), 'SECRET=1\n');
    fakeAgents(box);
    const s = await startEnglish(box, startProgram);
    await openTabIn(s, repo);
    await s.run(`window.__corvellaTest.state().toggleWorktreeModal(true); return true;`);
    await waitFor('the repository from the tab', async () =>
      s.run(`return document.querySelector('.wt-repo')?.value === arguments[0];`, repo),
    );
    await fill(s, '.wt-branch', 'fix-login');
    await waitFor('the preparation', async () => {
      const text = (await textOf(s, '.wt-prep')) ?? '';
      return text.includes('Copy: .env') && text.includes('touch setup-ran');
    });
    const command = await s.run(`return document.querySelector('.wt-command').value;`);
    assert(command.includes(`worktree add -b 'fix-login'`) && command.endsWith('&& claude'), command);
    await clickText(s, '.worktree-modal', 'Create agent');

    const wt = join(box.root, 'shop-worktrees', 'fix-login');
    await waitFor('the agent in the new worktree', async () => existsSync(join(wt, 'claude-was-here.txt')));
    assert(readFileSync(join(wt, '.env'), 'utf8') === 'SECRET=1\n', '.env was copied');
    assert(existsSync(join(wt, 'setup-ran')), 'the setup ran');
    assert(gitIn(box, wt, 'rev-parse', '--abbrev-ref', 'HEAD') === 'fix-login', 'the worktree is on its branch');
    assert((await state(s, 'st.worktreeModal')) === false, 'the dialog closed');
    const titles = ((await tabsOf(s)) ?? []).map((t) => t.title);
    assert(titles.includes('fix-login'), `a tab named after the branch: ${titles}`);
  });

  test('git: a fan-out to two agents compared, tested, one merged and the other removed', async (box) => {
    const repo = makeRepo(box, 'shop', { 'a.txt': 'one\n' });
    fakeAgents(box);
    const s = await startEnglish(box, startProgram);
    await openTabIn(s, repo);
    await s.call(`async () => (await window.__corvellaTest.fanout()).open_launcher()`);
    await waitFor('the launcher with the tab folder', async () =>
      s.run(`return document.querySelector('.fan-folder')?.value === arguments[0];`, repo),
    );
    // One of each: claude down from two, codex up from none (both are on PATH).
    await waitFor('the setup check settled', async () =>
      s.run(`return document.querySelector('.fan-kind-claude .fan-count')?.textContent === '2';`),
    );
    await clickText(s, '.fan-kind-claude', '−');
    await clickText(s, '.fan-kind-codex', '+');
    await fill(s, '.fan-prompt', 'leave a note');
    await fill(s, '.fan-test', 'test -f claude-was-here.txt');
    await clickText(s, '.fanout-launcher', 'Send to 2');
    await toastShown(s, /^Sent to 2 agents/);

    const read = await s.call(`async () => (await window.__corvellaTest.fanout()).useFanout.getState().groups[0]`);
    assert(read.ok && read.v, `the group: ${JSON.stringify(read)}`);
    const group = read.v;
    const [a, b] = group.members;
    assert(a.agent === 'claude' && b.agent === 'codex', `members: ${JSON.stringify(group.members)}`);
    await waitFor('both agents at work in their worktrees', async () =>
      existsSync(join(a.wt, 'claude-was-here.txt')) && existsSync(join(b.wt, 'codex-was-here.txt')),
    );
    assert(readFileSync(join(a.wt, 'claude-was-here.txt'), 'utf8') === 'leave a note\n', 'the task reached the agent');

    await clickText(s, `.fanout-card[data-group="${group.id}"]`, 'Compare');
    await waitFor('both rows read', async () =>
      s.run(
        `return [...document.querySelectorAll('.fan-changes')].map((e) => e.textContent).join('|') === '1 file +1 −0|1 file +1 −0';`,
      ),
    );
    await clickText(s, '.fan-toolbar', 'Run tests');
    await waitFor('the verdicts', async () =>
      s.run(
        `return [...document.querySelectorAll('.fan-test-result summary')].map((e) => e.textContent).join('|') === '✓ tests pass|✗ tests fail';`,
      ),
    );

    await clickText(s, '.fan-col[data-letter="A"]', 'Pick this');
    await answerCard(s, 'Merge into the base branch');
    const merged = await waitFor('the merge reported', async () => textOf(s, '.fan-success'));
    assert(
      /^merged A \(claude, .*\) — its uncommitted work committed first into main \(fast-forward\)$/.test(merged),
      merged,
    );
    assert(gitIn(box, repo, 'show', 'HEAD:claude-was-here.txt') === 'leave a note', 'main has the picked work');
    await clickText(s, '.fan-offer', 'Clean up');
    await answerCard(s, 'OK');
    await toastShown(s, /^closed 1 tab\(s\), removed 1 folder\(s\)$/);
    assert(!existsSync(b.wt), "the other member's worktree is gone");
    assert(gitIn(box, repo, 'branch', '--list', b.branch) === '', "the other member's branch is gone");
    assert(gitIn(box, repo, 'branch', '--list', a.branch) !== '', "the picked member's branch stays");
  });
}
