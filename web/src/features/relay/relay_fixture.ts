// A page for the relay's tests: tabs with one pane each, a clock the test
// moves, answers the test puts into the agents' conversations, and every
// typed message, toast and notice kept in order.

import en from '../../i18n/catalogues/en';
import { fillParams } from '../../i18n/particles';
import type { Pane, Tab } from '../../store/tab_types';
import { fixturePane, fixtureTab } from '../../testing/tab_fixtures';
import { setRelayDeps, type RelayDeps } from './relay';

export const T0 = 1_700_000_000_000;

/** A connected local pane whose claude runs and is idle, with a known conversation. */
export const agentPane = (id: string, extra: Partial<Pane> = {}): Pane =>
  fixturePane(id, {
    sessionId: `s-${id}`,
    agentProc: 'claude',
    agentProcAt: T0 - 60_000,
    agentState: 'idle',
    agentSession: { sessionId: `conv-${id}`, agent: 'claude', at: 0 },
    ...extra,
  });

export const fill = (text: string, params?: Record<string, string | number>) =>
  fillParams('en', text, params);

export interface FakeRelay {
  deps: RelayDeps;
  tabs: Tab[];
  clock: { now: number };
  typed: { sessionId: string; text: string }[];
  toasts: { text: string; kind: string }[];
  notices: { title: string; body: string; tag: string }[];
  /** Conversation answers by "pane id|key". */
  replies: Map<string, string>;
  screens: Map<string, string[]>;
  /** Panes whose screen forbids typing (the SSH mend). */
  notReady: Set<string>;
  setPane(paneId: string, patch: Partial<Pane>): void;
  /** The text of a key in English, as the page shows it. */
  t(key: string, params?: Record<string, string | number>): string;
}

export function fakeRelay(tabs: Tab[]): FakeRelay {
  const f: FakeRelay = {
    tabs,
    clock: { now: T0 },
    typed: [],
    toasts: [],
    notices: [],
    replies: new Map(),
    screens: new Map(),
    notReady: new Set(),
    setPane(paneId, patch) {
      const edit = (node: Tab['layout']): Tab['layout'] =>
        node.type === 'pane'
          ? node.pane.id === paneId
            ? { type: 'pane', pane: { ...node.pane, ...patch } }
            : node
          : { ...node, a: edit(node.a), b: edit(node.b) };
      f.tabs = f.tabs.map((t) => ({ ...t, layout: edit(t.layout) }));
    },
    t: (key, params) => fill(en[key] ?? key, params),
    deps: undefined as unknown as RelayDeps,
  };
  f.deps = {
    now: () => f.clock.now,
    tabs: () => f.tabs,
    titleOf: (tab) => tab.title,
    screenLines: (paneId) => f.screens.get(paneId) ?? null,
    typeMessage: async (sessionId, text) => {
      f.typed.push({ sessionId, text });
    },
    readyForTyping: (paneId) => !f.notReady.has(paneId),
    backend: {
      paneAgentSessions: async () => ({}),
      sessionReplyLocal: async (_agent, sessionId, key) => {
        const pane = f.tabs
          .flatMap((t) => (t.layout.type === 'pane' ? [t.layout.pane] : []))
          .find((p) => p.agentSession?.sessionId === sessionId);
        return (pane && f.replies.get(`${pane.id}|${key}`)) ?? null;
      },
      sessionReplyRemote: async () => null,
      sessionReplyRemoteId: async () => null,
      claudeSessionsRemote: async () => [],
    },
    toast: (text, _ms, kind) => f.toasts.push({ text, kind }),
    notify: (title, body, tag) => f.notices.push({ title, body, tag }),
    count: () => {},
    t: f.t,
    serverStartup: () => '',
    windows: false,
    focusPane: () => {},
  };
  setRelayDeps(f.deps);
  return f;
}

/** Tabs "A", "B", "C" with one idle claude each (panes "pa", "pb", "pc"). */
export const threeTabs = () =>
  ['a', 'b', 'c'].map((x) => fixtureTab(x.toUpperCase(), [agentPane(`p${x}`)], { title: `Tab ${x}` }));
