import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import { QueueChip, QueuePanel, queueChipText } from './queue_chip';
import {
  addQueueItems,
  keepRecentDone,
  moveQueueItem,
  queueCounts,
  queueLineLabel,
  readQueue,
  registerQueueDelivery,
  retryOrSkip,
  setQueuePaused,
  splitTaskLines,
  useWorkQueue,
  type QueueItem,
} from './work_queue';
import { queueLines } from './work_queue_panel';
import { fixtureQueueItem } from '../../testing/queue_fixtures';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';

const tab = (id: string, title: string, panes: Array<Partial<Pane> & { id: string }>): Tab =>
  fixtureTab(
    id,
    panes.map((p) => fixturePane(p.id, { title: '', ...p })),
    { title },
  );
const item = fixtureQueueItem;

beforeAll(() => loadMessages('en'));
beforeEach(() => {
  localStorage.clear();
  useStore.setState({ locale: 'en', tabs: [] });
  useWorkQueue.setState({ items: [], paused: false, pausedLines: [], open: false, line: '' });
});
afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const stored = () => JSON.parse(localStorage.getItem('corvella.queue')!);
const texts = () => useWorkQueue.getState().items.map((i) => i.text);

describe('the stored queue', () => {
  test.each([
    ['not JSON', 'nope', { items: [], paused: false, pausedLines: [] }],
    ['a number', '7', { items: [], paused: false, pausedLines: [] }],
    ['nothing stored', null, { items: [], paused: false, pausedLines: [] }],
    [
      'items without an id or with a blank text are dropped; a sent item comes back stuck; sentAt and sawWork are not read',
      JSON.stringify({
        items: [
          { text: 'no id' },
          { id: 'q1', text: '   ' },
          { id: 7, text: 'numeric id' },
          {
            id: 'q2',
            text: 'fix it',
            state: 'sent',
            sentTo: 'pane-1',
            sentAt: 9,
            sawWork: true,
            paneId: 'pane-1',
            at: 5,
          },
          { id: 'q3', text: 'later', state: 'bogus' },
          { id: 'q4', text: 'x'.repeat(8001), label: 'y'.repeat(201), state: 'failed', why: 'gone' },
        ],
        paused: 'yes',
        pausedLines: ['pane-2', 3, ''],
      }),
      {
        items: [
          {
            id: 'q2',
            text: 'fix it',
            paneId: 'pane-1',
            label: '',
            state: 'stuck',
            why: 'restart',
            at: 5,
            sentTo: 'pane-1',
          },
          { id: 'q3', text: 'later', paneId: '', label: '', state: 'wait', at: 0 },
          {
            id: 'q4',
            text: 'x'.repeat(8000),
            paneId: '',
            label: 'y'.repeat(200),
            state: 'failed',
            why: 'gone',
            at: 0,
          },
        ],
        paused: false,
        pausedLines: ['pane-2', ''],
      },
    ],
    [
      'paused only when stored as true',
      JSON.stringify({ paused: true }),
      { items: [], paused: true, pausedLines: [] },
    ],
  ])('%s', (_, raw, expected) => {
    expect(readQueue(raw)).toEqual(expected);
  });

  test('panes the stored queue names keep their ids from new panes', async () => {
    localStorage.setItem(
      'corvella.queue',
      JSON.stringify({ items: [{ id: 'q1', text: 't', paneId: 'pane-7', state: 'sent', sentTo: 'pane-9' }] }),
    );
    vi.resetModules();
    const ids = await import('../tabs/ids');
    await import('./work_queue');
    expect(ids.newPaneId()).toBe('pane-10');
  });

  test('only the first 500 stored items come back', () => {
    const items = Array.from({ length: 501 }, (_, i) => ({ id: `q${i}`, text: 't' }));
    expect(readQueue(JSON.stringify({ items })).items).toHaveLength(500);
  });

  test('every change of items, pause and paused lines is written', () => {
    addQueueItems('', ['one']);
    expect(stored().items.map((i: QueueItem) => i.text)).toEqual(['one']);
    setQueuePaused(true, 'p1');
    expect(stored().pausedLines).toEqual(['p1']);
    setQueuePaused(true);
    expect(stored()).toMatchObject({ paused: true, pausedLines: ['p1'] });
    expect(readQueue(localStorage.getItem('corvella.queue')).items[0].text).toBe('one');
  });
});

