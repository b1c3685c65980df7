import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useStore } from '../../app/main_store';
import { HELLO_WAIT_MS } from '../windows/popout';
import {
  MIRROR_DELAY_MS,
  assistOps,
  popInAssistant,
  popOutAssistant,
  startAssistantGuest,
  startAssistantHost,
  useAssistMirror,
  useAssistPopped,
  type MainSide,
} from './assistant_link';
import { newChat, useAssistant } from './assistant_store';

// Two windows on one bus: each listens under its own label.
function bus() {
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  const sent: Array<{ to: string; event: string; payload: unknown }> = [];
  const port = (me: string) => ({
    emitTo: async (to: string, event: string, payload: unknown) => {
      sent.push({ to, event, payload });
      for (const h of handlers.get(`${to}:${event}`) ?? []) h(payload);
    },
    listen: (event: string, h: (p: unknown) => void) => {
      const key = `${me}:${event}`;
      handlers.set(key, [...(handlers.get(key) ?? []), h]);
      return () =>
        handlers.set(
          key,
          (handlers.get(key) ?? []).filter((x) => x !== h),
        );
    },
    storage: new Map<string, string>() as unknown as Storage,
  });
  const storage = { getItem: () => null, setItem: () => {} };
  return { sent, main: { ...port('main'), storage }, win: { ...port('assistant'), storage } };
}

function mainSide(): MainSide & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    enable: () => calls.push('enable'),
    openSaveProject: (a) => calls.push(`save ${a.name}`),
    openClaudeTab: () => calls.push('claude'),
    goToTab: (id) => calls.push(`go ${id}`),
    enabled: () => true,
    tabs: () => [{ id: 't1', title: 'build' }],
    watch: () => () => {},
  };
}

const stops: Array<() => void> = [];
beforeEach(() => {
  vi.useFakeTimers();
  useAssistant.setState({ panelOpen: false, activeChatId: null, draftRefs: [], asks: [], confirms: [] });
  useStore.setState({ tabs: [], servers: [] });
});
afterEach(() => {
  stops.splice(0).forEach((stop) => stop());
  vi.useRealTimers();
});

describe('pop-out from the main window', () => {
  it('reopens the panel and warns when the window cannot be opened', async () => {
    const b = bus();
    const toast = vi.fn();
    stops.push(
      startAssistantHost({
        ...b.main,
        openWindow: () => Promise.reject(new Error('no display')),
        toast,
        main: mainSide(),
      }),
    );
    popOutAssistant();
    expect(useAssistPopped.getState().popped).toBe(true);
    expect(useAssistant.getState().panelOpen).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(useAssistPopped.getState().popped).toBe(false);
    expect(useAssistant.getState().panelOpen).toBe(true);
    expect(toast).toHaveBeenCalledWith('no display', 5000);
  });

  it('gives a silent window up and brings the panel back', async () => {
    const b = bus();
    stops.push(
      startAssistantHost({ ...b.main, openWindow: async () => true, toast: () => {}, main: mainSide() }),
    );
    popOutAssistant();
    await vi.advanceTimersByTimeAsync(HELLO_WAIT_MS + 10);
    expect(useAssistPopped.getState().popped).toBe(false);
    expect(useAssistant.getState().panelOpen).toBe(true);
  });

  it('pings a window that already exists', async () => {
    const b = bus();
    stops.push(
      startAssistantHost({ ...b.main, openWindow: async () => false, toast: () => {}, main: mainSide() }),
    );
    popOutAssistant();
    await vi.advanceTimersByTimeAsync(0);
    expect(b.sent.some((m) => m.to === 'assistant' && m.event === 'as:ping')).toBe(true);
  });
});

describe('the two windows together', () => {
  async function linked() {
    const b = bus();
    const main = mainSide();
    stops.push(startAssistantHost({ ...b.main, openWindow: async () => true, toast: () => {}, main }));
    popOutAssistant();
    await vi.advanceTimersByTimeAsync(0);
    stops.push(startAssistantGuest({ ...b.win, closeWindow: () => {} }));
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS + 10);
    return { b, main };
  }

  it('mirrors the active chat only, with the tabs and the switch', async () => {
    const { b } = await linked();
    const other = newChat();
    useAssistant.setState((s) => ({
      messages: { ...s.messages, [other]: [{ id: 'm0', at: 1, role: 'user', text: 'old' }] },
    }));
    const active = newChat();
    useAssistant.setState((s) => ({
      messages: { ...s.messages, [active]: [{ id: 'm1', at: 2, role: 'user', text: 'hello' }] },
    }));
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS + 10);
    const last = b.sent.filter((m) => m.event === 'as:state').at(-1)!.payload as {
      a: { messages: Record<string, unknown[]>; panelOpen: boolean };
      tabs: unknown;
    };
    expect(Object.keys(last.a.messages)).toEqual([active]);
    expect(last.a.panelOpen).toBe(true);
    expect(last.tabs).toEqual([{ id: 't1', title: 'build' }]);
    expect(useAssistMirror.getState().tabs).toEqual([{ id: 't1', title: 'build' }]);
  });

  it('runs what the assistant window asks for in the main window, and ignores unknown names', async () => {
    const { b, main } = await linked();
    assistOps().addDraftRef({ kind: 'tab', id: 't1', label: 'build' });
    assistOps().goToTab('t1');
    await b.win.emitTo('main', 'as:call', { fn: 'constructor', args: [] });
    await b.win.emitTo('main', 'as:call', { fn: 'nope', args: [] });
    await vi.advanceTimersByTimeAsync(MIRROR_DELAY_MS + 10);
    expect(main.calls).toEqual(['go t1']);
    expect(useAssistant.getState().draftRefs).toEqual([{ kind: 'tab', id: 't1', label: 'build' }]);
  });

  it('finds mentions in the mirrored pool without asking the main window', async () => {
    useStore.setState({
      tabs: [{ id: 't9', title: 'server logs' }] as never,
      servers: [{ id: 's1', name: 'build server' }] as never,
    });
    const { b } = await linked();
    const before = b.sent.length;
    expect(
      assistOps()
        .mentionCandidates('ser')
        .map((r) => r.label),
    ).toEqual(['server logs', 'build server']);
    expect(b.sent.length).toBe(before);
  });

  it.each([true, false])('pops back in with the panel open: %s', async (open) => {
    await linked();
    expect(useAssistPopped.getState().popped).toBe(true);
    // Both windows share one store here; the mirror marks it open, the main window's is closed.
    useAssistant.setState({ panelOpen: false });
    popInAssistant(open);
    expect(useAssistPopped.getState().popped).toBe(false);
    expect(useAssistant.getState().panelOpen).toBe(open);
  });
});
