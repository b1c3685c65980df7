// The agent the start menus begin work with. The choice is kept in local
// storage and shared by every start menu of the page, so a pick made in one
// is what the others show.

import { createStore } from '../../store/create_store';
import { readText, SHELL_KEYS } from '../../ipc/local_storage';
import { AGENT_MARKS } from '../tabs/tab_look';

export interface StartAgent {
  id: string;
  name: string;
  mark: string;
}

/** The agents offered, in the order shown; the first is the default. */
export const START_AGENTS: readonly StartAgent[] = [
  { id: 'claude', name: 'Claude Code' },
  { id: 'codex', name: 'Codex' },
  { id: 'gemini', name: 'Gemini CLI' },
  { id: 'opencode', name: 'OpenCode' },
].map((a) => ({ ...a, mark: AGENT_MARKS[a.id].mark }));

/** The agent a stored id names; an unknown or missing id means the default. */
export function startAgentOf(id: string | null | undefined): StartAgent {
  return START_AGENTS.find((a) => a.id === id) ?? START_AGENTS[0];
}

/** The picked agent's id, read once from local storage when the page starts. */
export const useStartAgent = createStore<{ id: string }>(() => ({
  id: startAgentOf(readText(SHELL_KEYS.startAgent)).id,
}));