test.each([
  [
    'the list of four lines: markers go, the empty line is dropped',
    '- first task\n2) second task\n\n* third task',
    ['first task', 'second task', 'third task'],
  ],
  ['CR LF, bullets and numbers with a full stop', '  • a\r\n10. b\r\n   c  ', ['a', 'b', 'c']],
  ['a marker needs a blank after it', '-x\n1.5 litres\n*bold*', ['-x', '1.5 litres', '*bold*']],
  ['only markers and blanks', '- \n\n  \n* ', []],
])('splitTaskLines: %s', (_, text, lines) => {
  expect(splitTaskLines(text)).toEqual(lines);
});

describe('adding, moving, retrying', () => {
  test("new items take each pane's name as the strip shows it; blank texts are dropped; a pass is asked for", () => {
    useStore.setState({
      tabs: [
        tab('t1', 'Tab one', [
          { id: 'p1', title: '' },
          { id: 'p2', title: 'api' },
        ]),
      ],
    });
    const pass = vi.fn();
    const stop = registerQueueDelivery(pass);
    const added = addQueueItems('p1', [' fix ', '  ', 'test']);
    addQueueItems('p2', ['x']);
    addQueueItems('', ['shared']);
    stop();
    expect(added.map((i) => [i.text, i.label, i.state])).toEqual([
      ['fix', 'Tab one', 'wait'],
      ['test', 'Tab one', 'wait'],
    ]);
    expect(useWorkQueue.getState().items.map((i) => i.label)).toEqual([
      'Tab one',
      'Tab one',
      'Tab one · 2',
      '',
    ]);
    expect(new Set(useWorkQueue.getState().items.map((i) => i.id)).size).toBe(4);
    expect(useWorkQueue.getState().items.every((i) => /^q[0-9a-z]+$/.test(i.id))).toBe(true);
    expect(pass).toHaveBeenCalledTimes(3);
    expect(addQueueItems('p1', ['  '])).toEqual([]);
  });

  test('in front, tasks go before the first waiting item of their own line', () => {
    useWorkQueue.setState({
      items: [item('sent1', 'sent', 'p1'), item('other', 'wait', 'p2'), item('w1', 'wait', 'p1')],
    });
    addQueueItems('p1', ['a', 'b'], true);
    addQueueItems('p3', ['c'], true);
    expect(texts()).toEqual(['sent1', 'other', 'a', 'b', 'w1', 'c']);
  });

  test.each([
    ['up over an item of another line', 'b2', -1, ['b2', 'a', 'b1', 'bs', 'b3']],
    ['down past a sent item', 'b1', 1, ['b2', 'a', 'b1', 'bs', 'b3']],
    ['the first one up: nothing', 'b1', -1, ['b1', 'a', 'b2', 'bs', 'b3']],
    ['the last one down: nothing', 'b3', 1, ['b1', 'a', 'b2', 'bs', 'b3']],
    ['a sent item: nothing', 'bs', -1, ['b1', 'a', 'b2', 'bs', 'b3']],
  ])('moveQueueItem: %s', (_, id, by, order) => {
    useWorkQueue.setState({
      items: [
        item('b1', 'wait', 'p1'),
        item('a', 'wait', 'p2'),
        item('b2', 'wait', 'p1'),
        item('bs', 'sent', 'p1'),
        item('b3', 'wait', 'p1'),
      ],
    });
    moveQueueItem(id, by as -1 | 1);
    expect(texts()).toEqual(order);
  });

  test('retry puts a fresh item with the same id, text, line, label and time first on its line; skip finishes it', () => {
    useWorkQueue.setState({
      items: [
        item('w1', 'wait', 'p1'),
        item('st', 'stuck', 'p1', {
          label: 'api',
          at: 42,
          why: 'stalled',
          sentTo: 'p1',
          sentAt: 7,
          sawWork: true,
        }),
        item('fa', 'failed', '', { why: 'gone', sentTo: 'p9' }),
      ],
    });
    const pass = vi.fn();
    const stop = registerQueueDelivery(pass);
    retryOrSkip('st', 'retry');
    retryOrSkip('fa', 'skip');
    stop();
    expect(useWorkQueue.getState().items).toEqual([
      { id: 'st', text: 'st', paneId: 'p1', label: 'api', state: 'wait', at: 42 },
      item('w1', 'wait', 'p1'),
      item('fa', 'done', '', { why: 'skipped', sentTo: 'p9' }),
    ]);
    expect(pass).toHaveBeenCalledTimes(2);
  });

  test('only the newest 30 finished items stay; other states are never dropped', () => {
    const done = Array.from({ length: 32 }, (_, i) => item(`d${i}`, 'done', '', { at: i }));
    const keep = [item('w', 'wait'), item('s', 'stuck'), item('f', 'failed'), item('x', 'sent')];
    const kept = keepRecentDone([...done.slice(0, 16), ...keep, ...done.slice(16)]);
    expect(kept.filter((i) => i.state === 'done').map((i) => i.at)).toEqual(
      Array.from({ length: 30 }, (_, i) => i + 2),
    );
    expect(kept.filter((i) => i.state !== 'done')).toEqual(keep);
    useWorkQueue.setState({ items: done });
    retryOrSkip('nothing', 'skip');
    addQueueItems('', ['new']);
    expect(useWorkQueue.getState().items.filter((i) => i.state === 'done')).toHaveLength(30);
  });

  test('resuming the queue or a line asks for a pass; pausing does not', () => {
    const pass = vi.fn();
    const stop = registerQueueDelivery(pass);
    setQueuePaused(true);
    setQueuePaused(true, '');
    expect(pass).not.toHaveBeenCalled();
    setQueuePaused(false, '');
    setQueuePaused(false);
    stop();
    expect(pass).toHaveBeenCalledTimes(2);
    expect(useWorkQueue.getState()).toMatchObject({ paused: false, pausedLines: [] });
  });
});

