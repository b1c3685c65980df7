import { afterEach, beforeAll, beforeEach, describe, expect, test } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { registerPaneView } from '../terminal/pane_registry';
import { fixtureQueueItem } from '../../testing/queue_fixtures';
import { fixturePaneView } from '../../testing/tab_fixtures';
import { deliver } from '../review/review_wiring';
import { addQueueItems, paneInTalk, registerPaneInTalk, useWorkQueue, type QueueItem } from './work_queue';
import {
  QueueRunner,
  pageQueueDeps,
  pickItems,
  shortTask,
  stepSent,
  type PaneLook,
  type QueueDeps,
} from './work_queue_pass';

const T0 = 1_700_000_000_000;
beforeAll(() => loadMessages('en'));

const item = fixtureQueueItem;
const look = (id: string, patch: Partial<PaneLook> = {}): PaneLook => ({
  id,
  sessionId: `s-${id}`,
  title: id,
  running: true,
  state: 'idle',
  stateAt: 0,
  claimed: false,
  ...patch,
});

describe('a sent item against its pane', () => {
  const sent = (extra: Partial<QueueItem> = {}) =>
    item('x', 'sent', 'p1', { sentTo: 'p1', sentAt: T0, ...extra });
  test.each<[string, Partial<QueueItem>, PaneLook | undefined, number, Partial<QueueItem>]>([
    ['the pane is gone', {}, undefined, T0 + 1, { state: 'failed', why: 'gone' }],
    [
      'the pane works: work seen',
      {},
      look('p1', { state: 'working', stateAt: T0 + 5 }),
      T0 + 10,
      { sawWork: true },
    ],
    [
      'the pane waits on a question: work seen',
      {},
      look('p1', { state: 'waiting' }),
      T0 + 10,
      { sawWork: true },
    ],
    [
      'work already seen and working on long after sending: no change',
      { sawWork: true },
      look('p1', { state: 'working', running: false }),
      T0 + 999_999,
      {},
    ],
    [
      'stalled since sending',
      {},
      look('p1', { state: 'stalled', stateAt: T0 + 1 }),
      T0 + 2,
      { state: 'stuck', why: 'stalled' },
    ],
    [
      'stalled from before sending: no change yet',
      {},
      look('p1', { state: 'stalled', stateAt: T0 - 1 }),
      T0 + 2,
      {},
    ],
    ['done since sending', {}, look('p1', { state: 'done', stateAt: T0 + 1 }), T0 + 2, { state: 'done' }],
    [
      'done from before sending: not this task',
      {},
      look('p1', { state: 'done', stateAt: T0 - 1 }),
      T0 + 2,
      {},
    ],
    [
      'worked and now idle',
      { sawWork: true },
      look('p1', { state: 'idle', stateAt: T0 - 1 }),
      T0 + 2,
      { state: 'done' },
    ],
    [
      'worked and now without a state',
      { sawWork: true },
      look('p1', { state: undefined }),
      T0 + 2,
      { state: 'done' },
    ],
    ['the agent quit 20 s ago', {}, look('p1', { running: false }), T0 + 20_000, {}],
    [
      'the agent quit over 20 s ago',
      {},
      look('p1', { running: false }),
      T0 + 20_001,
      { state: 'failed', why: 'exited' },
    ],
    ['no start for 3 minutes', {}, look('p1'), T0 + 180_000, {}],
    ['no start for over 3 minutes', {}, look('p1'), T0 + 180_001, { state: 'stuck', why: 'noStart' }],
    [
      'no sending time counts from 0',
      { sentAt: undefined },
      look('p1'),
      180_001,
      { state: 'stuck', why: 'noStart' },
    ],
  ])('%s', (_, extra, pane, now, change) => {
    const before = sent(extra);
    const after = stepSent(before, pane, now);
    expect(after).toEqual({ ...before, ...change });
    if (!Object.keys(change).length) expect(after).toBe(before);
  });
});

