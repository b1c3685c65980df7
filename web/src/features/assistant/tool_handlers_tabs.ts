// The assistant's tools that open and close tabs, start and resume agents,
// answer a waiting agent and brief a lead. Each goes the road the person's
// own click takes: the tab actions of the main store, the bell's answer,
// the coordination spawn and the lead's briefing.

import type { AgentKind, ConversationEntry, Server } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { emitEvent } from '../../ipc/events';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { answerAttention, defaultAnswerDeps, isWaitingPane, paneScreenLines } from '../alerts/approvals';
import { briefPane, pageBriefDeps } from '../coord/tab_links';
import { resumeCommand } from '../sessions/sessions_rules';
import { entryOrLocal } from './tool_handlers_servers';
import {
  agentRuns,
  cut,
  findPane,
  newTabAfter,
  nothingToDo,
  paneOf,
  placeOf,
  quoted,
  tabIds,
  tabOf,
  textList,
  trimmed,
  visibleTabs,
  type Handler,
  type Prepared,
} from './tool_handler_kit';
import { resolveTab } from './tool_resolve';

const AGENTS: readonly AgentKind[] = ['claude', 'codex', 'gemini', 'opencode'];
const agentOr = (v: unknown): AgentKind => (AGENTS.includes(v as AgentKind) ? (v as AgentKind) : 'claude');
const say = (key: string, params?: Record<string, string | number>) =>
  translate(useStore.getState().locale, key, params);

const lastName = (folder: string) =>
  folder
    .replace(/[\\/]+$/, '')
    .split(/[\\/]/)
    .pop() ?? '';
const folderOfPane = (pane: Pane) => pane.cwd || pane.launchCwd || '';

/** A tab as a card names it: title, place and folder, told apart by position when two read the same. */
export function tabLabels(tabs: readonly Tab[]): string[] {
  const all = visibleTabs();
  const plain = (t: Tab) => {
    const pane = paneOf(t);
    if (!pane) return t.title;
    const folder = lastName(folderOfPane(pane));
    return [t.title, placeOf(pane), folder].filter(Boolean).join(' · ');
  };
  const counts = new Map<string, number>();
  for (const t of all) counts.set(plain(t), (counts.get(plain(t)) ?? 0) + 1);
  return tabs.map((t) => {
    const label = plain(t);
    return (counts.get(label) ?? 0) > 1 ? `${label} (#${all.indexOf(t) + 1})` : label;
  });
}

const spawnKey = (program: string, folder: string) => `spawn:${program}:${folder}`;
const firstWord = (line: string) => line.trim().split(/\s+/)[0] ?? '';

// A password prompt may stand between connecting and the tab.
const OPEN_WAIT_MS = 3000;
const SPAWN_WAIT_MS = 15_000;

function openOn(entry: Server | null, name: string, cwd: string, startup: string): string {
  const store = useStore.getState();
  if (!entry)
    return store.openLocalTab(name || null, { cwd: cwd || undefined, startup: startup || undefined });
  if (entry.kind === 'local') {
    if (!startup && !cwd) return store.openLocalServerTab(entry);
    return store.openLocalTab(name || entry.name, {
      cwd: cwd || String(entry.path ?? '') || undefined,
      startup: startup || String(entry.startup ?? '') || undefined,
      serverId: entry.id,
    });
  }
  return store.openSshTab(entry, null, {
    cwd: cwd || undefined,
    startup: startup || undefined,
    title: name || undefined,
  });
}

const SESSION_ID = /^[A-Za-z0-9][A-Za-z0-9._-]{5,127}$/;

/** The agent and id a `sessionId` argument names ("claude:abc…", "chat:…", or a bare id). */
export function conversationRef(raw: unknown): { agent: AgentKind; id: string } {
  let value = trimmed(raw).replace(/^chat:/, '');
  let agent: AgentKind = 'claude';
  const colon = value.indexOf(':');
  if (colon >= 0) {
    agent = agentOr(value.slice(0, colon));
    value = value.slice(colon + 1).split(':')[0];
  }
  if (!SESSION_ID.test(value)) throw new Error('that is not a conversation id');
  return { agent, id: value };
}

async function conversationsOn(entry: Server | null): Promise<ConversationEntry[]> {
  return entry ? backendApi.claudeSessionsRemote(entry.id) : backendApi.claudeSessionsLocal();
}

function sshOrLocal(raw: unknown): Server | null {
  const entry = entryOrLocal(raw);
  if (entry?.kind === 'local') throw new Error('conversations are listed for this PC or an SSH server');
  return entry;
}

const dateTime = (ms: number) => new Date(ms).toLocaleString();

/** Helpers as `brief_lead` and `handoff` take them: tab references or { tab, role }. */
export function helpersOf(raw: unknown): { tab: Tab; role?: string }[] {
  const tabs = visibleTabs();
  const active = useStore.getState().activeTabId;
  return (Array.isArray(raw) ? raw : []).map((h) => {
    const ref = h !== null && typeof h === 'object' ? (h as Record<string, unknown>).tab : h;
    const role = h !== null && typeof h === 'object' ? trimmed((h as Record<string, unknown>).role) : '';
    return { tab: resolveTab(tabs, active, ref), ...(role ? { role } : {}) };
  });
}