test.each([
  ['the shared line', '', 'stored', 'Shared line'],
  ['an open pane: its tab as the strip shows it', 'p1', 'old', 'Tab one'],
  ['the second pane of a tab, marked as the registry marks it', 'p2', 'old', 'Tab one · 2'],
  ["a shell pane: the strip's name, not the shell's", 'p3', 'old', 'work'],
  ['a closed pane', 'gone', 'web', 'web (closed tab)'],
  ['a closed pane without a label', 'gone', '', 'closed tab'],
])('queueLineLabel: %s', (_, line, label, expected) => {
  const tabs = [
    tab('t1', 'Tab one', [{ id: 'p1' }, { id: 'p2', title: 'api' }]),
    tab('t2', 'bash', [{ id: 'p3', title: 'bash', cwd: '/w/work' }]),
  ];
  expect(queueLineLabel(line, label, tabs, (k) => translate('en', k))).toBe(expected);
});

test.each([
  ['an empty running queue', false, [], '☰ Queue'],
  ['a paused queue with only finished items', true, [item('a', 'done')], '⏸ Queue'],
  [
    'waiting and sent items, and problems',
    false,
    [item('a', 'wait'), item('b', 'sent'), item('c', 'stuck'), item('d', 'failed'), item('e', 'done')],
    '☰ Queue 2 ⚠2',
  ],
  ['only a problem', false, [item('a', 'failed')], '☰ Queue 0 ⚠1'],
])('the chip of %s', (_, paused, items, expected) => {
  expect(queueChipText({ paused, counts: queueCounts(items) }, 'Queue')).toBe(expected);
});

test("one pane's counts take the items of its line and those sent to it", () => {
  const items = [item('a', 'wait', 'p1'), item('b', 'sent', '', { sentTo: 'p1' }), item('c', 'wait', 'p2')];
  expect(queueCounts(items, 'p1')).toEqual({ wait: 1, sent: 1, problem: 0 });
});

