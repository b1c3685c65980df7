import { act, fireEvent, render, waitFor } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { loadMessages, translate } from '../../i18n/translate';
import { useStore } from '../../app/main_store';
import type { Pane, Tab } from '../../store/tab_types';
import type { FakeBackend } from '../../testing/fake_backend';
import { installPaletteBackend } from '../../testing/palette_backend';
import { useListLayout } from '../../testing/list_layout';
import { registerTextSource } from '../agents/transcript';
import { linesSource } from '../terminal/buffer_reader';
import { registerPaneView, type PaneViewHandle } from '../terminal/pane_registry';
import { useWorkQueue } from '../coord/work_queue';
import { buildPaletteActions, registerAssistantAsker, registerPaletteOpener } from './actions';
import CommandPalette, { modeOf } from './command_palette';
import { searchPanes } from './pane_search';
import { beginTypeAhead, endTypeAhead, installTypeAhead, takeTypeAhead } from './type_ahead';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';

const pane = (id: string, extra: Partial<Pane> = {}): Pane => fixturePane(id, { title: '', ...extra });
const tabOf = (id: string, panes: Pane[], title = id): Tab => fixtureTab(id, panes, { title });

function key(
  init: KeyboardEventInit & { keyCode?: number },
  target: EventTarget = document.body,
): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  if (init.keyCode !== undefined) Object.defineProperty(event, 'keyCode', { value: init.keyCode });
  act(() => {
    target.dispatchEvent(event);
  });
  return event;
}

let fake: FakeBackend;
beforeAll(() => loadMessages('en'));
useListLayout();
beforeEach(() => {
  fake = installPaletteBackend();
  useStore.setState({ locale: 'en', settings: {}, tabs: [], activeTabId: null, paletteOpen: false });
});
afterEach(() => {
  endTypeAhead();
  fake.uninstall();
  vi.useRealTimers();
  useStore.setState({ tabs: [], activeTabId: null, paletteOpen: false, settings: null });
  document.body.innerHTML = '';
});

describe('modes', () => {
  test.each([
    ['', 'list'],
    ['   ', 'list'],
    ['spl', 'search'],
    [' ?x', 'search'],
    ['?', 'find'],
    ['? word', 'find'],
  ])('%j is %s', (query, mode) => {
    expect(modeOf(query)).toBe(mode);
  });
});

describe('type-ahead', () => {
  const typed = (keys: Array<KeyboardEventInit & { keyCode?: number }>) => {
    beginTypeAhead(useStore);
    const events = keys.map((k) => key(k));
    return { text: takeTypeAhead(), events };
  };

  test.each([
    ['letters', [{ key: 's' }, { key: 'p' }, { key: 'l' }], 'spl'],
    ['backspace takes the last one', [{ key: 'a' }, { key: 'b' }, { key: 'Backspace' }], 'a'],
    [
      'composition is ignored',
      [{ key: 'a' }, { key: 'ㅎ', isComposing: true }, { key: 'Process', keyCode: 229 }],
      'a',
    ],
    ['chords capture nothing', [{ key: 'x', altKey: true }, { key: 'k', ctrlKey: true }, { key: 'y' }], 'y'],
    ['named keys capture nothing', [{ key: 'Tab' }, { key: 'ArrowDown' }, { key: 'b' }], 'b'],
  ])('%s', (_name, keys, text) => {
    expect(typed(keys).text).toBe(text);
  });

  test('plain presses are withheld from the page; Ctrl presses pass on', () => {
    const { events } = typed([{ key: 'a' }, { key: 'k', ctrlKey: true }]);
    expect(events.map((e) => e.defaultPrevented)).toEqual([true, false]);
  });

  test('a press in another text field is left alone', () => {
    const field = document.body.appendChild(document.createElement('input'));
    beginTypeAhead(useStore);
    const event = key({ key: 'q' }, field);
    expect([event.defaultPrevented, takeTypeAhead()]).toEqual([false, '']);
  });

  test('Escape while loading ends the capture and closes the palette', () => {
    const off = installTypeAhead(useStore);
    act(() => useStore.getState().togglePalette(true));
    key({ key: 'a' });
    key({ key: 'Escape' });
    expect(useStore.getState().paletteOpen).toBe(false);
    expect(takeTypeAhead()).toBe('');
    off();
  });

  test('the capture ends after 15 seconds', () => {
    vi.useFakeTimers();
    beginTypeAhead(useStore);
    key({ key: 'a' });
    vi.advanceTimersByTime(14_999);
    key({ key: 'b' });
    vi.advanceTimersByTime(1);
    const late = key({ key: 'c' });
    expect(late.defaultPrevented).toBe(false);
    expect(takeTypeAhead()).toBe('');
  });

  test('opening the palette counts once', () => {
    act(() => useStore.getState().togglePalette(true));
    act(() => useStore.getState().togglePalette(true));
    expect(fake.callsOf('telemetry_count')).toEqual([{ name: 'palette_open' }]);
  });
});

