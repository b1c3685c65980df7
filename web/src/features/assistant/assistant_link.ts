// The assistant between two windows. The main window owns the chats; the
// assistant window (label "assistant") shows a mirror kept up to date by
// `as:state` and sends every action back as `as:call`. The panel's content
// calls only the operations table, so it works the same in both windows.

import { createStore } from '../../store/create_store';
import type { GuestPort, LinkPort } from '../review/review_link';
import { HELLO_WAIT_MS, pinnedChoice, savedGeometry } from '../windows/popout';
import type { AssistantRef } from './assistant_model';
import {
  addDraftRef,
  answerAsk,
  answerConfirm,
  answerPlan,
  deleteChat,
  mentionCandidates,
  newChat,
  openAssistant,
  openChat,
  planStepAction,
  refreshStatus,
  removeDraftRef,
  sendMessage,
  stopChat,
  useAssistant,
  type AssistantState,
} from './assistant_store';

export const MIRROR_DELAY_MS = 50;
export const POOL_MAX = 500;
const STATUS_SETTLE_MS = 800;

export interface SaveProjectArgs {
  tabIds: string[];
  chatId: string | null;
  name: string;
}

/** What the main window gives beside the chat store. */
export interface MainSide {
  enable(): void;
  openSaveProject(args: SaveProjectArgs): void;
  openClaudeTab(): void;
  goToTab(id: string): void;
  enabled(): boolean;
  tabs(): Array<{ id: string; title: string }>;
  /** Calls back on every change of the tabs, servers or settings. */
  watch(listener: () => void): () => void;
}

const STORE_OPS = {
  sendMessage,
  stopChat,
  answerAsk,
  answerConfirm,
  answerPlan,
  planStepAction,
  newChat,
  openChat,
  deleteChat,
  addDraftRef,
  removeDraftRef,
  refreshStatus: () => refreshStatus().then(() => undefined),
  mentionCandidates: (query: string) => mentionCandidates(query),
};

export type AssistOps = typeof STORE_OPS & Omit<MainSide, 'enabled' | 'tabs' | 'watch'>;
type OpName = keyof AssistOps;
export const OP_NAMES: OpName[] = [
  ...(Object.keys(STORE_OPS) as OpName[]),
  'enable',
  'openSaveProject',
  'openClaudeTab',
  'goToTab',
];

/** The mirror's share of the main window: the switch, the mention pool and the tabs. */
export const useAssistMirror = createStore<{
  enabled: boolean;
  pool: AssistantRef[];
  tabs: Array<{ id: string; title: string }>;
}>(() => ({ enabled: true, pool: [], tabs: [] }));

/** Whether the assistant lives in its own window (the main window then draws no panel). */
export const useAssistPopped = createStore<{ popped: boolean }>(() => ({ popped: false }));

const unset = () => {
  throw new Error('the assistant is not started');
};
let ops: AssistOps = new Proxy({} as AssistOps, { get: () => unset });
/** The operations the panel calls: the store's own in the main window, forwarders in the assistant window. */
export function assistOps(): AssistOps {
  return ops;
}

// ---------------------------------------------------------------- main window

export interface HostPort extends LinkPort {
  openWindow(args: { geom: unknown; onTop: boolean }): Promise<unknown>;
  toast(text: string, ms: number): void;
  main: MainSide;
}

/** The `as:state` snapshot: the active chat only, the pool capped. */
export function snapshot(s: AssistantState, main: Pick<MainSide, 'enabled' | 'tabs'>, pool: AssistantRef[]) {
  const active = s.activeChatId;
  return {
    a: {
      status: s.status,
      panelOpen: true,
      activeChatId: active,
      chats: s.chats,
      messages: active ? { [active]: s.messages[active] ?? [] } : {},
      run: s.run,
      asks: s.asks,
      confirms: s.confirms,
      draftRefs: s.draftRefs,
    },
    enabled: main.enabled(),
    pool: pool.slice(0, POOL_MAX),
    tabs: main.tabs(),
  };
}

let popOutImpl: (() => void) | null = null;
/** Moves the assistant into its own window, or brings an existing one forward (main window). */
export function popOutAssistant(): void {
  popOutImpl?.();
}

