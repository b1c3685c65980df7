import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { useStore } from '../../app/main_store';
import { loadMessages } from '../../i18n/translate';
import type { FakeBackend } from '../../testing/fake_backend';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { useWorkQueue, type QueueItem } from '../coord/work_queue';
import { fakeCards, installToolBackend, runTool } from './tool_cards_fixture';

beforeAll(() => loadMessages('en'));

const item = (id: string, paneId: string, state: QueueItem['state'], text = `task ${id}`): QueueItem => ({
  id,
  text,
  paneId,
  label: '',
  state,
  at: 1,
});

describe('the work queue and background session tools', () => {
  let fake: FakeBackend;
  let gate: Record<string, string>;
  beforeEach(() => {
    ({ fake, gate } = installToolBackend('never'));
    useStore.setState({
      tabs: [
        fixtureTab('tab-a', [fixturePane('pa', { title: 'dev', sessionId: 's-a', agentProc: 'claude' })], {
          title: 'dev',
        }),
      ],
      activeTabId: 'tab-a',
    });
    useWorkQueue.setState({
      items: [
        item('q1', 'pa', 'stuck'),
        item('q2', '', 'wait'),
        item('q3', 'pa', 'sent'),
        item('q4', '', 'done'),
      ],
      paused: false,
      pausedLines: [],
    });
  });
  afterEach(() => {
    useWorkQueue.setState({ items: [], paused: false, pausedLines: [] });
    fake.uninstall();
  });

  test('lists the shared line first, then each pane line', async () => {
    useWorkQueue.setState({ pausedLines: ['pa'] });
    await expect(runTool('queue_list', {}, fakeCards(false).cards)).resolves.toBe(
      [
        'Queue running.',
        'shared line:',
        '  q2 · wait · task q2',
        '  q4 · done · task q4',
        '"dev" (paused):',
        '  q1 · stuck · task q1',
        '  q3 · sent · task q3',
      ].join('\n'),
    );
  });

  test('adding names the line and says when it is paused', async () => {
    useWorkQueue.setState({ paused: true });
    const text = await runTool(
      'queue_add',
      { tasks: [' a ', ' '], tab: 'dev', front: true },
      fakeCards(true).cards,
    );
    expect(text).toMatch(/^queued 1 task\(s\) for "dev" \(ids \S+\) — the queue is paused$/);
    const waiting = useWorkQueue
      .getState()
      .items.filter((i) => i.paneId === 'pa')
      .map((i) => i.text);
    expect(waiting).toEqual(['task q1', 'task q3', 'a']);
    await expect(runTool('queue_add', { tasks: [' '] }, fakeCards(true).cards)).rejects.toThrow(
      'tasks is required',
    );
  });

  test('removing refuses what was sent and what does not exist', async () => {
    const { cards } = fakeCards(true);
    const refusals: [Record<string, unknown>, string][] = [
      [{ ids: ['q2', 'q3'] }, 'already sent, cannot be taken back: q3'],
      [{ ids: ['zz'] }, 'no such task (queue_list shows the ids)'],
      [{}, 'give ids, or done: true'],
    ];
    for (const [args, error] of refusals)
      await expect(runTool('queue_remove', args, cards)).rejects.toThrow(error);
    await expect(runTool('queue_remove', { ids: ['q2'], done: true }, cards)).resolves.toBe(
      'removed 1 task(s) and cleared the finished ones',
    );
    expect(useWorkQueue.getState().items.map((i) => i.id)).toEqual(['q1', 'q3']);
  });

  test('a stuck task is sent again through the gate of the pane it goes to', async () => {
    const { cards } = fakeCards(false);
    await expect(runTool('queue_resolve', { id: 'q2', action: 'retry' }, cards)).rejects.toThrow(
      'that task is wait, not stuck',
    );
    gate['prompt:s-a'] = 'ask';
    await expect(runTool('queue_resolve', { id: 'q1', action: 'retry' }, cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(useWorkQueue.getState().items[0].state).toBe('stuck');
    gate['prompt:s-a'] = 'allow';
    await expect(runTool('queue_resolve', { id: 'q1', action: 'skip' }, cards)).resolves.toBe(
      'set aside; its line goes on',
    );
    expect(useWorkQueue.getState().items.find((i) => i.id === 'q1')).toMatchObject({
      state: 'done',
      why: 'skipped',
    });
  });

  test('pausing a line or the whole queue', async () => {
    const { cards } = fakeCards(true);
    await expect(runTool('queue_pause', { tab: 'shared' }, cards)).resolves.toBe('the shared line is paused');
    await expect(runTool('queue_pause', { tab: 'dev' }, cards)).resolves.toBe('the line of "dev" is paused');
    await expect(runTool('queue_pause', { on: false }, cards)).resolves.toBe('the work queue is running');
    expect(useWorkQueue.getState().pausedLines).toEqual(['', 'pa']);
  });

  test('background shells are named by the ids the keeper reports', async () => {
    fake.on('daemon_sessions', () => [{ id: 'd1', cwd: '/w', ageSecs: 600, attached: false }]);
    fake.on('daemon_close', () => null);
    const { cards } = fakeCards(true);
    await expect(runTool('list_background_sessions', {}, cards)).resolves.toBe('d1 · /w · 10 min old');
    await expect(runTool('close_background_session', { id: 'd9' }, cards)).rejects.toThrow(
      'unknown id — list_background_sessions first',
    );
    const no = fakeCards(false);
    await expect(runTool('close_background_session', { id: 'd1' }, no.cards)).rejects.toThrow(
      /^user declined$/,
    );
    expect(no.asked[0]).toMatchObject({ items: ['d1 · /w'], warn: "This can't be undone" });
    expect(fake.callsOf('daemon_close')).toEqual([]);
  });
});
