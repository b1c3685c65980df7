// What every group of the assistant's tool handlers shares: the prepared
// call a handler hands back, and how tabs, panes and arguments are read.

import { useStore } from '../../store/main_access';
import type { MainStore } from '../../store/types';
import type {
  askUser,
  confirmAction,
  markStep,
  proposePlan,
  pushHandoff,
  pushInfo,
  runningPlan,
} from './assistant_store';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import type { CallFacts, ToolAct } from './tool_policy';
import { resolveTab } from './tool_resolve';

export interface Prepared {
  /** Does the work; its text is the agent's result. */
  run(): Promise<string>;
  /** What a confirmation card shows under its title. */
  card?: { items: string[]; warn?: string };
  facts?: CallFacts;
  /** The call finds nothing to do: its answer comes without a card or the gate. */
  nothingToDo?: boolean;
  /** Lets go of what was prepared when the person declines. */
  declined?(): void;
  /** The coordination op the call equals (default the tool's own in `TOOL_ACTS`). */
  act?: ToolAct;
  /** The approval gate's key for the call (default "app:" and the tool). */
  gateKey?: string;
  /** Several keys when the call acts on several targets; each must let it through. */
  gateKeys?: string[];
}

/** The chat store's cards, plan steps and messages, handed in by the store that runs the action. */
export interface ChatCards {
  confirmAction: typeof confirmAction;
  markStep: typeof markStep;
  runningPlan: typeof runningPlan;
  askUser?: typeof askUser;
  proposePlan?: typeof proposePlan;
  pushHandoff?: typeof pushHandoff;
  pushInfo?: typeof pushInfo;
}

export type Handler = (
  args: Record<string, unknown>,
  chatId: string,
  cards?: ChatCards,
) => Prepared | Promise<Prepared>;

/** One of the chat's own cards; only a chat has them. */
export function chatCard<K extends keyof ChatCards>(
  cards: ChatCards | undefined,
  key: K,
): NonNullable<ChatCards[K]> {
  const card = cards?.[key];
  if (!card) throw new Error('this tool works only in an assistant chat');
  return card as NonNullable<ChatCards[K]>;
}

/** The tabs a tool may see: never the chief's. */
export function visibleTabs(): Tab[] {
  return useStore.getState().tabs.filter((t) => !t.chief);
}

export function tabOf(args: Record<string, unknown>): Tab {
  return resolveTab(visibleTabs(), useStore.getState().activeTabId, args.tab);
}

/** A tab's pane: its active one, the first when none is marked. */
export function paneOf(tab: Tab): Pane | undefined {
  const panes = panesOf(tab.layout);
  return panes.find((p) => p.id === tab.activePaneId) ?? panes[0];
}

export const quoted = (text: string) => `"${text}"`;

/** Where a pane runs: "local", else its saved server's name, its host, or "ssh". */
export function placeOf(pane: Pane): string {
  if (pane.kind === 'local') return 'local';
  const server = useStore.getState().servers.find((s) => s.id === pane.serverId);
  return server?.name || pane.host || 'ssh';
}

export const agentRuns = (pane: Pane) => !!pane.agentProc || pane.agentLive === true;
export const agentNameOf = (pane: Pane) => pane.agentProc || pane.agentSession?.agent || 'agent';

/** One tab as the agent reads it in the tab lists. */
export function tabLine(tab: Tab, tabs: readonly Tab[], activeId: string | null): string {
  const parts = [`${tab.id} ${quoted(tab.title)}`];
  const pane = paneOf(tab);
  if (pane) {
    parts.push(`on ${placeOf(pane)}`);
    const folder = pane.cwd || pane.launchCwd;
    if (folder) parts.push(`in ${folder}`);
    parts.push(
      agentRuns(pane) ? `${agentNameOf(pane)} ${pane.agentState ?? 'running'}` : 'shell (no agent running)',
    );
    if (pane.status !== 'connected') parts.push(pane.status);
    if (pane.agentState === 'waiting' && pane.agentLastLine)
      parts.push(`asking: ${pane.agentLastLine.slice(0, 120)}`);
  }
  const count = panesOf(tab.layout).length;
  if (count > 1) parts.push(`${count} panes`);
  const leadPane = tab.link?.leadPaneId ?? tab.coord?.leadPaneId;
  const lead = leadPane ? tabs.find((t) => panesOf(t.layout).some((p) => p.id === leadPane)) : undefined;
  if (lead && lead.id !== tab.id) parts.push(`helper of ${lead.id} ${quoted(lead.title)}`);
  if (tab.id === activeId) parts.push('(current)');
  return parts.join(' · ');
}
export const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');
export const cut = (text: string, n: number) => (text.length > n ? `${text.slice(0, n)}…` : text);
export const flagOr = (v: unknown, fallback: boolean) => (typeof v === 'boolean' ? v : fallback);

/** Waits until the main store satisfies `ready` or `ms` pass; answers whether it did. */
export function waitForStore(ready: (s: MainStore) => boolean, ms: number): Promise<boolean> {
  if (ready(useStore.getState())) return Promise.resolve(true);
  return new Promise((resolve) => {
    const stop = useStore.subscribe((s) => {
      if (!ready(s)) return;
      finish(true);
    });
    const timer = setTimeout(() => finish(false), ms);
    function finish(ok: boolean) {
      clearTimeout(timer);
      stop();
      resolve(ok);
    }
  });
}

/** The id of a tab opened after `before` was taken, waiting up to `ms`. */
export async function newTabAfter(before: ReadonlySet<string>, ms: number): Promise<string | null> {
  const fresh = (s: MainStore) => s.tabs.find((t) => !t.chief && !before.has(t.id));
  await waitForStore((s) => fresh(s) !== undefined, ms);
  return fresh(useStore.getState())?.id ?? null;
}

export const tabIds = () => new Set(useStore.getState().tabs.map((t) => t.id));

export const textOf = (v: unknown) => (typeof v === 'string' ? v : '');
export const isObject = (v: unknown): v is Record<string, unknown> =>
  v !== null && typeof v === 'object' && !Array.isArray(v);
export const textList = (v: unknown): string[] =>
  Array.isArray(v)
    ? v
        .filter((x): x is string => typeof x === 'string')
        .map((x) => x.trim())
        .filter(Boolean)
    : [];

/** A call that finds nothing to do answers so, unasked. */
export const nothingToDo = (text: string): Prepared => ({ nothingToDo: true, run: async () => text });

/** A pane by id in any tab, as it is now. */
export function findPane(id: string): Pane | undefined {
  for (const tab of useStore.getState().tabs) {
    const pane = panesOf(tab.layout).find((p) => p.id === id);
    if (pane) return pane;
  }
  return undefined;
}

/** The tabs an argument names (each once), or every open tab when it names none. */
export function namedTabs(raw: unknown) {
  const tabs = visibleTabs();
  const active = useStore.getState().activeTabId;
  const names = textList(raw);
  const chosen = names.length > 0 ? [...new Set(names.map((n) => resolveTab(tabs, active, n)))] : tabs;
  if (chosen.length === 0) throw new Error('no tabs are open');
  return chosen;
}
