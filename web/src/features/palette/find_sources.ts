// What the palette searches besides its actions: the open tabs, past agent
// conversations (cached per source for a minute) and the settings panel's
// sections and items; how a chosen entry is opened, and the one-line form
// the assistant reads.

import type { ConversationEntry, Server } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import type { MainStore } from '../../store/types';
import { panesOf, type ConversationRef, type Tab } from '../../store/tab_types';
import { lastComponent } from '../tabs/pane_rules';
import { findPane } from '../tabs/layout';
import { resumeCommand } from '../terminal/startup_lines';
import type { PaletteAction, Translate } from './actions';
import type { FindEntry } from './ranking';

export interface SourcedConversation extends ConversationEntry {
  sourceId: string;
  sourceName: string;
}

export type EntryData =
  | { type: 'cmd'; action: PaletteAction }
  | { type: 'tab'; tabId: string }
  | { type: 'chat'; conversation: SourcedConversation }
  | { type: 'setting'; section: string; find: string };

export interface SettingSections {
  sections: readonly string[];
  hints: Readonly<Record<string, string>>;
  items: Readonly<Record<string, readonly string[] | undefined>>;
}

const CACHE_MS = 60_000;
const TITLE_MAX = 120;
const AGENTS = new Set(['claude', 'codex', 'gemini', 'opencode']);
const CONVERSATION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;
const CONTROL = /[\u0000-\u001f\u007f]/;

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const joined = (...parts: string[]) => parts.filter(Boolean).join(' · ') || undefined;
const serverLabel = (server: Server | undefined) => text(server?.name) || text(server?.host);

function tabHint(tab: Tab, servers: readonly Server[]): string | undefined {
  const pane = findPane(tab.layout, tab.activePaneId) ?? panesOf(tab.layout)[0];
  if (!pane) return undefined;
  const server =
    pane.kind === 'local' ? '' : serverLabel(servers.find((s) => s.id === pane.serverId)) || text(pane.host);
  const folder = text(pane.cwd) || text(pane.launchCwd);
  return joined(server, folder ? lastComponent(folder) : '');
}

export function tabEntries(tabs: readonly Tab[], servers: readonly Server[]): FindEntry[] {
  return tabs.map((tab, i) => ({
    kind: 'tab',
    id: `tab:${tab.id}`,
    label: tab.title || `#${i + 1}`,
    hint: tabHint(tab, servers),
    data: { type: 'tab', tabId: tab.id } satisfies EntryData,
  }));
}

/** Each action's entry, kept with the action, so a kept action keeps its place in the search index. */
const entriesOfActions = new WeakMap<PaletteAction, FindEntry>();

export function actionEntries(actions: readonly PaletteAction[]): FindEntry[] {
  return actions.map((action) => {
    let entry = entriesOfActions.get(action);
    if (!entry) {
      entry = {
        kind: action.id.startsWith('srv-') ? 'server' : action.id.startsWith('snip-') ? 'snippet' : 'command',
        id: `cmd:${action.id}`,
        label: action.label,
        hint: action.hint,
        extra: action.group,
        data: { type: 'cmd', action } satisfies EntryData,
      };
      entriesOfActions.set(action, entry);
    }
    return entry;
  });
}

/** A conversation's title on one line, cut to 120 characters. */
export const conversationTitle = (c: ConversationEntry) =>
  (text(c.title) || c.sessionId).replace(/\s+/g, ' ').slice(0, TITLE_MAX);

export function conversationEntries(list: readonly SourcedConversation[]): FindEntry[] {
  return list.map((c) => ({
    kind: 'chat',
    id: `chat:${c.sourceId}:${c.sessionId}`,
    label: conversationTitle(c),
    hint: joined(
      c.sourceName,
      c.cwd ? lastComponent(c.cwd) : '',
      c.mtimeMs ? new Date(c.mtimeMs).toLocaleDateString() : '',
    ),
    extra: `${text(c.agent)} ${text(c.cwd)}`,
    data: { type: 'chat', conversation: c } satisfies EntryData,
  }));
}

export function settingEntries(t: Translate, data: SettingSections): FindEntry[] {
  const out: FindEntry[] = [];
  const title = t('settings.title');
  for (const section of data.sections) {
    const sectionLabel = t(`settings.${section}`);
    out.push({
      kind: 'setting',
      id: `set:${section}`,
      label: sectionLabel,
      hint: title,
      extra: data.hints[section] ?? '',
      data: { type: 'setting', section, find: '' } satisfies EntryData,
    });
    const items = data.items[section] ?? [];
    for (const key of items) {
      if (key.endsWith('Hint') || key.endsWith('.hint')) continue;
      const label = t(key)
        .trim()
        .replace(/[:：]$/, '')
        .trim();
      if (!label || label === key) continue;
      const hintKey = `${key}Hint`;
      out.push({
        kind: 'setting',
        id: `set:${section}:${key}`,
        label,
        hint: `${title} › ${sectionLabel}`,
        extra: items.includes(hintKey) ? t(hintKey) : undefined,
        data: { type: 'setting', section, find: label } satisfies EntryData,
      });
    }
  }
  return out;
}

