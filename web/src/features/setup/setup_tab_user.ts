// The tab whose shell runs as another user than the one a server's check
// saw (after `su` or `sudo -i`): read from its prompt, and the per-user
// parts (agent hooks, remote bridge) typed into it for that user.

import { textToBase64 } from '../../ipc/base64';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane } from '../../store/tab_types';
import { isAgentLive } from '../agents/agent_state';
import { bridgeInstallerText, hooksInstallText } from '../remote/scripts';
import { paneViewBySession } from '../terminal/pane_registry';
import type { SetupCheck } from './setup_check';
import { isFree } from './setup_flow';

export const TAB_USER_POLL_MS = 2000;
const PROMPT_LINES = 3;
const LONGEST_PROMPT = 200;

// "user@host …$", optionally after a "(venv)" and inside "[…]".
const WITH_USER = /^(?:\([^)]*\)\s*)?\[?([A-Za-z_][\w.-]{0,31})@[\w.-]+[^#$%>]*([#$%>])(?:\s.*)?$/;
// A bare "~/src$" or "#".
const BARE = /^[\w.~:/-]*([#$%>])$/;

export interface PromptReading {
  user: string | null;
  root: boolean;
}

/** What the last prompt among a screen's last lines says of its user. */
export function readPrompt(lines: string[]): PromptReading | null {
  const line = lines
    .slice(-PROMPT_LINES)
    .map((l) => l.trim())
    .filter((l) => l !== '')
    .pop();
  if (line === undefined || line.length > LONGEST_PROMPT) return null;
  const named = WITH_USER.exec(line);
  if (named) return { user: named[1], root: named[2] === '#' || named[1] === 'root' };
  const bare = BARE.exec(line);
  if (bare) return { user: null, root: bare[1] === '#' };
  return null;
}

/** The user a reading shows when it is not the one checked. */
export function otherUser(reading: PromptReading, checked: string): string | null {
  if (reading.user !== null) return reading.user !== checked ? reading.user : null;
  return reading.root && checked !== 'root' ? 'root' : null;
}

export interface TabUser {
  paneId: string;
  user: string;
  busy: boolean;
}

export interface TabUserDeps {
  tabs: () => { id: string; layout: Parameters<typeof panesOf>[0] }[];
  activeTabId: () => string | null;
  screenLines: (sessionId: string, n: number) => string[] | null;
  now: () => number;
}

const storeDeps: TabUserDeps = {
  tabs: () => useStore.getState().tabs,
  activeTabId: () => useStore.getState().activeTabId,
  screenLines: (sessionId, n) => paneViewBySession(sessionId)?.readScreenLines(n) ?? null,
  now: () => Date.now(),
};

/** The last reading per pane, good while the pane's session stays the same. */
const remembered = new Map<string, { sessionId: string; reading: PromptReading }>();

export function forgetPromptReadings(): void {
  remembered.clear();
}

function readingOf(pane: Pane, deps: TabUserDeps): PromptReading | null {
  const sessionId = pane.sessionId!;
  // An agent draws its own input box where the shell's prompt was.
  const lines = isAgentLive(pane, deps.now()) ? null : deps.screenLines(sessionId, PROMPT_LINES);
  const reading = lines ? readPrompt(lines) : null;
  if (reading) {
    remembered.set(pane.id, { sessionId, reading });
    return reading;
  }
  const kept = remembered.get(pane.id);
  return kept && kept.sessionId === sessionId ? kept.reading : null;
}

/** A connected tab of the check's server whose shell runs as another user; the active tab first. */
export function tabUserOn(check: SetupCheck, deps: TabUserDeps = storeDeps): TabUser | null {
  if (check.serverId === null || !check.user) return null;
  const active = deps.activeTabId();
  const tabs = [...deps.tabs()].sort((a, b) => Number(b.id === active) - Number(a.id === active));
  for (const tab of tabs)
    for (const pane of panesOf(tab.layout)) {
      if (pane.kind !== 'ssh' || pane.serverId !== check.serverId) continue;
      if (pane.status !== 'connected' || !pane.sessionId) continue;
      const reading = readingOf(pane, deps);
      const user = reading ? otherUser(reading, check.user) : null;
      if (user) return { paneId: pane.id, user, busy: !isFree(pane) };
    }
  return null;
}

/** Types the hook and bridge installers into a free pane and brings its tab forward. */
export async function installForTabUser(paneId: string): Promise<boolean> {
  const state = useStore.getState();
  for (const tab of state.tabs) {
    const pane = panesOf(tab.layout).find((p) => p.id === paneId);
    if (!pane) continue;
    if (!isFree(pane)) return false;
    await backendApi.sshSend(pane.sessionId!, textToBase64(hooksInstallText() + bridgeInstallerText(false)));
    useStore.getState().setActive(tab.id);
    return true;
  }
  return false;
}
