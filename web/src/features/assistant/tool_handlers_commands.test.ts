import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { HELP_TOPICS } from './help_topics';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

describe('the palette command and worktree tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never'));
    useStore.setState({
      workspaces: [{ id: 'ws-1', name: 'Shop', tabs: [] }],
      tabs: [fixtureTab('tab-a', [fixturePane('pa', { cwd: '/repo' })], { title: 'dev' })],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('a command that deletes is always asked, with a warning', async () => {
    const lines = (await runTool('list_commands', { query: 'shop' }, fakeCards(false).cards)).split('\n');
    const deleting = lines.find((l) => l.endsWith(' · delete'));
    expect(deleting).toBeDefined();
    const id = deleting!.split(' · ')[0];
    const no = fakeCards(false);
    await expect(runTool('run_command', { id }, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].warn).toBe("This can't be undone");
    expect(useStore.getState().workspaces).toHaveLength(1);
    await expect(runTool('run_command', { id: 'no-such' }, no.cards)).rejects.toThrow(
      "no command 'no-such' — see list_commands",
    );
  });

  test("worktrees of the tab's folder, or why there are none", async () => {
    fake.on('worktree_list', ({ path }) =>
      path === '/repo'
        ? {
            ok: true,
            repo: '/repo',
            base: 'main',
            worktrees: [
              {
                path: '/repo',
                branch: 'main',
                merged: false,
                dirty: 2,
                missing: false,
                locked: false,
                fresh: false,
              },
              {
                path: '/wt/a',
                branch: 'a',
                merged: true,
                dirty: 0,
                missing: true,
                locked: true,
                fresh: false,
              },
              {
                path: '/wt/b',
                branch: 'b',
                merged: true,
                dirty: 0,
                missing: false,
                locked: false,
                fresh: false,
              },
              {
                path: '/wt/c',
                branch: 'c',
                merged: true,
                dirty: 0,
                missing: false,
                locked: false,
                fresh: false,
              },
            ],
          }
        : { ok: false, repo: '', base: '', worktrees: [] },
    );
    const { cards } = fakeCards(false);
    await expect(runTool('list_worktrees', { tab: 'dev' }, cards)).resolves.toBe(
      'repo /repo (base main)\n/repo · main · 2 changed\n/wt/a · a · merged · locked · missing\n/wt/b · b · merged\n/wt/c · c · merged',
    );
    expect(fake.callsOf('worktree_list')).toEqual([{ path: '/repo', serverId: null }]);
    // A tab standing in /wt/c keeps it.
    useStore.setState({
      tabs: [
        ...useStore.getState().tabs,
        fixtureTab('tab-c', [fixturePane('pc', { cwd: '/wt/c/src' })], { title: 'c' }),
      ],
    });
    const no = fakeCards(false);
    await expect(runTool('cleanup_worktrees', { tab: 'dev', deleteBranch: true }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({ items: ['/wt/b (b)'], warn: "This can't be undone" });
    expect(useStore.getState().tabs).toHaveLength(2);
    useStore.getState().setPane('tab-a', 'pa', { cwd: '/plain' });
    await expect(runTool('list_worktrees', { tab: 'dev' }, cards)).resolves.toBe(
      'not a git repository: /plain',
    );
  });

  test('searching everything finds a tab by its name and names the tool that acts on it', async () => {
    fake.on('claude_sessions_local', () => []);
    const cards = fakeCards(false).cards;
    await expect(runTool('search_everything', { query: ' ' }, cards)).rejects.toThrow('query is required');
    const lines = (await runTool('search_everything', { query: 'dev' }, cards)).split('\n');
    expect(lines).toContain('tab tab-a "dev" · repo → focus_tab');
    await expect(runTool('search_everything', { query: 'qqzzxxqq' }, cards)).resolves.toBe('nothing found');
  });

  test('help gives the matching topics, then the texts, settings and commands that mention it', async () => {
    const cards = fakeCards(false).cards;
    const talk = (await runTool('help', { topic: ' Peer Talk ' }, cards)).split('\n\n');
    expect(talk).toContain(HELP_TOPICS.talk);
    expect(talk).not.toContain(HELP_TOPICS.overview);
    expect(talk.find((s) => s.startsWith("From the app's own texts:"))).toBeDefined();
    expect(talk.at(-1)).toMatch(/^The assistant's tools: ask_user, propose_plan, .*, clear_talk\.$/);
    const none = (await runTool('help', { topic: 'qqzzxxqq' }, cards)).split('\n\n');
    expect(none).toHaveLength(2);
    expect(none[0]).toMatch(/^Corvella is a terminal/);
    const font = await runTool('help', { topic: 'fontsize' }, cards);
    expect(font).toContain('Settings:\nfontSize (number 6–40)');
    expect(font).not.toContain('Palette commands (run_command):');
    expect(await runTool('help', { topic: 'recentservers' }, cards)).not.toContain('Settings:');
  });
});