describe('the panel', () => {
  test('lines in order: shared, open panes in tab order, then closed panes as they first appear', () => {
    const tabs = [tab('t1', 'A', [{ id: 'p1' }, { id: 'p2' }]), tab('t2', 'B', [{ id: 'p3' }])];
    const items = [
      item('a', 'wait', 'gone2'),
      item('b', 'wait', 'p3'),
      item('c', 'done', 'p1'),
      item('d', 'wait', 'gone1'),
      item('e', 'wait', ''),
    ];
    expect(queueLines(items, tabs)).toEqual(['', 'p1', 'p3', 'gone2', 'gone1']);
  });

  test("the chief's tab is never offered in the Send to list", () => {
    useStore.setState({
      tabs: [
        { ...tab('tc', 'Chief', [{ id: 'pc', agentState: 'done' }]), chief: true },
        tab('t1', 'Tab one', [{ id: 'p1', title: 'api' }]),
      ],
    });
    useWorkQueue.setState({ open: true });
    render(<QueuePanel />);
    const options = [...document.querySelectorAll('.queue-add-to option')].map((o) => o.textContent);
    expect(options).toEqual(['Shared line — whichever agent is free first', 'Tab one']);
  });

  test('the chip opens the panel, which pauses the queue and keeps that in storage', () => {
    useWorkQueue.setState({ items: [item('fix the login', 'stuck')] });
    render(
      <>
        <QueueChip />
        <QueuePanel />
      </>,
    );
    const chip = screen.getByText('☰ Queue 0 ⚠1');
    expect(chip.className).toContain('warn');
    fireEvent.click(chip);
    expect(screen.getByText('fix the login')).toBeTruthy();
    act(() => fireEvent.click(screen.getByText('⏸ Pause the queue')));
    expect(screen.getByText('⏸ Queue 0 ⚠1')).toBeTruthy();
    expect(stored().paused).toBe(true);
  });

  test('marks, places, reasons and buttons of each state; Ctrl+Enter adds to the chosen line', () => {
    useStore.setState({
      tabs: [
        tab('t1', 'Tab one', [
          { id: 'p1', title: 'api', agentState: 'working' },
          { id: 'p2', title: 'web' },
        ]),
      ],
    });
    useWorkQueue.setState({
      open: true,
      line: 'p1',
      items: [
        item('shared out', 'sent', '', { sentTo: 'p2' }),
        item('w one', 'wait', 'p1'),
        item('w two', 'wait', 'p1'),
        item('stuck one', 'stuck', 'p1', { sentTo: 'p1', why: 'noStart' }),
        item('old done', 'done', 'gone', { label: 'docs' }),
      ],
    });
    render(<QueuePanel />);
    const rows = [...document.querySelectorAll('.queue-item')].map((li) => li.textContent);
    expect(rows).toEqual([
      '⏳shared out→ Tab one · 2',
      '1w one↑↓×',
      '2w two↑↓×',
      '⚠stuck onenot started · Tab oneRetrySkip×',
      '✓old done×',
    ]);
    expect([...document.querySelectorAll('.queue-line-head')].map((h) => h.textContent)).toEqual([
      'Shared line⏸ Pause',
      'Tab oneworking⏸ Pause',
      'docs (closed tab)⏸ Pause',
    ]);
    const ups = [...document.querySelectorAll<HTMLButtonElement>('.queue-item.wait button[title="Up"]')];
    expect(ups.map((b) => b.disabled)).toEqual([true, false]);
    expect(screen.getByText('Clear finished')).toBeTruthy();

    const box = document.querySelector('.queue-add textarea') as HTMLTextAreaElement;
    const add = screen.getByText('Add') as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    fireEvent.change(box, { target: { value: '- next\n\n2) after' } });
    expect(add.disabled).toBe(false);
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    const added = useWorkQueue.getState().items.slice(-2);
    expect(added.map((i) => [i.text, i.paneId, i.label])).toEqual([
      ['next', 'p1', 'Tab one'],
      ['after', 'p1', 'Tab one'],
    ]);
    expect(box.value).toBe('');

    act(() => fireEvent.click(screen.getByText('Retry')));
    expect(useWorkQueue.getState().items.find((i) => i.id === 'stuck one')?.state).toBe('wait');
  });
});