/** Starts the main window's side; answers the tear-down. */
export function startAssistantHost(port: HostPort): () => void {
  const { main } = port;
  const own: AssistOps = {
    ...STORE_OPS,
    enable: () => main.enable(),
    openSaveProject: (a) => main.openSaveProject(a),
    openClaudeTab: () => main.openClaudeTab(),
    goToTab: (id) => main.goToTab(id),
  };
  ops = own;
  // The panel in this window reads the switch and the tabs where the assistant window reads its mirror.
  const ownView = () => useAssistMirror.setState({ enabled: main.enabled(), tabs: main.tabs() });
  ownView();
  const stopOwnView = main.watch(ownView);
  let helloTimer: ReturnType<typeof setTimeout> | undefined;
  let stateTimer: ReturnType<typeof setTimeout> | undefined;
  let stopWatching: Array<() => void> = [];
  const setPopped = (popped: boolean) => useAssistPopped.setState({ popped });

  const send = () => {
    stateTimer = undefined;
    const payload = snapshot(useAssistant.getState(), main, mentionCandidates('', POOL_MAX));
    port.emitTo('assistant', 'as:state', payload).catch(() => {});
  };
  const schedule = () => {
    if (!stateTimer) stateTimer = setTimeout(send, MIRROR_DELAY_MS);
  };
  const startMirror = () => {
    if (stopWatching.length) return;
    stopWatching = [useAssistant.subscribe(schedule), main.watch(schedule)];
  };
  const stopMirror = () => {
    stopWatching.forEach((stop) => stop());
    stopWatching = [];
    clearTimeout(stateTimer);
    stateTimer = undefined;
  };
  const stopHello = () => {
    clearTimeout(helloTimer);
    helloTimer = undefined;
  };
  const giveUp = (reopen: boolean) => {
    stopHello();
    setPopped(false);
    stopMirror();
    if (reopen) openAssistant(true);
  };

  popOutImpl = () => {
    setPopped(true);
    openAssistant(false);
    startMirror();
    stopHello();
    helloTimer = setTimeout(() => {
      if (useAssistPopped.getState().popped) giveUp(true);
    }, HELLO_WAIT_MS);
    port
      .openWindow({
        geom: savedGeometry('assistant', port.storage),
        onTop: pinnedChoice('assistant', port.storage),
      })
      .then(
        (created) => {
          if (created === false) port.emitTo('assistant', 'as:ping', null).catch(() => {});
        },
        (e) => {
          giveUp(true);
          port.toast(e instanceof Error ? e.message : String(e), 5000);
        },
      );
  };

  const stops = [
    port.listen('as:hello', () => {
      stopHello();
      setPopped(true);
      startMirror();
      clearTimeout(stateTimer);
      send();
    }),
    port.listen('as:call', (payload) => {
      const { fn, args } = (payload ?? {}) as { fn?: string; args?: unknown };
      if (typeof fn !== 'string' || !(OP_NAMES as string[]).includes(fn)) return;
      const run = own[fn as OpName] as (...a: unknown[]) => unknown;
      Promise.resolve()
        .then(() => run(...(Array.isArray(args) ? args : [])))
        .catch(() => {});
    }),
    port.listen('as:popin', (payload) => giveUp((payload as { open?: boolean } | null)?.open === true)),
    port.listen('as:gone', () => giveUp(false)),
  ];
  return () => {
    stops.forEach((stop) => stop());
    stopOwnView();
    stopHello();
    stopMirror();
    popOutImpl = null;
    setPopped(false);
  };
}

// ---------------------------------------------------------------- assistant window

let popInImpl: ((open: boolean) => void) | null = null;
/** Sends the assistant back into the main window (open) or closes it, then closes this window. */
export function popInAssistant(open: boolean): void {
  popInImpl?.(open);
}

/** Filters the mirrored pool as the main window filters tabs and servers. */
export function poolCandidates(pool: readonly AssistantRef[], query: string, max = 8): AssistantRef[] {
  const q = query.trim().toLowerCase();
  return pool.filter((r) => r.label.toLowerCase().includes(q)).slice(0, max);
}

/** Starts the assistant window's side; answers the tear-down. */
export function startAssistantGuest(port: GuestPort): () => void {
  const hello = () => port.emitTo('main', 'as:hello', null).catch(() => {});
  const forward: Record<string, (...args: unknown[]) => unknown> = {};
  for (const fn of OP_NAMES) {
    forward[fn] = (...args: unknown[]) => {
      const sent = port.emitTo('main', 'as:call', { fn, args }).catch(() => {});
      // The status arrives with the next snapshot; give it time to.
      if (fn === 'refreshStatus') return sent.then(() => new Promise((r) => setTimeout(r, STATUS_SETTLE_MS)));
      return undefined;
    };
  }
  forward.mentionCandidates = (query) => poolCandidates(useAssistMirror.getState().pool, String(query));
  ops = forward as unknown as AssistOps;
  popInImpl = (open) => {
    port.emitTo('main', 'as:popin', { open }).catch(() => {});
    port.closeWindow();
  };

  const stops = [
    port.listen('as:state', (payload) => {
      const p = (payload ?? {}) as {
        a?: Partial<AssistantState>;
        enabled?: boolean;
        pool?: AssistantRef[];
        tabs?: Array<{ id: string; title: string }>;
      };
      if (p.a) useAssistant.setState(p.a);
      useAssistMirror.setState({ enabled: p.enabled !== false, pool: p.pool ?? [], tabs: p.tabs ?? [] });
    }),
    port.listen('as:ping', () => void hello()),
  ];
  void hello();
  return () => {
    stops.forEach((stop) => stop());
    popInImpl = null;
  };
}