const textLines = (text: string) => linesSource(text.split('\n'));

describe('pane search', () => {
  test('bounded per pane and in all; panes without text are counted but not looked at', async () => {
    const many = Array.from({ length: 80 }, (_, i) => `match ${i}`).join('\n');
    const panes = Array.from({ length: 12 }, (_, i) => pane(`p${i}`));
    const tabs = [tabOf('a', panes.slice(0, 6)), tabOf('b', panes.slice(6))];
    const text = (id: string) =>
      Number(id.slice(1)) < 9 ? textLines(id === 'p0' ? many : 'x\n  MATCH here  \ny') : undefined;
    const result = (await searchPanes(tabs, 'match', text))!;
    expect([result.looked, result.panes]).toEqual([9, 12]);
    expect(result.hits.filter((h) => h.paneId === 'p0')).toHaveLength(50);
    expect(result.hits[50]).toMatchObject({
      paneId: 'p1',
      line: 'MATCH here',
      tabName: 'a',
      paneName: 'local',
    });
  });

  test('stops at 500 hits and cuts long lines', async () => {
    const lines = Array.from({ length: 50 }, () => `hit ${'z'.repeat(400)}`).join('\n');
    const tabs = [
      tabOf(
        't',
        Array.from({ length: 12 }, (_, i) => pane(`q${i}`)),
      ),
    ];
    const result = (await searchPanes(tabs, 'HIT', () => textLines(lines)))!;
    expect(result.hits).toHaveLength(500);
    expect(result.looked).toBe(10);
    expect(result.hits[0].line).toHaveLength(300);
  });
});