describe('which waiting items go out', () => {
  const picked = (items: QueueItem[], panes: PaneLook[], pausedLines: string[] = []) =>
    pickItems(items, panes, pausedLines).map((p) => `${p.itemId}>${p.paneId}`);

  test.each<[string, QueueItem[], PaneLook[], string[], string[]]>([
    [
      'two shared items and two free panes: only the first goes',
      [item('s1', 'wait'), item('s2', 'wait')],
      [look('a'), look('b')],
      [],
      ['s1>a'],
    ],
    [
      'a shared item is out: the next waits',
      [item('s1', 'sent', '', { sentTo: 'a' }), item('s2', 'wait')],
      [look('a'), look('b')],
      [],
      [],
    ],
    [
      "a pane's own line comes first, and a pane with its own waiting items never takes a shared one",
      [item('s1', 'wait'), item('b1', 'wait', 'b'), item('a1', 'wait', 'a')],
      [look('a'), look('b'), look('c', { running: false })],
      [],
      ['a1>a', 'b1>b'],
    ],
    [
      'a pane whose own line is paused does not take shared items either',
      [item('s1', 'wait'), item('a1', 'wait', 'a')],
      [look('a'), look('b')],
      ['a'],
      ['s1>b'],
    ],
    [
      'a pane with its own items waiting behind a paused line is passed over for the shared line',
      [item('s1', 'wait'), item('a1', 'wait', 'a')],
      [look('a')],
      ['a'],
      [],
    ],
    [
      'a stuck item holds its line',
      [item('a0', 'stuck', 'a', { sentTo: 'a' }), item('a1', 'wait', 'a')],
      [look('a')],
      [],
      [],
    ],
    [
      'a stuck shared item holds every shared item, and its pane is busy',
      [item('s0', 'stuck', '', { sentTo: 'a' }), item('s1', 'wait'), item('b1', 'wait', 'b')],
      [look('a'), look('b')],
      [],
      ['b1>b'],
    ],
    [
      'a failed item on one pane does not hold other lines',
      [item('a0', 'failed', 'a', { sentTo: 'a' }), item('s1', 'wait')],
      [look('a'), look('b')],
      [],
      ['s1>b'],
    ],
    ['the shared line paused', [item('s1', 'wait')], [look('a')], [''], []],
    [
      'claimed, busy or not resting panes take nothing',
      [
        item('a1', 'wait', 'a'),
        item('b1', 'wait', 'b'),
        item('c1', 'wait', 'c'),
        item('d1', 'wait', 'd'),
        item('s1', 'wait'),
      ],
      [
        look('a', { claimed: true }),
        look('b', { state: 'working' }),
        look('c', { state: 'waiting' }),
        look('d', { state: 'stalled' }),
      ],
      [],
      [],
    ],
    [
      'a done or state-less pane is at rest',
      [item('a1', 'wait', 'a'), item('b1', 'wait', 'b')],
      [look('a', { state: 'done' }), look('b', { state: undefined })],
      [],
      ['a1>a', 'b1>b'],
    ],
    [
      'a pane with a task out takes no second',
      [item('a0', 'sent', 'a', { sentTo: 'a' }), item('a1', 'wait', 'a')],
      [look('a')],
      [],
      [],
    ],
  ])('%s', (_, items, panes, paused, expected) => {
    expect(picked(items, panes, paused)).toEqual(expected);
  });
});

test.each([
  ['60 characters stay whole', 'x'.repeat(60), 'x'.repeat(60)],
  ['61 are cut to 57 and "…"', 'x'.repeat(61), `${'x'.repeat(57)}…`],
  ['characters, not UTF-16 units', '😀'.repeat(61), `${'😀'.repeat(57)}…`],
])('shortTask: %s', (_, text, expected) => expect(shortTask(text)).toBe(expected));

// ---- the pass with its surroundings -------------------------------------------------------

const pane = (id: string, patch: Partial<Pane> = {}): Pane =>
  ({
    id,
    kind: 'local',
    title: id,
    status: 'connected',
    sessionId: `s-${id}`,
    agentProc: 'claude',
    agentProcAt: T0 - 60_000,
    agentState: 'idle',
    agentStateAt: T0 - 60_000,
    ...patch,
  }) as Pane;
const tabOf = (p: Pane): Tab => ({
  id: `t-${p.id}`,
  title: `tab ${p.id}`,
  layout: { type: 'pane', pane: p },
  activePaneId: p.id,
});

