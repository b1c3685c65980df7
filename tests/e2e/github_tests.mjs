// End-to-end tests of the GitHub work-flow with the real program, real git
// with a bare origin, and the stand-in gh (GitHub is out of reach here): a
// PR created from the tab menu pushes its branch and shows its address; the
// chip shows it failing and its log reaches the tab's agent; the merge
// leads to the cleanup dialog, whose tab removes the worktree; an issue
// starts an agent on its own branch in a new worktree.

import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { completeLines, waitFor } from './webdriver.mjs';
import { screen, tabsOf } from './tab_tests.mjs';
import {
  clickText,
  fakeAgents,
  gitIn,
  makeRepo,
  openTabIn,
  startEnglish,
  textOf,
  toastShown,
} from './git_tests.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const assert = (cond, what) => {
  if (!cond) throw new Error(what);
};

/** The stand-in gh first on the panes' and the program's PATH, its state and log in the sandbox. */
function fakeGh(box, state = {}) {
  box.env.PATH = `${join(here, '..', 'support', 'fake_gh')}:${box.env.PATH}`;
  box.env.FAKE_GH_STATE = join(box.root, 'gh-state.json');
  box.env.FAKE_GH_LOG = join(box.root, 'gh-log.jsonl');
  writeFileSync(box.env.FAKE_GH_STATE, JSON.stringify(state));
  return {
    read: () => JSON.parse(readFileSync(box.env.FAKE_GH_STATE, 'utf8')),
    write: (next) => writeFileSync(box.env.FAKE_GH_STATE, JSON.stringify(next)),
  };
}

/** A repository whose main is pushed to a bare origin beside it. */
function repoWithOrigin(box) {
  const repo = makeRepo(box, 'shop', { 'a.txt': 'one\n' });
  const origin = join(box.root, 'origin.git');
  execFileSync('git', ['init', '-q', '--bare', '-b', 'main', origin], {
    env: box.env,
  });
  gitIn(box, repo, 'remote', 'add', 'origin', origin);
  gitIn(box, repo, 'push', '-q', '-u', 'origin', 'main');
  return { repo, origin };
}

const headsOnOrigin = (box, origin, branch) =>
  execFileSync('git', ['--git-dir', origin, 'branch', '--list', branch], {
    env: box.env,
    encoding: 'utf8',
  }).trim();

async function typeInto(s, sessionId, text) {
  const r = await s.invoke('ssh_send', {
    sessionId,
    b64: Buffer.from(text).toString('base64'),
  });
  assert(r.ok, `ssh_send: ${JSON.stringify(r)}`);
}

async function waitScreen(s, paneId, wanted, what) {
  try {
    return await waitFor(what, async () => ((await screen(s, paneId)) ?? []).join('\n').includes(wanted));
  } catch (err) {
    throw new Error(`${err.message}\n  screen:\n${((await screen(s, paneId)) ?? []).join('\n')}`);
  }
}

const tabMenu = (s, tabId, item) =>
  s
    .run(
      `document.querySelector('[data-tab-id="' + arguments[0] + '"]').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 20, clientY: 20 }));
       return true;`,
      tabId,
    )
    .then(() => clickText(s, '.menu', item));

const chipText = (s) => textOf(s, '.pr-chip');

async function chipMenu(s, item) {
  await s.run(`document.querySelector('.pr-chip').click(); return true;`);
  await clickText(s, '.gh-menu', item);
}