describe('the palette', () => {
  const mount = () => {
    useStore.setState({ paletteOpen: true });
    return render(<CommandPalette />);
  };
  const field = () => document.querySelector<HTMLInputElement>('.palette-input')!;
  const type = (text: string) => fireEvent.change(field(), { target: { value: text } });
  const press = (k: string) => fireEvent.keyDown(field(), { key: k });
  const activeLabel = () => document.querySelector('.palette-item.active .palette-label')?.textContent;

  test('the list of actions in groups; arrows stop at both ends', async () => {
    mount();
    // Only the rows in sight are drawn: the whole list is the actions'.
    const labels = buildPaletteActions((k, p) => translate('en', k, p)).map((a) => a.label);
    expect(document.querySelector('.palette-item .palette-label')?.textContent).toBe('New local shell');
    expect(document.querySelector('.palette-head')?.textContent).toBe('Actions');
    press('ArrowUp');
    expect(activeLabel()).toBe('New local shell');
    for (let i = 0; i < labels.length + 3; i++) press('ArrowDown');
    await waitFor(() => expect(activeLabel()).toBe(labels[labels.length - 1]));
  });

  test('over ten thousand projects a screenful is drawn, the arrows walk into rows not drawn, and typing narrows the list', async () => {
    const workspaces = Array.from({ length: 10_000 }, (_, i) => ({
      id: `w${i}`,
      name: `proj${String(i).padStart(5, '0')}`,
      tabs: [],
    }));
    useStore.setState({ workspaces });
    try {
      mount();
      const drawn = () => [...document.querySelectorAll('.palette-item')];
      expect(drawn().length).toBeLessThan(100);
      for (let i = 0; i < 150; i++) press('ArrowDown');
      await waitFor(() =>
        expect(document.querySelector('.palette-item.active')?.getAttribute('data-row')).toBe('150'),
      );
      expect(document.querySelector('[data-row="0"]')).toBeNull();
      expect(drawn().length).toBeLessThan(100);

      type('proj09999');
      await waitFor(() => expect(activeLabel()).toContain('proj09999'));
      expect(drawn().map((e) => e.querySelector('.palette-label')!.textContent)).toEqual(
        expect.arrayContaining([expect.stringContaining('proj09999')]),
      );
      expect(drawn().every((e) => e.textContent!.includes('proj0999'))).toBe(true);
    } finally {
      useStore.setState({ workspaces: [] });
    }
  });

  test('typed text is ranked; Enter runs the chosen row after closing', async () => {
    useStore.setState({ tabs: [tabOf('t1', [pane('p1', { sessionId: 's1' })], 'web')], activeTabId: 't1' });
    mount();
    type('split right');
    await waitFor(() => expect(activeLabel()).toBe('Split right'));
    expect(document.querySelector('.palette-head')?.textContent).toBe('Commands');
    press('Enter');
    const s = useStore.getState();
    expect(s.paletteOpen).toBe(false);
    expect(s.tabs[0].layout.type).toBe('split');
  });

  // The list is kept from one opening to the next: whatever it shows must
  // still follow what changed while the palette was closed.
  test('reopened, the list follows what changed while it was closed', async () => {
    const labels = () => [...document.querySelectorAll('.palette-label')].map((el) => el.textContent);
    const reopen = async (query: string) => {
      document.body.innerHTML = '';
      const shown = mount();
      type(query);
      // The whole list's first row goes once the typed text is searched.
      await waitFor(() => expect(labels()).not.toContain('New local shell'));
      const got = labels();
      shown.unmount();
      return got;
    };
    const en = (k: string) => translate('en', k);
    useWorkQueue.setState({ paused: false });
    expect(await reopen('queue')).not.toContain(en('queue.pauseAll'));
    const stop = registerPaletteOpener('queue-pause', () => {});
    try {
      expect(await reopen('queue')).toContain(en('queue.pauseAll'));
      useWorkQueue.setState({ paused: true });
      expect(await reopen('queue')).toContain(en('queue.resumeAll'));
    } finally {
      stop();
      useWorkQueue.setState({ paused: false });
    }
    expect(await reopen('queue')).not.toContain(en('queue.pauseAll'));
    // A tab's pane moved to a server: its bridge rows appear.
    const opener = registerPaletteOpener('install-bridge', () => {});
    try {
      useStore.setState({ tabs: [tabOf('t1', [pane('p1')])], activeTabId: 't1' });
      expect(await reopen('bridge')).not.toContain(en('palette.installBridge'));
      useStore.setState({
        tabs: [tabOf('t1', [pane('p1', { kind: 'ssh', serverId: 'x' })])],
        activeTabId: 't1',
      });
      expect(await reopen('bridge')).toContain(en('palette.installBridge'));
    } finally {
      opener();
    }
  });

  test('an entry that can no longer be opened reports that it is gone', async () => {
    fake.on('claude_sessions_local', () => [
      {
        sessionId: 'x; rm -rf ~',
        agent: 'claude',
        title: 'odd conversation',
        cwd: '/w',
        mtimeMs: 5,
        path: '',
      },
    ]);
    mount();
    type('odd conversation');
    await waitFor(() => expect(activeLabel()).toBe('odd conversation'));
    press('Enter');
    expect(useStore.getState().toastMsg).toBe("Can't open that now — it was closed or disconnected.");
    expect(useStore.getState().tabs).toHaveLength(0);
  });

  test('the ask row joins weak results only while an assistant takes questions', async () => {
    mount();
    type('how do I rename things');
    await waitFor(() => expect(document.querySelector('.palette-empty')?.textContent).toBe('No matches'));
    const asked: string[] = [];
    const off = registerAssistantAsker((q) => asked.push(q));
    type('how do I rename anything');
    await waitFor(() => expect(document.querySelector('.palette-ask')).not.toBeNull());
    press('Enter');
    expect(asked).toEqual(['how do I rename anything']);
    off();
  });

  test('the ask row stays away when the assistant is switched off', async () => {
    const off = registerAssistantAsker(() => {});
    useStore.setState({ settings: { assistantEnabled: false } });
    mount();
    type('how do I rename anything');
    await waitFor(() => expect(document.querySelector('.palette-empty')).not.toBeNull());
    expect(document.querySelector('.palette-ask')).toBeNull();
    off();
  });

  test("find mode: type, press, search on Enter, open the pane's find bar on the second", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    const opened: string[] = [];
    const view = { paneId: 'p2', openSearch: (q: string) => opened.push(q) } as unknown as PaneViewHandle;
    const offView = registerPaneView(view);
    const offText = registerTextSource('p2', {
      open: () => textLines('one\nthe needle is here\ntwo'),
      stale: () => {},
    });
    useStore.setState({
      tabs: [tabOf('t1', [pane('p1'), pane('p2', { title: 'logs' })], 'srv')],
      activeTabId: 't1',
    });
    mount();
    type('?');
    expect(document.querySelector('.palette-empty')?.textContent).toBe('Type what to look for.');
    press('Enter');
    expect(useStore.getState().paletteOpen).toBe(true);
    type('? Needle');
    expect(document.querySelector('.palette-empty')?.textContent).toBe('Press Enter to search every pane.');
    press('Enter');
    await waitFor(() => expect(document.querySelector('.find-head')).not.toBeNull(), { timeout: 60_000 });
    expect(document.querySelector('.find-head')?.textContent).toBe(
      '1 line · searched 1 of 2 panes — the rest are still loading',
    );
    expect(activeLabel()).toBe('the needle is here');
    press('Enter');
    expect(useStore.getState().paletteOpen).toBe(false);
    expect(useStore.getState().tabs[0].activePaneId).toBe('p2');
    act(() => vi.advanceTimersByTime(60));
    expect(opened).toEqual(['Needle']);
    offView();
    offText();
  });

  test('a pane search reads a slice a task, says so meanwhile, and ends when the query changes', async () => {
    // A pane whose text never ends: only a newer query stops its reading.
    let slices = 0;
    const offText = registerTextSource('p1', {
      open: () => ({ next: () => (slices++, ['more of it']) }),
      stale: () => {},
    });
    useStore.setState({ tabs: [tabOf('t1', [pane('p1')], 'srv')], activeTabId: 't1' });
    mount();
    type('?endless');
    press('Enter');
    expect(document.querySelector('.palette-empty')?.textContent).toBe('Searching every pane…');
    await waitFor(() => expect(slices).toBeGreaterThan(3), { timeout: 60_000 });
    type('?endless and more');
    expect(document.querySelector('.palette-empty')?.textContent).toBe('Press Enter to search every pane.');
    const ended = slices;
    await new Promise((done) => setTimeout(done, 50));
    expect(slices).toBe(ended);
    offText();
  });

  test('text typed while the palette came becomes the query', async () => {
    beginTypeAhead(useStore);
    key({ key: 's' });
    key({ key: 'p' });
    mount();
    await waitFor(() => expect(field().value).toBe('sp'));
    await waitFor(() => expect(document.activeElement).toBe(field()));
  });

  test('a key that reaches the field before the captured text is shown adds to it', () => {
    vi.useFakeTimers();
    beginTypeAhead(useStore);
    key({ key: 's' });
    key({ key: 'p' });
    mount();
    // The field takes the captured text and the focus; the next key lands before a render.
    vi.advanceTimersByTime(0);
    type(`${field().value}l`);
    expect(field().value).toBe('spl');
  });

  test('Escape closes and gives the keyboard back to the terminal', async () => {
    const focused = vi.fn();
    const offView = registerPaneView({ paneId: 'p1', focus: focused } as unknown as PaneViewHandle);
    useStore.setState({ tabs: [tabOf('t1', [pane('p1')])], activeTabId: 't1' });
    mount();
    press('Escape');
    expect(useStore.getState().paletteOpen).toBe(false);
    await waitFor(() => expect(focused).toHaveBeenCalled());
    offView();
  });
});
