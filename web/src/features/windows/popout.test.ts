import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  GEOMETRY_SAVE_MS,
  HELLO_WAIT_MS,
  openPopout,
  pinnedChoice,
  savedGeometry,
  togglePin,
  watchGeometry,
  type GeometryWindow,
  type PopoutDeps,
} from './popout';

function memoryStorage(initial: Record<string, string> = {}) {
  const items = new Map(Object.entries(initial));
  return {
    getItem: (k: string) => items.get(k) ?? null,
    setItem: (k: string, v: string) => void items.set(k, v),
    items,
  };
}

describe('saved geometry and pin', () => {
  it.each([
    ['assistant', '{"x":1,"y":2,"w":300,"h":400}', { x: 1, y: 2, w: 300, h: 400 }],
    ['assistant', '{"x":1,"y":2,"w":300}', null],
    ['assistant', '{"x":"1","y":2,"w":3,"h":4}', null],
    ['assistant', 'not json', null],
    ['review', '{"x":10.4,"y":-20.6,"w":560,"h":360.2}', { x: 10, y: -21, w: 560, h: 360 }],
    ['review', '{"x":0,"y":0,"w":559,"h":720}', null],
    ['review', '{"x":0,"y":0,"w":1100,"h":359}', null],
    ['review', '{"x":null,"y":0,"w":1100,"h":720}', null],
  ] as const)('%s %s', (kind, text, want) => {
    const key = kind === 'assistant' ? 'corvella.assistant.window2' : 'corvella.review.window';
    expect(savedGeometry(kind, memoryStorage({ [key]: text }))).toEqual(want);
  });

  it('stays on top unless the stored choice is "0"', () => {
    expect(pinnedChoice('assistant', memoryStorage())).toBe(true);
    expect(pinnedChoice('assistant', memoryStorage({ 'corvella.assistant.pinned': '0' }))).toBe(false);
    expect(pinnedChoice('review', memoryStorage({ 'corvella.review.pinned': 'x' }))).toBe(true);
  });
});

describe('openPopout', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function deps(answer: unknown, storage = memoryStorage()) {
    const hellos = new Map<string, () => void>();
    const d: PopoutDeps & {
      calls: unknown[][];
      pings: string[];
      hello: (e: string) => void;
      stopped: number;
    } = {
      calls: [],
      pings: [],
      stopped: 0,
      storage,
      invoke: async (command, args) => {
        d.calls.push([command, args]);
        if (answer instanceof Error) throw answer.message;
        return answer;
      },
      emitTo: async (label, event) => void d.pings.push(`${label} ${event}`),
      listen: (event, handler) => {
        hellos.set(event, handler);
        return () => void d.stopped++;
      },
      hello: (e) => hellos.get(e)?.(),
    };
    return d;
  }

  it('a created window needs no hello, and the saved place and pin go along', async () => {
    const storage = memoryStorage({
      'corvella.review.window': '{"x":5,"y":6,"w":700,"h":500}',
      'corvella.review.pinned': '0',
    });
    const d = deps(true, storage);
    await expect(openPopout('review', d)).resolves.toBe(true);
    expect(d.calls).toEqual([['open_review_window', { geom: { x: 5, y: 6, w: 700, h: 500 }, onTop: false }]]);
    expect(storage.items.get('corvella.review.popout')).toBe('1');
    expect(d.pings).toEqual([]);
    expect(d.stopped).toBe(1);
  });

  it('an existing window is pinged and counts as open once it says hello', async () => {
    const d = deps(false);
    const open = openPopout('assistant', d);
    await vi.advanceTimersByTimeAsync(HELLO_WAIT_MS - 1);
    expect(d.pings).toEqual(['assistant as:ping']);
    d.hello('as:hello');
    await expect(open).resolves.toBe(true);
  });

  it('without a hello within the wait the window counts as gone', async () => {
    const d = deps(false);
    const open = openPopout('assistant', d);
    await vi.advanceTimersByTimeAsync(HELLO_WAIT_MS);
    await expect(open).resolves.toBe(false);
    expect(d.stopped).toBe(1);
  });

  it('an error answer is passed on', async () => {
    const d = deps(new Error('open review window: no display'));
    await expect(openPopout('review', d)).rejects.toBe('open review window: no display');
    expect(d.stopped).toBe(1);
  });
});

describe('the window page keeps its place and pin', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function fakeWindow(state: { minimized?: boolean; maximized?: boolean } = {}) {
    const handlers: Array<() => void> = [];
    const win: GeometryWindow & { fire: () => void; onTop: boolean[] } = {
      onTop: [],
      onMoved: (h) => (handlers.push(() => h({ x: 0, y: 0 })), () => {}),
      onResized: (h) => (handlers.push(() => h({ width: 0, height: 0 })), () => {}),
      isMinimized: async () => !!state.minimized,
      isMaximized: async () => !!state.maximized,
      scaleFactor: async () => 2,
      outerPosition: async () => ({ x: 300, y: -40 }),
      innerSize: async () => ({ width: 840, height: 1240 }),
      setAlwaysOnTop: async (on) => void win.onTop.push(on),
      fire: () => handlers.forEach((h) => h()),
    };
    return win;
  }

  it('saves once, after the moves have settled, in logical size', async () => {
    const storage = memoryStorage();
    const win = fakeWindow();
    const stop = watchGeometry('assistant', win, storage);
    win.fire();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_MS - 1);
    win.fire(); // restarts the wait
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_MS - 1);
    expect(storage.items.has('corvella.assistant.window2')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(JSON.parse(storage.items.get('corvella.assistant.window2')!)).toEqual({
      x: 300,
      y: -40,
      w: 420,
      h: 620,
    });
    stop();
  });

  it.each([
    ['assistant', { minimized: true }, false],
    ['review', { maximized: true }, false],
    ['assistant', { maximized: true }, true],
  ] as const)('%s %o saves: %s', async (kind, state, saves) => {
    const storage = memoryStorage();
    const win = fakeWindow(state);
    watchGeometry(kind, win, storage);
    win.fire();
    await vi.advanceTimersByTimeAsync(GEOMETRY_SAVE_MS);
    expect(storage.items.size > 0).toBe(saves);
  });

  it('the pin flips, is stored and applied', async () => {
    const storage = memoryStorage();
    const win = fakeWindow();
    await expect(togglePin('review', win, storage)).resolves.toBe(false);
    expect(storage.items.get('corvella.review.pinned')).toBe('0');
    await expect(togglePin('review', win, storage)).resolves.toBe(true);
    expect(win.onTop).toEqual([false, true]);
  });
});
