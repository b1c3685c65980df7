import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const REF = (at: number) => `refs/corvella/checkpoints/k/${String(at).padStart(13, '0')}`;

describe('the checkpoint tools', () => {
  let fake: FakeBackend;
  let refs: string;
  beforeEach(() => {
    ({ fake } = installToolBackend('never'));
    refs = '';
    fake.on('fanout_git', ({ args }) => {
      if (args[0] === 'rev-parse') return { code: 0, out: '/repo\n', err: '', timedOut: false };
      if (args[0] === 'for-each-ref') return { code: 0, out: refs, err: '', timedOut: false };
      return { code: 1, out: '', err: 'no', timedOut: false };
    });
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { cwd: '/repo', agentState: 'working' })], { title: 'dev' }),
      ],
      activeTabId: 'tab-a',
    });
  });
  afterEach(() => fake.uninstall());

  test('lists the checkpoints newest first, and says when there are none', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('list_checkpoints', { tab: 'dev' }, cards)).resolves.toBe(
      '/repo (automatic checkpoints are off — setting checkpoints)\nno checkpoints yet',
    );
    refs = [
      `${REF(1000)}\tabcdef1234567\tt1\tfiles=2 why=turn\t`,
      `${REF(2000)}\t0123456789abc\tt2\tfiles=5 why=manual\t`,
    ].join('\n');
    const lines = (await runTool('list_checkpoints', { tab: 'dev' }, cards)).split('\n');
    expect(lines.slice(1).map((l) => l.replace(/ · .*? · /, ' · … · '))).toEqual([
      '1. ' + new Date(2000).toLocaleString() + ' · … · manual · 0123456789',
      '2. ' + new Date(1000).toLocaleString() + ' · … · turn · abcdef1234',
    ]);
  });

  test('a rewind names the checkpoint it goes back to and warns while the agent works', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('rewind', { tab: 'dev', checkpoint: 1 }, cards)).rejects.toThrow(
      'this tab has no checkpoints',
    );
    refs = `${REF(1000)}\tabcdef1234567\tt1\tfiles=2 why=turn\t`;
    await expect(runTool('rewind', { tab: 'dev', checkpoint: '7' }, cards)).rejects.toThrow(
      "no checkpoint '7' — give its number (1 = newest) from list_checkpoints",
    );
    const no = fakeCards(false);
    await expect(runTool('rewind', { tab: 'dev', checkpoint: 1 }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0].items).toEqual(['dev: /repo', `→ ${new Date(1000).toLocaleString()} (2 files)`]);
    expect(no.asked[0].warn).toMatch(/working right now/);
    expect(fake.callsOf('fanout_snapshot')).toEqual([]);
  });
});