function world(panes: Pane[], chiefPanes: readonly string[] = []) {
  const w = {
    now: T0,
    panes,
    typed: [] as string[],
    toasts: [] as string[],
    notices: [] as string[],
    failTyping: false,
    runner: undefined as unknown as QueueRunner,
    set(id: string, patch: Partial<Pane>) {
      w.panes = w.panes.map((p) => (p.id === id ? { ...p, ...patch } : p));
    },
  };
  const deps: QueueDeps = {
    tabs: () => w.panes.map((p) => (chiefPanes.includes(p.id) ? { ...tabOf(p), chief: true } : tabOf(p))),
    now: () => w.now,
    readyForTyping: () => true,
    inTalk: paneInTalk,
    type: async (sessionId, text) => {
      if (w.failTyping) throw new Error('gone');
      w.typed.push(`${sessionId}: ${text}`);
    },
    toast: (text, ms, kind) => void w.toasts.push(`${kind} ${ms} ${text}`),
    notice: (title, body, key) => void w.notices.push(`${title} | ${key} | ${body}`),
    t: (key, params) => translate('en', key, params),
  };
  w.runner = new QueueRunner(deps);
  return w;
}
const states = () =>
  useWorkQueue.getState().items.map((i) => `${i.text}:${i.state}${i.why ? `(${i.why})` : ''}`);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  useStore.setState({ locale: 'en', tabs: [] });
  useWorkQueue.setState({ items: [], paused: false, pausedLines: [], open: false, line: '' });
});

describe('the pass', () => {
  test('two shared items go one after the other, each when the last is done', async () => {
    const w = world([pane('a'), pane('b')]);
    addQueueItems('', ['first', 'second']);
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual(['s-a: first']);
    expect(states()).toEqual(['first:sent', 'second:wait']);

    w.now += 1500;
    w.set('a', { agentState: 'working', agentStateAt: w.now });
    w.runner.pass();
    w.now += 1500;
    w.runner.pass();
    expect(w.typed).toEqual(['s-a: first']);
    w.now += 1500;
    w.set('a', { agentState: 'done', agentStateAt: w.now });
    w.runner.pass();
    await settle();
    // a is done with the first; the second goes to the first free pane.
    expect(states()).toEqual(['first:done', 'second:sent']);
    expect(w.typed).toEqual(['s-a: first', 's-a: second']);
    expect(w.toasts).toEqual([]);
  });

  test("a shared task never goes to the chief's pane, even when it is the only one at rest", async () => {
    const w = world([pane('chief'), pane('b', { agentState: 'working', agentStateAt: T0 })], ['chief']);
    addQueueItems('', ['shared task']);
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual([]);
    expect(states()).toEqual(['shared task:wait']);
    w.now += 1500;
    w.set('b', { agentState: 'done', agentStateAt: w.now });
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual(['s-b: shared task']);
  });

  test('a stuck item holds its line, warns once, and the line goes on after a skip', async () => {
    const w = world([pane('a', { title: 'api' })]);
    addQueueItems('a', ['a task that goes on for far too long to be quoted whole in a notice', 'next']);
    w.runner.pass();
    await settle();
    w.now += 1500;
    w.set('a', { agentState: 'stalled', agentStateAt: w.now });
    w.runner.pass();
    w.runner.pass();
    expect(states()).toEqual([
      'a task that goes on for far too long to be quoted whole in a notice:stuck(stalled)',
      'next:wait',
    ]);
    const text =
      "'tab a' stalled on a task. The queue holds there: a task that goes on for far too long to be quoted whole i…";
    expect(w.toasts).toEqual([`warn 8000 ${text}`]);
    expect(w.notices).toEqual([`Corvella | queue:${useWorkQueue.getState().items[0].id} | ${text}`]);
    w.set('a', { agentState: 'idle', agentStateAt: w.now });
    w.runner.pass();
    expect(w.typed).toHaveLength(1);

    const { retryOrSkip } = await import('./work_queue');
    retryOrSkip(useWorkQueue.getState().items[0].id, 'skip');
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual([
      's-a: a task that goes on for far too long to be quoted whole in a notice',
      's-a: next',
    ]);
  });

  test("the last item of a line finishing says so with the line's label", async () => {
    const w = world([pane('a', { title: 'api' })]);
    addQueueItems('a', ['only']);
    w.runner.pass();
    await settle();
    w.now += 3000;
    w.set('a', { agentState: 'done', agentStateAt: w.now });
    w.runner.pass();
    expect(w.toasts).toEqual(["success 5000 Everything queued for 'tab a' has been sent"]);
  });

  test('a closed pane fails its sent item, named by the title it had', async () => {
    const w = world([pane('a'), pane('b', { title: 'web' })]);
    addQueueItems('', ['shared']);
    useWorkQueue.setState({ pausedLines: [] });
    w.set('a', { agentState: 'working' });
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual(['s-b: shared']);
    w.panes = [w.panes[0]];
    w.runner.pass();
    expect(states()).toEqual(['shared:failed(gone)']);
    expect(w.toasts).toEqual(["warn 8000 'web' was closed, so this could not be sent: shared"]);
  });

  test('typing that fails makes the item failed', async () => {
    const w = world([pane('a')]);
    w.failTyping = true;
    addQueueItems('a', ['x']);
    w.runner.pass();
    expect(states()).toEqual(['x:sent']);
    await settle();
    expect(states()).toEqual(['x:failed(gone)']);
  });

  test('a paused queue follows sent items but hands out nothing', async () => {
    const w = world([pane('a'), pane('b')]);
    addQueueItems('', ['one']);
    w.runner.pass();
    await settle();
    useWorkQueue.setState({ paused: true });
    addQueueItems('b', ['two']);
    w.now += 1000;
    w.set('a', { agentState: 'done', agentStateAt: w.now });
    w.runner.pass();
    expect(states()).toEqual(['one:done', 'two:wait']);
    expect(w.typed).toEqual(['s-a: one']);
  });

  test.each<[string, Partial<Pane>]>([
    ['a held prompt', { queuedPrompt: 'held' }],
    ['a brief to deliver', { coordBrief: 'brief' }],
    ['no session', { sessionId: undefined }],
    ['not connected', { status: 'closed' }],
    ['no agent running', { agentProc: undefined, agentLiveAt: undefined }],
  ])('a pane with %s gets no item', async (_, patch) => {
    const w = world([pane('a', patch)]);
    addQueueItems('a', ['x']);
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual([]);
  });

  test('a pane in a talk gets no item until the talk ends', async () => {
    const w = world([pane('a')]);
    let talking = true;
    const stop = registerPaneInTalk((id) => talking && id === 'a');
    addQueueItems('a', ['x']);
    w.runner.pass();
    await settle();
    expect(w.typed).toEqual([]);
    talking = false;
    w.runner.pass();
    await settle();
    stop();
    expect(w.typed).toEqual(['s-a: x']);
  });
});

