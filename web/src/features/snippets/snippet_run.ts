// Running snippets in a pane: which snippets a pane offers, filling in a
// body's variables and questions, and typing the result into the pane's
// shell or agent.

import type { Snippet } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { textToBase64 } from '../../ipc/base64';
import { readJson, writeJson } from '../../ipc/local_storage';
import { isLeadSnippet } from '../../store/lead_snippet';
import { useStore } from '../../store/main_access';
import { panesOf, type Pane, type Tab } from '../../store/tab_types';
import { askText } from '../../ui/question_cards';
import { readClipboardText } from '../../ui/clipboard';
import { paneView } from '../terminal/pane_registry';
import { typePrompt } from '../terminal/transport';
import { quoteKindFor, type QuoteKind } from '../terminal/typed_text';
import { findPane } from '../tabs/layout';
import { onWindows } from '../tabs/pane_rules';
import { countFeature } from '../stats/count_feature';

/** The command that starts each agent kind with a prompt. */
const AGENT_COMMANDS: Record<string, string> = {
  agent: 'claude',
  codex: 'codex',
  gemini: 'gemini',
  opencode: 'opencode --prompt',
};

export const isAgentSnippet = (snippet: Snippet) =>
  typeof snippet.kind === 'string' && snippet.kind in AGENT_COMMANDS;
export const agentCommandOf = (snippet: Snippet) => AGENT_COMMANDS[String(snippet.kind)] ?? 'claude';

const ASKS_KEY = 'corvella.snippetAsks';
const ASKS_MAX = 200;
const LAST_OUTPUT_MAX = 8000;
const BRANCH_LIMIT_MS = 4000;
const LIVE_AGENT_STATES = new Set(['working', 'waiting', 'done', 'stalled']);

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const slashes = (path: string) => path.replace(/\\/g, '/');

/**
 * Whether a tab may show the lead snippet: it leads no coordination group or
 * link and belongs to none. With no active tab every tab counts as plain.
 */
export function isPlainTab(tabs: readonly Tab[], tab: Tab | undefined): boolean {
  if (!tab) return true;
  if (tab.coord || tab.link) return false;
  const own = new Set(panesOf(tab.layout).map((p) => p.id));
  return !tabs.some(
    (t) => (t.coord && own.has(t.coord.leadPaneId)) || (t.link && own.has(t.link.leadPaneId)),
  );
}

/** The snippets a pane offers, in the saved order. */
export function snippetsForPane(
  snippets: readonly Snippet[],
  pane: Pane | null | undefined,
  coordOn: boolean,
  plainTab: boolean,
): Snippet[] {
  const folder = pane ? slashes(pane.cwd || pane.launchCwd || '').toLowerCase() : '';
  return snippets.filter((s) => {
    if (s.coordOnly === true && !coordOn) return false;
    if (!plainTab && isLeadSnippet(s)) return false;
    const host = text(s.host);
    if (host) {
      if (!pane) return false;
      const local = host === 'local' && pane.kind === 'local';
      if (!local && host !== pane.serverId) return false;
    }
    let cwd = slashes(text(s.cwd));
    while (cwd.endsWith('/')) cwd = cwd.slice(0, -1);
    if (text(s.cwd)) {
      if (!pane) return false;
      if (!folder.startsWith(cwd.toLowerCase())) return false;
    }
    return true;
  });
}

/** What filling in a body needs from the page; tests pass their own. */
export interface SnippetEnv {
  ask(label: string, initial: string, options: string[]): Promise<string | null>;
  selection(pane: Pane): string;
  lastOutput(pane: Pane): Promise<string>;
  clipboard(): Promise<string>;
  branch(pane: Pane): Promise<string>;
  today(): Date;
}

/** The recent output of a pane: its last command's output, else its last 40 non-blank screen lines. */
async function recentOutput(pane: Pane): Promise<string> {
  const view = paneView(pane.id);
  if (!view) return '';
  let out = await view.lastCommandOutput();
  if (!out) {
    out = view
      .readScreenLines(200)
      .filter((l) => l.trim())
      .slice(-40)
      .join('\n');
  }
  return out.slice(-LAST_OUTPUT_MAX);
}

async function gitBranch(pane: Pane): Promise<string> {
  const cwd = (pane.cwd || pane.launchCwd || '').trim();
  if (!cwd || (pane.kind === 'ssh' && !pane.serverId)) return '';
  const serverId = pane.kind === 'ssh' ? (pane.serverId as string) : null;
  const limit = new Promise<null>((resolve) => setTimeout(() => resolve(null), BRANCH_LIMIT_MS));
  try {
    const result = await Promise.race([
      backendApi.ghExec(serverId, cwd, 'git', ['rev-parse', '--abbrev-ref', 'HEAD']),
      limit,
    ]);
    if (!result || result.code !== 0) return '';
    const branch = result.stdout.trim();
    return branch === 'HEAD' ? '' : branch;
  } catch {
    // No git, no repository, or the command is not served: the variable is empty.
    return '';
  }
}

