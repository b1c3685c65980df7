// Carrying Claude's work over to Codex when Claude's five-hour window runs
// out: a Codex helper tab in the same folder whose first message is Claude's
// last answer. The tab opens through the window's spawn path, which quotes
// the task as one shell word for the pane's shell, so the answer's text is
// only ever data there.

import type { PaneResultQuery } from '../../api/records';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import type { SpawnRequest } from '../coord/coord_spawn';
import { paneLiveFolder } from '../tabs/coord_names';
import { paneAgent } from '../tabs/tab_look';
import { nameSeenNow } from '../../ui/shown_text';

const ANSWER_MAX = 800;
const TASK_HEAD =
  'Carry on with the work Claude Code was doing in this folder (handed over because of its usage limit).';
const WITH_ANSWER = `${TASK_HEAD} Claude's last answer: `;
const WITHOUT_ANSWER = `${TASK_HEAD} First look at git status and the recent changes and tell me where it got to.`;

export interface ClaudePane {
  tab: Tab;
  pane: Pane;
}

/**
 * A pane the hand-over can reach: connected, with Claude running, on this
 * PC or on a saved server (a spawn names the server; an SSH pane opened
 * without a saved entry has none, and the Codex tab would open elsewhere).
 */
function reachableClaude(pane: Pane): boolean {
  return (
    pane.status === 'connected' && paneAgent(pane) === 'claude' && (pane.kind === 'local' || !!pane.serverId)
  );
}

/** The active pane when Claude runs in it, else the Claude pane whose agent state changed last. */
export function claudePaneOf(tabs: readonly Tab[], activeTabId: string | null): ClaudePane | null {
  const active = tabs.find((t) => t.id === activeTabId && !t.chief);
  const activePane = active && panesOf(active.layout).find((p) => p.id === active.activePaneId);
  if (active && activePane && reachableClaude(activePane)) return { tab: active, pane: activePane };
  let best: ClaudePane | null = null;
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout))
      if (reachableClaude(pane) && (!best || (pane.agentStateAt ?? 0) > (best.pane.agentStateAt ?? 0)))
        best = { tab, pane };
  return best;
}

/**
 * Claude's answer as a one-line message: the characters a Windows command
 * line would read (double quotes, percent signs, exclamation marks, carets,
 * backquotes) and control characters become blanks, blanks collapse, and
 * the text is cut to 800 characters.
 */
export function cleanAnswer(text: string): string {
  const flat = text
    .replace(/["%!^`\u0000-\u001f\u007f-\u009f]/g, ' ')
    .replace(/\s+/g, ' ')
    .trim();
  const chars = Array.from(flat);
  return chars.length > ANSWER_MAX ? `${chars.slice(0, ANSWER_MAX - 1).join('')}…` : flat;
}

export function handoverTask(cleaned: string): string {
  return cleaned ? `${WITH_ANSWER}${cleaned}` : WITHOUT_ANSWER;
}

export interface HandoverDeps {
  tabs(): readonly Tab[];
  activeTabId(): string | null;
  confirm(text: string): Promise<boolean>;
  paneResult(query: PaneResultQuery): Promise<string | null>;
  spawn(request: SpawnRequest): Promise<void>;
  toast(text: string): void;
  now(): number;
  t(key: string, params?: Record<string, string>): string;
}

/** Answers whether a Codex tab was asked for. */
export async function handOverToCodex(deps: HandoverDeps): Promise<boolean> {
  const found = claudePaneOf(deps.tabs(), deps.activeTabId());
  if (!found) {
    deps.toast(deps.t('limit.noClaudeTab'));
    return false;
  }
  const { tab, pane } = found;
  // Claude runs here, so its own folder wins over a shell report left from
  // before a "cd there && claude" line: the folder the tab is named after.
  const cwd = paneLiveFolder(pane);
  if (!(await deps.confirm(deps.t('limit.handoverAsk', { tab: nameSeenNow(tab.title), cwd })))) return false;
  let answer: string | null = null;
  try {
    answer = await deps.paneResult({
      kind: pane.kind,
      serverId: pane.serverId ?? '',
      agent: 'claude',
      agentSession: pane.agentSession?.sessionId ?? '',
      cwd,
    });
  } catch {
    // Without Claude's answer Codex is told to look at the folder itself.
  }
  await deps.spawn({
    reqId: `limit-${deps.now()}`,
    from: '',
    agent: 'codex',
    cwd,
    branch: '',
    remote: pane.kind === 'local' ? 'local' : (pane.serverId ?? ''),
    task: handoverTask(cleanAnswer(answer ?? '')),
    name: '',
    admin: false,
  });
  return true;
}
