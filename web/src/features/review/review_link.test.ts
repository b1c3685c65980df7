import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  reviewOps,
  startReviewGuest,
  startReviewHost,
  popOutReview,
  useReviewPopped,
  STATE_DELAY_MS,
} from './review_link';
import { closeReview, resetReviewForTests, setReviewDeps, useReview, type ReviewDeps } from './review_store';

type Sent = { label: string; event: string; payload: unknown };

function fakePort() {
  const handlers = new Map<string, (p: unknown) => void>();
  const sent: Sent[] = [];
  const storage = new Map<string, string>();
  return {
    sent,
    storage,
    fire: (event: string, payload: unknown = null) => handlers.get(event)?.(payload),
    port: {
      emitTo: async (label: string, event: string, payload: unknown) =>
        void sent.push({ label, event, payload }),
      listen: (event: string, h: (p: unknown) => void) => {
        handlers.set(event, h);
        return () => handlers.delete(event);
      },
      storage: {
        getItem: (k: string) => storage.get(k) ?? null,
        setItem: (k: string, v: string) => void storage.set(k, v),
      },
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  resetReviewForTests();
  setReviewDeps({
    storage: { getItem: () => null, setItem() {}, removeItem() {} },
    now: () => 5,
  } as unknown as ReviewDeps);
});
afterEach(() => vi.useRealTimers());

describe('main window', () => {
  function host() {
    const f = fakePort();
    const open = vi.fn(async () => true);
    const stop = startReviewHost({
      ...f.port,
      openWindow: open,
      ctx: () => ({ tabTitle: 'work', hasPane: true, serverName: null }),
      watchCtx: () => () => {},
      toast: vi.fn(),
    });
    return { ...f, open, stop };
  }

  test('a hello gets the whole state at once, later changes only what changed, coalesced', async () => {
    vi.useFakeTimers();
    const h = host();
    useReview.setState({
      open: true,
      selected: 'a',
      diffs: { a: { state: 'loading' }, b: { state: 'loading' } },
    });
    h.fire('rv:hello');
    const first = h.sent.at(-1)!;
    expect(first.event).toBe('rv:state');
    const p = first.payload as { r: Record<string, unknown>; diffKeys: string[]; diffs: object; ctx: object };
    expect(Object.keys(p.r)).toContain('files');
    expect(p.r).not.toHaveProperty('diffs');
    expect(p.diffKeys).toEqual(['a']);
    expect(p.ctx).toEqual({ tabTitle: 'work', hasPane: true, serverName: null });
    useReview.setState({ busy: 'stage' });
    useReview.setState({ cwd: '/x' });
    await vi.advanceTimersByTimeAsync(STATE_DELAY_MS);
    const states = h.sent.filter((s) => s.event === 'rv:state');
    expect(states).toHaveLength(2);
    expect((states[1].payload as { r: object; diffs: object }).r).toEqual({ busy: 'stage', cwd: '/x' });
    expect((states[1].payload as { diffs: object }).diffs).toEqual({});
    h.stop();
  });

  test('calls run the named operation; an unknown name is refused', async () => {
    const h = host();
    h.fire('rv:call', { id: 1, fn: 'setReviewView', args: ['unified'] });
    h.fire('rv:call', { id: 2, fn: 'rm', args: [] });
    h.fire('rv:call', { id: 3, fn: 'sendComments', args: [] });
    await flush();
    await flush();
    const rets = h.sent.filter((s) => s.event === 'rv:ret').map((s) => s.payload);
    expect(useReview.getState().view).toBe('unified');
    expect(rets).toContainEqual({ id: 1, ok: true, value: null });
    expect(rets).toContainEqual({ id: 2, ok: false, error: 'unknown call rm' });
    expect(rets).toContainEqual({ id: 3, ok: false, error: 'no comments to send' });
    h.stop();
  });

  test('closing the review while popped out closes the review window; the window gone closes the review', () => {
    const h = host();
    useReview.setState({ open: true });
    h.fire('rv:hello');
    closeReview();
    expect(h.sent.at(-1)?.event).toBe('rv:close');
    expect(useReviewPopped.getState().popped).toBe(false);
    useReview.setState({ open: true });
    h.fire('rv:hello');
    h.fire('rv:gone');
    expect(useReview.getState().open).toBe(false);
    h.stop();
  });

  test('pop-in keeps the review open and clears the preference; closing the window closes it', () => {
    const h = host();
    useReview.setState({ open: true });
    h.fire('rv:hello');
    h.fire('rv:back', { open: true });
    expect(useReview.getState().open).toBe(true);
    expect(h.storage.get('corvella.review.popout')).toBe('0');
    h.fire('rv:hello');
    h.fire('rv:back', { open: false });
    expect(useReview.getState().open).toBe(false);
    expect(useReviewPopped.getState().popped).toBe(false);
    h.stop();
  });

  test('without a hello within 8 s the review comes back; an existing window is pinged', async () => {
    vi.useFakeTimers();
    const h = host();
    h.open.mockResolvedValue(false);
    useReview.setState({ open: true });
    popOutReview();
    expect(useReviewPopped.getState().popped).toBe(true);
    expect(h.storage.get('corvella.review.popout')).toBe('1');
    await vi.advanceTimersByTimeAsync(1);
    expect(h.sent.some((s) => s.event === 'rv:ping')).toBe(true);
    await vi.advanceTimersByTimeAsync(8000);
    expect(useReviewPopped.getState().popped).toBe(false);
    h.stop();
  });
});

describe('review window', () => {
  function guest() {
    const f = fakePort();
    const closeWindow = vi.fn();
    const stop = startReviewGuest({ ...f.port, closeWindow });
    return { ...f, closeWindow, stop };
  }

  test('starts with a hello, merges state, and asks again for a diff it never had', () => {
    const g = guest();
    expect(g.sent[0]).toMatchObject({ label: 'main', event: 'rv:hello' });
    g.fire('rv:state', {
      r: { open: true, selected: 'a' },
      diffKeys: ['a'],
      diffs: { a: { state: 'loading' } },
      ctx: null,
    });
    expect(useReview.getState().diffs).toEqual({ a: { state: 'loading' } });
    expect(g.sent).toHaveLength(1);
    g.fire('rv:state', { r: {}, diffKeys: ['a', 'b'], diffs: {} });
    expect(g.sent.filter((s) => s.event === 'rv:hello')).toHaveLength(2);
    g.fire('rv:state', { r: { open: false }, diffKeys: [], diffs: {} });
    expect(g.closeWindow).toHaveBeenCalled();
    g.stop();
  });

  test('operations are forwarded; waiting ones resolve by id and give up after 120 s', async () => {
    vi.useFakeTimers();
    const g = guest();
    const reload = reviewOps().reloadReview() as Promise<unknown>;
    const stage = reviewOps().stageAll() as Promise<unknown>;
    reviewOps().selectFile('x');
    expect(useReview.getState().selected).toBe('x');
    const calls = g.sent
      .filter((s) => s.event === 'rv:call')
      .map((s) => s.payload as { id: number; fn: string });
    expect(calls.map((c) => c.fn)).toEqual(['reloadReview', 'stageAll', 'selectFile']);
    g.fire('rv:ret', { id: calls[1].id, ok: false, error: 'nope' });
    await expect(stage).rejects.toThrow('nope');
    const late = expect(reload).rejects.toThrow('no answer from the main window');
    await vi.advanceTimersByTimeAsync(120_000);
    await late;
    g.stop();
  });
});