/** The settings panel's section tables; the module is fetched once per page. */
export async function loadSettingSections(): Promise<SettingSections> {
  const m = await import('../settings/sections');
  return { sections: m.SECTIONS, hints: m.SECTION_HINTS, items: m.SECTION_ITEMS };
}

interface CacheSlot {
  at: number;
  list: ConversationEntry[];
}
const cache = new Map<string, CacheSlot>();

interface Source {
  id: string;
  name: string;
  fetch: () => Promise<ConversationEntry[]>;
}

/** This PC, and every saved server that has a connected SSH pane. */
function conversationSources(s: MainStore): Source[] {
  const sources: Source[] = [{ id: 'local', name: '', fetch: () => backendApi.claudeSessionsLocal() }];
  const connected = new Set(
    s.tabs.flatMap((tab) =>
      panesOf(tab.layout)
        .filter((p) => p.kind === 'ssh' && p.status === 'connected' && p.serverId)
        .map((p) => p.serverId as string),
    ),
  );
  for (const server of s.servers) {
    if (!connected.has(server.id)) continue;
    sources.push({
      id: server.id,
      name: serverLabel(server),
      fetch: () => backendApi.claudeSessionsRemote(server.id),
    });
  }
  return sources;
}

export function cachedConversations(store = useStore): SourcedConversation[] {
  const all = conversationSources(store.getState()).flatMap((src) =>
    (cache.get(src.id)?.list ?? []).map((c) => ({ ...c, sourceId: src.id, sourceName: src.name })),
  );
  return all.sort((a, b) => b.mtimeMs - a.mtimeMs);
}

export async function refreshConversations(
  force = false,
  store = useStore,
  now = Date.now,
): Promise<SourcedConversation[]> {
  const stale = conversationSources(store.getState()).filter((src) => {
    const slot = cache.get(src.id);
    return force || !slot || now() - slot.at > CACHE_MS;
  });
  await Promise.all(
    stale.map(async (src) => {
      try {
        cache.set(src.id, { at: now(), list: await src.fetch() });
      } catch {
        // A failed fetch keeps what was cached: an old list beats an empty one.
      }
    }),
  );
  return cachedConversations(store);
}

export function forgetConversationsForTests(): void {
  cache.clear();
}

/** A pane or saved tab that already knows this conversation with the same agent. */
export function findKnownAgentSession(
  tabs: readonly Tab[],
  sessionId: string,
  agent: string,
): ConversationRef | undefined {
  for (const tab of tabs) {
    for (const pane of panesOf(tab.layout)) {
      for (const ref of [pane.agentSession, pane.resumeOffer]) {
        if (ref?.sessionId === sessionId && (ref.agent || 'claude') === agent) return ref;
      }
    }
  }
  return undefined;
}

function resumeConversation(c: SourcedConversation, s: MainStore): boolean {
  if (!CONVERSATION_ID.test(c.sessionId)) return false;
  const agent = AGENTS.has(text(c.agent)) ? text(c.agent) : 'claude';
  const known = findKnownAgentSession(s.tabs, c.sessionId, agent);
  const startup = resumeCommand({ ...(known ?? {}), sessionId: c.sessionId, at: known?.at ?? 0, agent });
  const cwd = c.cwd && !CONTROL.test(c.cwd) ? c.cwd : undefined;
  const title = (cwd ? lastComponent(cwd) : '') || agent;
  if (c.sourceId === 'local') {
    s.openLocalTab(title, { cwd, startup });
    return true;
  }
  const server = s.servers.find((x) => x.id === c.sourceId);
  if (!server) return false;
  s.openSshTab(server, null, { cwd, startup, title });
  return true;
}

/** Opens what the user chose; false when it can no longer be opened. */
export function openFindEntry(entry: FindEntry, store = useStore): boolean {
  const data = entry.data as EntryData;
  const s = store.getState();
  switch (data.type) {
    case 'cmd':
      data.action.run();
      return true;
    case 'tab':
      if (!s.tabs.some((t) => t.id === data.tabId)) return false;
      if (s.settingsOpen) s.toggleSettings(false);
      s.setActive(data.tabId);
      return true;
    case 'setting':
      store.setState({ settingsFind: data.find || null });
      s.toggleSettings(true, data.section);
      return true;
    case 'chat':
      return resumeConversation(data.conversation, s);
  }
}

/** One line for the assistant: what the entry is and how to act on it. */
export function describeFindEntry(entry: FindEntry): string {
  const data = entry.data as EntryData;
  const hint = entry.hint ? ` · ${entry.hint}` : '';
  const label = `"${entry.label}"`;
  switch (data.type) {
    case 'tab':
      return `tab ${data.tabId} ${label}${hint} → focus_tab`;
    case 'chat': {
      const c = data.conversation;
      return `conversation ${c.agent}:${c.sessionId} ${label}${hint} → resume_conversation (server ${c.sourceId})`;
    }
    case 'setting':
      return `setting ${label}${hint} → open_ui settings section=${data.section} (get_settings / set_settings to change it)`;
    case 'cmd': {
      const risk = data.action.risk ? ` (${data.action.risk})` : '';
      return `${entry.kind} ${label}${hint} → run_command ${data.action.id}${risk}`;
    }
  }
}
