// Whether the window may type into a pane's agent on its own right now, by
// what the pane's screen shows. An SSH pane counts as live for minutes after
// the agent's last signal; if that agent has quit meanwhile, typed lines
// would run in the server's shell. So text is typed into an SSH pane only
// while its last rows show the agent's input area and no shell prompt.

import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { agentInputVisible, shellPromptVisible } from '../agents/screen_tests';
import { paneView } from '../terminal/pane_registry';

/** Rows read from the bottom of the screen: the input area and what stands under it. */
const ROWS = 24;

export interface ReadyDeps {
  tabs(): readonly Tab[];
  /** The last n lines of a pane's terminal view; null without a view. */
  screenLines(paneId: string, n: number): string[] | null;
}

const pageDeps: ReadyDeps = {
  tabs: () => useStore.getState().tabs,
  screenLines: (paneId, n) => paneView(paneId)?.readScreenLines(n) ?? null,
};

/** The screen test alone: the agent's input area shows and no shell prompt stands below it. */
export function screenReadyForTyping(rows: readonly string[] | null): boolean {
  return !!rows && agentInputVisible(rows) && !shellPromptVisible(rows);
}

/**
 * Whether a pane, already judged live, may be typed into without the person:
 * a local pane's process table speaks for it; an SSH pane needs its agent's
 * input area on screen (no mounted view, nothing to see: wait).
 */
export function paneReadyForTyping(pane: Pane, rows: () => readonly string[] | null): boolean {
  if (pane.kind !== 'ssh') return true;
  return screenReadyForTyping(rows());
}

/** The same by pane id; a pane that is gone is not ready. */
export function agentReadyForTyping(paneId: string, deps: ReadyDeps = pageDeps): boolean {
  for (const tab of deps.tabs()) {
    const pane = panesOf(tab.layout).find((p) => p.id === paneId);
    if (pane) return paneReadyForTyping(pane, () => deps.screenLines(paneId, ROWS));
  }
  return false;
}