export function githubTests({ test, startProgram }) {
  test('github: a PR created, failing CI sent to the agent, merged and its worktree cleaned up', async (box) => {
    const { repo, origin } = repoWithOrigin(box);
    const wt = join(box.root, 'shop-worktrees', 'feat-login');
    gitIn(box, repo, 'worktree', 'add', '-q', '-b', 'feat/login', wt);
    writeFileSync(join(wt, 'login.txt'), 'login\n');
    gitIn(box, wt, 'add', 'login.txt');
    gitIn(box, wt, 'commit', '-q', '-m', 'Add login');
    const gh = fakeGh(box);
    // A Claude script name, as npm installs the real one, so the process
    // watch sees an agent in the pane.
    const agentScript = join(box.root, 'claude.mjs');
    symlinkSync(join(here, '..', 'coord', 'fake_agent.mjs'), agentScript);

    const s = await startEnglish(box, startProgram);
    const tabId = await openTabIn(s, wt);
    const pane = ((await tabsOf(s)) ?? []).find((t) => t.id === tabId).panes[0];
    await typeInto(s, pane.sessionId, `node ${agentScript} conv-gh-${process.pid}\n`);
    await waitScreen(s, pane.id, 'fake agent ready', 'the fake agent');
    await waitFor('the agent seen in its pane', async () =>
      s.run(
        `const st = window.__corvellaTest.state();
         const tab = st.tabs.find((t) => t.id === arguments[0]);
         return tab?.layout.type === 'pane' && tab.layout.pane.agentLive === true;`,
        tabId,
      ),
    );

    // Create from the tab menu: the draft takes the one commit's subject.
    await tabMenu(s, tabId, 'Create a PR (GitHub)…');
    await waitFor('the draft', async () =>
      s.run(`return document.querySelector('.gh-create input')?.value === 'Add login';`),
    );
    await clickText(s, '.gh-create', 'Push and create PR');
    await toastShown(s, /^PR created: https:\/\/github\.com\/acme\/widgets\/pull\/1$/);
    assert(headsOnOrigin(box, origin, 'feat/login') !== '', 'the branch was pushed to origin');
    await waitFor('the chip', async () => (await chipText(s)) === '#1 ●');

    // CI fails on GitHub: the chip shows it after a check, and the log goes to the agent.
    const state = gh.read();
    state.prs[0].statusCheckRollup = [
      {
        name: 'test',
        status: 'COMPLETED',
        conclusion: 'FAILURE',
        detailsUrl: 'https://github.com/acme/widgets/actions/runs/77/job/1',
      },
    ];
    state.runs = {
      77: {
        log: 'test\trun\t2024-05-01T10:00:00Z ##[error]expected 2, got 3\n',
      },
    };
    gh.write(state);
    await chipMenu(s, 'Check again now');
    await waitFor('the failing chip', async () => (await chipText(s)) === '#1 ● ✗');
    await chipMenu(s, 'Send the failure log to the agent to fix');
    await toastShown(s, /^Sent to the agent in '/);
    await waitScreen(s, pane.id, 'thinking about: error: expected 2, got 3', 'the log at the agent');
    await waitScreen(s, pane.id, 'answer to: error: expected 2, got 3', 'the agent done with it');

    // Merge: the branch goes from origin, then the cleanup removes the worktree.
    await chipMenu(s, 'Merge…');
    await waitFor(
      'the merge dialog',
      async () => (await textOf(s, '.gh-merge .modal-head b')) === 'Merge PR #1',
    );
    await clickText(s, '.gh-merge .confirm-actions', 'Merge');
    await waitFor(
      'the merged dialog',
      async () => (await textOf(s, '.gh-merged .modal-head b')) === 'PR #1 is merged',
    );
    assert(gh.read().prs[0].state === 'MERGED', 'the PR was merged');
    assert(headsOnOrigin(box, origin, 'feat/login') === '', 'the branch was deleted on origin');
    await clickText(s, '.gh-merged', 'Open cleanup');
    await waitFor('the cleanup dialog with the worktree', async () =>
      s.run(`return !!document.querySelector('.wtc-rows') && !document.querySelector('.wtc-keep').disabled;`),
    );
    await clickText(s, '.wtc-dialog', 'Remove worktree only');
    await waitFor('the worktree removed by the cleanup tab', async () => !existsSync(wt));
    const titles = ((await tabsOf(s)) ?? []).map((t) => t.title);
    assert(titles.includes('cleanup: feat/login'), `the cleanup tab: ${titles}`);
    assert(!gitIn(box, repo, 'worktree', 'list').includes('feat-login'), 'git no longer lists the worktree');
    const log = completeLines(box.env.FAKE_GH_LOG).map((l) => JSON.parse(l));
    assert(
      log.length > 0 &&
        log.every(
          (e) =>
            e.env.GH_PROMPT_DISABLED === '1' && e.env.GH_PAGER === 'cat' && e.env.GIT_TERMINAL_PROMPT === '0',
        ),
      'every gh run had prompts and pagers off',
    );
  });

  test('github: an issue starts an agent on its branch in a new worktree', async (box) => {
    const { repo } = repoWithOrigin(box);
    fakeGh(box, {
      issues: [
        {
          number: 7,
          title: 'Fix the footer',
          url: 'https://github.com/acme/widgets/issues/7',
          body: 'The footer overlaps.',
          labels: [{ name: 'bug', color: 'd73a4a' }],
          author: { login: 'kim' },
          updatedAt: '2024-05-01T10:00:00Z',
        },
      ],
    });
    fakeAgents(box);
    const s = await startEnglish(box, startProgram);
    const tabId = await openTabIn(s, repo);
    await tabMenu(s, tabId, 'Start from an issue…');
    await waitFor('the issue listed', async () =>
      s.run(`return document.querySelector('.gh-item.hot')?.dataset.key === '#7';`),
    );
    await s.run(
      `document.querySelector('.gh-search').dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
       return true;`,
    );
    await waitFor('the plan', async () =>
      s.run(`return document.querySelector('.gh-issues input')?.value === 'issue-7-fix-the-footer';`),
    );
    await clickText(s, '.gh-issues .confirm-actions', 'Start');
    const wt = join(box.root, 'shop-worktrees', 'issue-7-fix-the-footer');
    await waitFor('the agent in the new worktree', async () => existsSync(join(wt, 'claude-was-here.txt')));
    const task = readFileSync(join(wt, 'claude-was-here.txt'), 'utf8');
    assert(
      task.startsWith(
        'Please resolve GitHub issue #7 "Fix the footer". Link: https://github.com/acme/widgets/issues/7 . Details: The footer overlaps.',
      ),
      task,
    );
    assert(
      gitIn(box, wt, 'rev-parse', '--abbrev-ref', 'HEAD') === 'issue-7-fix-the-footer',
      'the worktree is on its branch',
    );
    assert(
      gitIn(box, repo, 'rev-parse', '--abbrev-ref', 'HEAD') === 'main',
      'the original folder stays on main',
    );
  });
}