describe('servers: typed only while the agent input shows', () => {
  const rows = { agent: ['answer', '────', '> ', '────', '  ? for shortcuts'], shell: ['bye', 'me@host:~$'] };
  test.each([
    ['the input area shows', rows.agent, true],
    ['a shell prompt: the agent quit', rows.shell, false],
    ['no view to look at', null, false],
  ])('an SSH pane live by a recent sign, where %s', async (_, screen, typed) => {
    const ssh = pane('r', { kind: 'ssh', agentProc: undefined, agentLiveAt: Date.now() - 300_000 });
    useStore.setState({ tabs: [tabOf(ssh)] });
    const stop = screen ? registerPaneView(fixturePaneView('r', () => screen)) : () => {};
    const sent: string[] = [];
    const runner = new QueueRunner({
      ...pageQueueDeps(),
      type: async (s, text) => void sent.push(`${s}: ${text}`),
    });
    addQueueItems('r', ['task']);
    runner.pass();
    await settle();
    stop();
    expect(sent).toEqual(typed ? ['s-r: task'] : []);
  });
});

test('review comments queued while the agent works are typed by the pass once it is done', async () => {
  const p = pane('a', {
    agentState: 'working',
    agentStateAt: Date.now() - 1000,
    agentProcAt: Date.now() - 60_000,
  });
  useStore.setState({ tabs: [tabOf(p)] });
  expect(await deliver(p, tabOf(p), '1. a.txt:2 — lower case')).toBe('queue');
  const sent: string[] = [];
  const runner = new QueueRunner({
    ...pageQueueDeps(),
    type: async (s, text) => void sent.push(`${s}: ${text}`),
  });
  runner.pass();
  expect(sent).toEqual([]);
  useStore.setState({ tabs: [tabOf({ ...p, agentState: 'done', agentStateAt: Date.now() })] });
  runner.pass();
  await settle();
  expect(sent).toEqual(['s-a: 1. a.txt:2 — lower case']);
});

afterEach(() => useWorkQueue.setState({ items: [] }));