/** The briefing typed into a lead: its helpers, how to reach them and how to keep code in step. */
export function briefingText(
  lead: Tab,
  helpers: readonly { tab: Tab; role?: string }[],
  goal: string,
  notes: string,
): string {
  const leadPane = paneOf(lead);
  const leadPlace = leadPane ? placeOf(leadPane) : '?';
  const lines = [`[Corvella assistant] You are the lead for: ${goal}`];
  for (const h of helpers) {
    const pane = paneOf(h.tab);
    const where = pane ? `${placeOf(pane)}${pane.cwd ? `, ${pane.cwd}` : ''}` : '?';
    const t = quoted(h.tab.title);
    lines.push(
      `- helper ${t} (${where})${h.role ? `: ${h.role}` : ''} — reach it with \`corvella prompt ${t} …\`, \`corvella result ${t}\``,
    );
  }
  for (const h of helpers) {
    const pane = paneOf(h.tab);
    const same = pane !== undefined && placeOf(pane) === leadPlace;
    lines.push(
      `Code sync with ${quoted(h.tab.title)}: ${
        same
          ? 'Same machine: give the helper its own git branch/worktree in this repository (corvella spawn --branch), and merge from there.'
          : 'Different machines: if both checkouts share a git remote, push from one and pull on the other; otherwise make a git bundle and move it with `corvella send` / `corvella fetch`.'
      }`,
    );
  }
  if (notes) lines.push(`Notes: ${notes}`);
  lines.push('Run `corvella whoami` any time to see this team again.');
  return lines.filter((l) => l !== '').join('\n');
}

/** The tabs close_tabs means now: those named, else those its `where` selects. */
export function tabsToClose(args: Record<string, unknown>): Tab[] {
  const names = textList(args.tabs);
  const tabs = visibleTabs();
  const active = useStore.getState().activeTabId;
  if (names.length > 0) return [...new Set(names.map((n) => resolveTab(tabs, active, n)))];
  const panes = (t: Tab) => panesOf(t.layout);
  if (args.where === 'done') return tabs.filter((t) => panes(t).every((p) => p.agentState === 'done'));
  if (args.where === 'idle') return tabs.filter((t) => !panes(t).some(agentRuns));
  if (args.where === 'all-but-current') return tabs.filter((t) => t.id !== active);
  throw new Error('give tabs, or where: done | idle | all-but-current');
}

/** Closing tabs: the gate for each pane, always asked when an agent runs in one. */
export function closingTabs(tabs: readonly Tab[], head: string[], run: () => Promise<string>): Prepared {
  const running = tabs.filter((t) => panesOf(t.layout).some(agentRuns)).length;
  return {
    act: 'close',
    gateKeys: tabs.flatMap((t) => panesOf(t.layout).map((p) => `close:${p.sessionId ?? ''}`)),
    facts: { agentRunning: running > 0 },
    card: {
      items: [...head, ...tabLabels(tabs)],
      warn: running > 0 ? say('assistant.warn.agentRunning', { n: running }) : undefined,
    },
    run,
  };
}

