// What this PC remembers per link and per server in the page's storage, not
// in the store file: they belong to this PC, not to the person's settings.
// A storage that fails reads as the defaults.

import { readFlag, readText, removeKey, writeText } from '../../ipc/local_storage';

export const HELPER_AGENTS = ['claude', 'codex', 'gemini', 'opencode'] as const;
export type HelperAgent = (typeof HELPER_AGENTS)[number];

const KEY = {
  addr: 'corvella.peer.addr.',
  cwd: 'corvella.peer.helperCwd.',
  agent: 'corvella.peer.helperAgent.',
  skip: 'corvella.peer.helperSkip.',
  follow: 'corvella.peer.followUpdates',
};

/** The server address last typed in the invite form for a server ('' for a local lead). */
export function storedAddress(serverId: string): string {
  return readText(KEY.addr + serverId) ?? '';
}

export function storeAddress(serverId: string, address: string): void {
  writeText(KEY.addr + serverId, address.trim());
}

export function helperCwd(linkId: string): string {
  return readText(KEY.cwd + linkId) ?? '';
}

export function helperAgent(linkId: string): HelperAgent {
  const stored = readText(KEY.agent + linkId);
  return (HELPER_AGENTS as readonly string[]).includes(stored ?? '') ? (stored as HelperAgent) : 'claude';
}

/**
 * Whether the link's helper acts without asking. A helper runs what another
 * PC sends, so it asks unless the person chose otherwise for this link.
 */
export function helperSkips(linkId: string): boolean {
  return readFlag(KEY.skip + linkId);
}

export function storeHelperPrefs(linkId: string, cwd: string, agent: string, skip: boolean): void {
  storeHelperCwd(linkId, cwd);
  if (agent !== 'claude' && (HELPER_AGENTS as readonly string[]).includes(agent))
    writeText(KEY.agent + linkId, agent);
  else removeKey(KEY.agent + linkId);
  if (skip) writeText(KEY.skip + linkId, '1');
  else removeKey(KEY.skip + linkId);
}

export function forgetHelperPrefs(linkId: string): void {
  for (const key of [KEY.cwd, KEY.agent, KEY.skip]) removeKey(key + linkId);
}

/** Whether a guest follows its host's program version; on unless switched off. */
export function followsUpdates(): boolean {
  return readFlag(KEY.follow, true);
}

export function storeHelperCwd(linkId: string, cwd: string): void {
  const folder = cwd.trim();
  if (folder) writeText(KEY.cwd + linkId, folder);
  else removeKey(KEY.cwd + linkId);
}

/** A further helper of a link starts the way its first one does. */
export function copyHelperChoices(from: string, to: string): void {
  for (const key of [KEY.agent, KEY.skip]) {
    const value = readText(key + from);
    if (value === null) removeKey(key + to);
    else writeText(key + to, value);
  }
}

export function setFollowsUpdates(on: boolean): void {
  writeText(KEY.follow, on ? '1' : '0');
}