export const pageSnippetEnv: SnippetEnv = {
  ask: (label, initial, options) => {
    const message = label || translate(useStore.getState().locale, 'snippet.askValue');
    return askText(message, initial, options.length ? { options } : {});
  },
  selection: (pane) => paneView(pane.id)?.selection() ?? '',
  lastOutput: recentOutput,
  clipboard: () => readClipboardText().catch(() => ''),
  branch: gitBranch,
  today: () => new Date(),
};

/** Remembered answers by lower-cased label; the earliest-added goes first beyond 200. */
function readAsks(): Record<string, string> {
  const value = readJson(ASKS_KEY);
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, string>) : {};
}

function writeAsks(asks: Record<string, string>): void {
  const keys = Object.keys(asks);
  const kept = keys.slice(Math.max(0, keys.length - ASKS_MAX));
  writeJson(ASKS_KEY, Object.fromEntries(kept.map((k) => [k, asks[k]])));
}

/**
 * Outside text (a selection, the clipboard, a server's output) typed into a
 * shell: control characters other than tab and line feed would act as keys.
 */
const OUTSIDE_CONTROLS = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f]/g;
const cleanOutside = (value: string) => value.replace(/\r\n?/g, '\n').replace(OUTSIDE_CONTROLS, '');

const PLACEHOLDER = /\{\{\s*(\??)([^}]*)\}\}/g;

export interface Expanded {
  text: string;
  /** A selection, clipboard or output value brought a line break: each line would run on its own. */
  outsideLineBreak: boolean;
}

/** The body with its variables and questions filled in; null when a question was cancelled. */
export async function expandSnippetParts(
  body: string,
  pane: Pane,
  env: SnippetEnv = pageSnippetEnv,
): Promise<Expanded | null> {
  const matches = [...body.matchAll(PLACEHOLDER)];
  const wanted = new Set(matches.filter((m) => !m[1]).map((m) => m[2].trim().toLowerCase()));
  const d = env.today();
  const pad = (n: number) => String(n).padStart(2, '0');
  const values: Record<string, string> = {
    cwd: (pane.cwd || pane.launchCwd || '').trim(),
    host: text(pane.host),
    user: text(pane.user),
    name: text(pane.title),
    date: `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`,
  };
  let outsideLineBreak = false;
  const outside = (value: string) => {
    const clean = cleanOutside(value);
    if (clean.includes('\n')) outsideLineBreak = true;
    return clean;
  };
  if (wanted.has('selection')) values.selection = outside(env.selection(pane));
  if (wanted.has('lastoutput')) values.lastoutput = outside(await env.lastOutput(pane));
  if (wanted.has('clipboard')) values.clipboard = outside(await env.clipboard());
  if (wanted.has('branch')) values.branch = (await env.branch(pane)).trim();

  // Each distinct question once, in the order it first appears.
  const answers = new Map<string, string>();
  const asks = readAsks();
  for (const m of matches) {
    if (!m[1]) continue;
    const { label, options, fallback } = parseQuestion(m[2]);
    const key = label.toLowerCase();
    if (answers.has(key)) continue;
    const remembered = asks[key];
    const initial =
      remembered !== undefined && (!options.length || options.includes(remembered)) ? remembered : fallback;
    const answer = await env.ask(label, initial, options);
    if (answer === null) return null;
    answers.set(key, answer);
    delete asks[key];
    asks[key] = answer;
  }
  if (answers.size) writeAsks(asks);

  const filled = body.replace(PLACEHOLDER, (whole, question: string, inner: string) => {
    if (question) return answers.get(parseQuestion(inner).label.toLowerCase()) ?? '';
    const name = inner.trim().toLowerCase();
    return name in values ? values[name] : whole;
  });
  return { text: filled, outsideLineBreak };
}

export async function expandSnippet(body: string, pane: Pane, env?: SnippetEnv): Promise<string | null> {
  return (await expandSnippetParts(body, pane, env))?.text ?? null;
}