export const TAB_HANDLERS: Readonly<Record<string, Handler>> = {
  open_tab: (args) => {
    const entry = entryOrLocal(args.target);
    const name = trimmed(args.name);
    const cwd = trimmed(args.cwd);
    const startup = trimmed(args.startup);
    return {
      // A start command chosen by the agent starts a program: a spawn.
      ...(startup ? { act: 'spawn' as const, gateKey: spawnKey(firstWord(startup), cwd) } : {}),
      card: { items: [entry?.name ?? 'local', ...(startup ? [startup] : [])] },
      run: async () => {
        const before = tabIds();
        let id: string | null;
        if (entry && entry.kind !== 'local' && !startup && !cwd && !name) {
          await useStore.getState().connectEntry(entry);
          id = await newTabAfter(before, OPEN_WAIT_MS);
          if (!id)
            return `asked for the password of ${quoted(entry.name)} — the person has to type it in the window`;
        } else {
          id = openOn(entry, name, cwd, startup);
        }
        if (name) useStore.getState().renameTab(id, name);
        const tab = useStore.getState().tabs.find((t) => t.id === id);
        return `opened ${id} ${quoted(tab?.title ?? name)}`;
      },
    };
  },
  close_tabs: (args) => {
    const tabs = tabsToClose(args);
    if (tabs.length === 0) return nothingToDo('no tabs match');
    return closingTabs(tabs, [], async () => {
      const store = useStore.getState();
      for (const t of tabs) store.closeTab(t.id);
      return `closed ${tabs.map((t) => quoted(t.title)).join(', ')}`;
    });
  },
  answer_waiting: (args) => {
    const tab = tabOf(args);
    const panes = panesOf(tab.layout);
    const pane = panes.find((p) => isWaitingPane(p)) ?? paneOf(tab);
    const state = pane?.agentState ?? 'no agent';
    if (!isWaitingPane(pane))
      throw new Error(
        `${quoted(tab.title)} is not waiting for an answer (${state}) — list_attention shows which are`,
      );
    const text = trimmed(args.text);
    const action = args.action === 'approve' || args.action === 'deny' ? args.action : null;
    if (!action && !text) throw new Error('give text, or action approve / deny');
    const shown = paneScreenLines(pane);
    const question = pane.agentLastLine ? [`? ${pane.agentLastLine.slice(0, 200)}`] : [];
    const what =
      action === 'approve' ? say('attn.allow') : action === 'deny' ? say('attn.deny') : cut(text, 400);
    return {
      gateKey: `prompt:${pane.sessionId}`,
      facts: { sensitive: action === 'approve' },
      card: { items: [tab.title, ...question, what] },
      run: async () => {
        const { markAttnRead } = useStore.getState();
        const deps = defaultAnswerDeps(findPane, (id) => markAttnRead([id]), {
          notWaiting: say('attn.notWaiting'),
          noKeys: say('attn.noKeys'),
        });
        await answerAttention(
          pane.id,
          action === 'approve' ? { approve: true } : action === 'deny' ? { deny: true } : { text },
          shown,
          deps,
        );
        return action
          ? `${action === 'approve' ? 'approved' : 'denied'} in ${quoted(tab.title)}`
          : `answered ${quoted(tab.title)}`;
      },
    };
  },
  spawn_agent: (args) => {
    const given = trimmed(args.server);
    const entry = entryOrLocal(given);
    const agent = agentOr(args.agent);
    const cwd = trimmed(args.cwd);
    const task = trimmed(args.task);
    const name = trimmed(args.name);
    const remote = entry ? entry.id : given ? 'local' : '';
    return {
      gateKey: spawnKey(agent, cwd),
      card: {
        items: [[agent, entry?.name ?? 'local', cwd].filter(Boolean).join(' · '), ...(task ? [task] : [])],
      },
      run: async () => {
        const before = tabIds();
        await emitEvent('coord-spawn', {
          reqId: `assist-${Date.now()}`,
          from: '',
          agent,
          cwd,
          branch: trimmed(args.branch),
          remote,
          task,
          name,
          admin: false,
        });
        const id = await newTabAfter(before, SPAWN_WAIT_MS);
        if (!id) return 'asked the app to open it; no new tab appeared within 15s';
        const tab = useStore.getState().tabs.find((t) => t.id === id);
        return `opened ${id} ${quoted(tab?.title ?? '')} with ${agent}`;
      },
    };
  },
  list_conversations: (args) => {
    const entry = sshOrLocal(args.server);
    const query = trimmed(args.query).toLowerCase();
    return {
      run: async () => {
        const found = (await conversationsOn(entry))
          .filter(
            (c) => !query || c.title.toLowerCase().includes(query) || c.cwd.toLowerCase().includes(query),
          )
          .sort((a, b) => b.mtimeMs - a.mtimeMs)
          .slice(0, 25);
        if (found.length === 0) return 'none found';
        return found
          .map(
            (c) =>
              `${c.agent}:${c.sessionId} ${quoted(c.title.slice(0, 80))} · ${c.cwd} · ${dateTime(c.mtimeMs)}`,
          )
          .join('\n');
      },
    };
  },
  resume_conversation: (args) => {
    const { agent, id } = conversationRef(args.sessionId);
    const entry = sshOrLocal(args.server);
    return {
      gateKey: spawnKey(agent, ''),
      card: { items: [`${agent}:${id}`, entry?.name ?? 'local'] },
      run: async () => {
        const known = (await conversationsOn(entry).catch(() => [])).find((c) => c.sessionId === id);
        const conversation: ConversationEntry = known ?? {
          sessionId: id,
          agent,
          title: '',
          cwd: '',
          mtimeMs: 0,
          path: '',
        };
        const startup = resumeCommand(conversation);
        if (!startup) throw new Error('that is not a conversation id');
        const title = lastName(conversation.cwd) || conversation.agent;
        const store = useStore.getState();
        const tabId = entry
          ? store.openSshTab(entry, null, { cwd: conversation.cwd || undefined, startup, title })
          : store.openLocalTab(title, { cwd: conversation.cwd || undefined, startup });
        return `opened ${tabId} continuing ${conversation.agent} conversation ${id}`;
      },
    };
  },
  brief_lead: (args) => {
    const lead = resolveTab(visibleTabs(), useStore.getState().activeTabId, args.lead);
    const leadPane = paneOf(lead);
    if (!leadPane) throw new Error('the lead tab has no pane');
    const helpers = helpersOf(args.helpers);
    const text = briefingText(lead, helpers, trimmed(args.goal), trimmed(args.notes));
    return {
      gateKey: `prompt:${leadPane.sessionId ?? ''}`,
      card: {
        items: [
          `→ ${lead.title}`,
          ...helpers.map((h) => (h.role ? `${h.tab.title} (${h.role})` : h.tab.title)),
        ],
      },
      run: async () => {
        briefPane(leadPane.id, text, pageBriefDeps());
        return `briefing queued for ${quoted(lead.title)} (sent when its agent is at rest)`;
      },
    };
  },
};
