import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Pane, Tab } from '../../store/tab_types';
import { useStore } from '../../app/main_store';
import { queuePromptFirst, useWorkQueue } from '../coord/work_queue';
import { registerPaneView } from '../terminal/pane_registry';
import { fixturePaneView } from '../../testing/tab_fixtures';
import { deliver, paneTakesPromptNow, registerPaneInTalk } from './review_wiring';

const typed: Array<[string, string]> = [];
vi.mock('../terminal/transport', () => ({
  typePrompt: async (sessionId: string, text: string) => void typed.push([sessionId, text]),
}));

const NOW = 1_000_000;
const ready = (patch: Partial<Pane> = {}): Pane =>
  ({
    id: 'p1',
    kind: 'ssh',
    title: 'x',
    status: 'connected',
    sessionId: 's1',
    agentLiveAt: NOW - 1000,
    agentState: 'idle',
    ...patch,
  }) as Pane;
const tab = { id: 't', title: 'work', layout: { type: 'pane', pane: ready() }, activePaneId: 'p1' } as Tab;

// The pane's screen: an agent's input area unless a case says otherwise.
const agentRows = ['answer', '────', '> ', '────', '  ? for shortcuts'];
let rows: string[] = agentRows;
registerPaneView(fixturePaneView('p1', () => rows, 's1'));
const inStore = (pane: Pane) => useStore.setState({ tabs: [{ ...tab, layout: { type: 'pane', pane } }] });

beforeEach(() => {
  rows = agentRows;
  inStore(ready());
  typed.length = 0;
  useWorkQueue.setState({ items: [], paused: false, pausedLines: [] });
  localStorage.clear();
});

describe('at once or first in the queue', () => {
  test.each([
    ['an idle live agent', {}, null, true],
    ['done counts as at rest', { agentState: 'done' }, null, true],
    ['no state yet counts as idle', { agentState: undefined }, null, true],
    ['working', { agentState: 'working' }, null, false],
    ['waiting on a question', { agentState: 'waiting' }, null, false],
    ['no agent seen lately', { agentLiveAt: NOW - 11 * 60_000 }, null, false],
    ['not connected', { status: 'closed' }, null, false],
    ['a prompt already pending', { queuedPrompt: 'later' }, null, false],
    ['a coordination brief pending', { coordBrief: 'brief' }, null, false],
    ['queue items waiting for the pane', {}, 'item', false],
    ['the queue paused', {}, 'paused', false],
    ['the pane line paused', {}, 'line', false],
    ['in an agent talk', {}, 'talk', false],
    ['on a server whose agent quit to the shell, still live by its last sign', {}, 'shell', false],
  ])('%s', (_name, patch, queue, now) => {
    inStore(ready(patch as Partial<Pane>));
    if (queue === 'shell') rows = ['bye', 'me@host:~/app$'];
    if (queue === 'item') queuePromptFirst('p1', 'x', 'work');
    if (queue === 'paused') useWorkQueue.setState({ paused: true });
    if (queue === 'line') useWorkQueue.setState({ pausedLines: ['p1'] });
    const stop = registerPaneInTalk((id) => queue === 'talk' && id === 'p1');
    expect(paneTakesPromptNow(ready(patch as Partial<Pane>), NOW)).toBe(now);
    stop();
  });
});

test("a queued prompt goes before the pane's first waiting item, not at the end", () => {
  queuePromptFirst('p2', 'other pane', 'b');
  queuePromptFirst('p1', 'first', 'a');
  queuePromptFirst('p1', 'second', 'a');
  queuePromptFirst('p1', '  comments  ', 'a');
  expect(useWorkQueue.getState().items.map((i) => i.text)).toEqual([
    'other pane',
    'comments',
    'second',
    'first',
  ]);
  expect(JSON.parse(localStorage.getItem('corvella.queue')!).items).toHaveLength(4);
});

test('outside text loses its control characters before it is typed or queued', async () => {
  const text = 'fix\u001b[31m red\u0007 and\ttab\nline\r\u009b2J\u007f end';
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
  expect(await deliver(ready(), tab, text)).toBe('now');
  expect(typed).toEqual([['s1', 'fix[31m red and\ttab\nline2J end']]);
  expect(await deliver(ready({ agentState: 'working' }), tab, text)).toBe('queue');
  expect(useWorkQueue.getState().items[0].text).toBe('fix[31m red and\ttab\nline2J end');
  vi.restoreAllMocks();
});