function parseQuestion(inner: string): { label: string; options: string[]; fallback: string } {
  const q = inner.trim();
  const bar = q.indexOf('|');
  if (bar >= 0) {
    const options = q
      .slice(bar + 1)
      .split('|')
      .map((o) => o.trim())
      .filter(Boolean);
    return { label: q.slice(0, bar).trim(), options, fallback: options[0] ?? '' };
  }
  const eq = q.indexOf('=');
  if (eq >= 0) return { label: q.slice(0, eq).trim(), options: [], fallback: q.slice(eq + 1).trim() };
  return { label: q, options: [], fallback: '' };
}

/** A prompt on one line: every line break with the blanks around it becomes one blank. */
export const oneLine = (body: string) => body.replace(/[ \t]*\r?\n[ \t\r\n]*/g, ' ').trim();

/** A whole text as one word of the shell, always quoted. */
export function quoteForShell(value: string, kind: QuoteKind): string {
  switch (kind) {
    case 'powershell':
      return `'${value.replace(/['\u2018\u2019\u201a\u201b]/g, (q) => q + q)}'`;
    case 'cmd':
      return `"${value.replace(/"/g, '""')}"`;
    case 'fish':
      return `'${value.replace(/[\\']/g, (c) => `\\${c}`)}'`;
    default:
      return `'${value.replace(/'/g, `'\\''`)}'`;
  }
}

/** The shell a pane's input reaches, as its quoting kind. */
export function paneQuoteKind(pane: Pane): QuoteKind {
  const s = useStore.getState();
  const shell = text(pane.localShell) || text(s.settings?.defaultShell) || s.localShellName;
  return quoteKindFor({
    ssh: pane.kind === 'ssh',
    windows: onWindows(),
    shell,
    startup: text(pane.launchStartup),
    cwd: text(pane.launchCwd),
  });
}

const send = (sessionId: string, value: string) =>
  backendApi.sshSend(sessionId, textToBase64(value)).catch(() => {
    // A pane that closed meanwhile takes no input; nothing is lost that the user could keep.
  });

/** Types the finished text into the pane: a prompt to its agent, or a shell line. */
export function sendSnippetText(pane: Pane, snippet: Snippet, value: string): void {
  const sessionId = pane.sessionId;
  if (!sessionId) return;
  if (isAgentSnippet(snippet)) {
    const prompt = oneLine(value);
    if (pane.agentLive === true && LIVE_AGENT_STATES.has(String(pane.agentState))) {
      void typePrompt(sessionId, prompt).catch(() => {});
      return;
    }
    void send(sessionId, `${agentCommandOf(snippet)} ${quoteForShell(prompt, paneQuoteKind(pane))}\r`);
    return;
  }
  void send(sessionId, snippet.sendEnter === true ? `${value}\r` : value);
}

function livePane(paneId: string): Pane | undefined {
  for (const tab of useStore.getState().tabs) {
    const pane = findPane(tab.layout, paneId);
    if (pane) return pane;
  }
  return undefined;
}

const connected = (pane: Pane | undefined): pane is Pane =>
  !!pane && !!pane.sessionId && pane.status === 'connected';

/**
 * Runs a snippet in a pane; false when the pane takes no input (the caller
 * says "No connected session."), true when it was sent or the user cancelled.
 */
export async function runSnippetInPane(
  pane: Pane,
  snippet: Snippet,
  opts: { edit?: boolean } = {},
  env: SnippetEnv = pageSnippetEnv,
): Promise<boolean> {
  if (!connected(pane)) return false;
  countFeature('snippet_run');
  const expanded = await expandSnippetParts(text(snippet.body), pane, env);
  if (!expanded) return true;
  let value = expanded.text;
  // A pasted line break would run each line at once: the user sees the text first.
  const edit =
    opts.edit === true ||
    (!isAgentSnippet(snippet) && snippet.sendEnter === true && expanded.outsideLineBreak);
  if (edit) {
    const t = (key: string) => translate(useStore.getState().locale, key);
    const edited = await askText(text(snippet.name) || t('snippet.editTitle'), value, {
      multiline: true,
      hint: t('snippet.editHint'),
      okLabel: t('snippet.editSend'),
    });
    if (edited === null) return true;
    value = edited;
  }
  const now = livePane(pane.id);
  if (!connected(now)) return false;
  sendSnippetText(now, snippet, value);
  return true;
}

/** The name the palette and status bar know this by. */
export const sendSnippet = runSnippetInPane;

/** The active tab's active pane and its offered snippets. */
export function activePaneSnippets(): { pane: Pane | null; list: Snippet[] } {
  const s = useStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  const pane = tab ? (findPane(tab.layout, tab.activePaneId) ?? null) : null;
  const list = snippetsForPane(s.snippets, pane, s.settings?.coordEnabled === true, isPlainTab(s.tabs, tab));
  return { pane, list };
}
