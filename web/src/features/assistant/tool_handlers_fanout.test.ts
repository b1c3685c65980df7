import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import type { FanoutGroup } from '../fanout/fanout_model';
import { useFanout } from '../fanout/fanout_store';
import { fanoutGroup } from './tool_handlers_fanout';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const group = (id: string, createdAt: number, picked?: string): FanoutGroup => ({
  id,
  prompt: 'fix   the\nbug',
  createdAt,
  serverId: '',
  top: '/repo',
  base: 'main',
  baseSha: 'abc',
  worktrees: true,
  testCmd: '',
  members: [
    { letter: 'A', agent: 'claude', branch: 'fan-a', wt: '/wt/a', name: 'A' },
    { letter: 'B', agent: 'codex', branch: 'fan-b', wt: '/wt/b', name: 'B' },
  ],
  ...(picked ? { picked } : {}),
});

describe('the fan-out tools', () => {
  let fake: FakeBackend;
  beforeEach(() => {
    ({ fake } = installToolBackend('never'));
    useFanout.setState({ groups: [group('fan-1', 1), group('fan-2', 2)] });
  });
  afterEach(() => {
    useFanout.setState({ groups: [] });
    fake.uninstall();
  });

  test('a fan-out checks its agents, prompt and folder before any card', async () => {
    const { cards, asked } = fakeCards(true);
    const nine = Array.from({ length: 9 }, () => 'claude');
    const refusals: [Record<string, unknown>, string][] = [
      [{ prompt: 'x', agents: [] }, 'give agents, e.g. ["claude", "codex"]'],
      [{ prompt: 'x', agents: ['claude', 'vim'] }, 'unknown agent: vim (claude, codex, gemini, opencode)'],
      [{ prompt: 'x', agents: nine, folder: '/r' }, 'at most 8 agents'],
      [{ prompt: ' ', agents: ['claude'], folder: '/r' }, 'prompt is required'],
      [{ prompt: 'x', agents: ['claude'] }, 'which folder? give folder (the repository)'],
    ];
    for (const [args, error] of refusals) await expect(runTool('fanout', args, cards)).rejects.toThrow(error);
    expect(asked).toEqual([]);
    const no = fakeCards(false);
    useStore.setState({ settings: { assistantConfirm: 'risky' } as never });
    await expect(
      runTool(
        'fanout',
        { prompt: 'fix it', agents: ['Claude', 'codex'], folder: '/r', worktrees: false },
        no.cards,
      ),
    ).rejects.toThrow(/^user declined$/);
    expect(no.asked[0].items.slice(0, 2)).toEqual(['A claude · B codex — This PC: /r', '“fix it”']);
  });

  test('a group is named by id, else the newest', () => {
    expect(fanoutGroup('').id).toBe('fan-2');
    expect(fanoutGroup('fan-1').id).toBe('fan-1');
    expect(() => fanoutGroup('fan-9')).toThrow('no fan-out group fan-9 — list_fanouts shows them');
  });

  test('a member is picked by letter or by its agent, and the pick is always asked', async () => {
    const no = fakeCards(false);
    await expect(runTool('pick_result', { which: 'gemini' }, no.cards)).rejects.toThrow(
      'no member "gemini" in fan-2 — give a letter (A, B)',
    );
    await expect(runTool('pick_result', { which: 'codex', mode: 'pr' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0].items).toEqual(['B codex · fan-b → pull request', '/repo']);
  });

  test('the clean-up of the others needs a pick, and is always asked with a warning', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('cleanup_fanout', {}, cards)).rejects.toThrow(
      'nothing was picked yet — pick_result first, or which: all to throw every result away',
    );
    useFanout.setState({ groups: [group('fan-3', 3, 'A')] });
    const no = fakeCards(false);
    await expect(runTool('cleanup_fanout', {}, no.cards)).rejects.toThrow(/^user declined$/);
    expect(no.asked[0]).toMatchObject({ items: ['B codex · /wt/b'], warn: "This can't be undone" });
    await expect(runTool('pick_result', { which: 'B' }, cards)).rejects.toThrow(
      'A was already picked in this group',
    );
    const lines = await runTool('list_fanouts', {}, cards);
    expect(lines).toMatch(
      /^fan-3 · "fix the bug" · \d\/2 finished · A claude \[\w+\], B codex \[\w+\] · picked A$/,
    );
  });
});
