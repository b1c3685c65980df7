// Everything the user can do by name: the palette's actions in their fixed
// order, each with its risk class. A row whose feature is not in the page
// yet stays out of the list until that feature registers its opener here.

import type { Server, Snippet } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { saveDialog } from '../../ipc/shell_dialogs';
import type { MessageParams } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { createStore } from '../../store/create_store';
import type { MainStore } from '../../store/types';
import { panesOf, type Pane } from '../../store/tab_types';
import { THEMES } from '../../theme/themes';
import { copyText } from '../../ui/clipboard';
import { debugLogText, paneDebugState, paneText } from '../agents/transcript';
import { closeTabWithConfirm } from '../keys/actions';
import { bindingLabel, defaultChordLabel } from '../keys/chords';
import { sendSnippetText } from '../snippets/snippet_run';
import { findPane } from '../tabs/layout';
import { enterPaneCopyMode, paneView } from '../terminal/pane_registry';
import { useWorkQueue } from '../coord/work_queue';
import {
  builtinRecipes,
  closeProject,
  deleteProject,
  deleteRecipe,
  expandSnippet,
  exportProjects,
  exportRecipes,
  importProjects,
  importRecipes,
  openProject,
  openProjectSave,
  sendSnippet,
} from '../workspaces/services';

export type Risk = 'risky' | 'delete';
export type Translate = (key: string, params?: MessageParams) => string;

export interface PaletteAction {
  id: string;
  label: string;
  hint?: string;
  group: string;
  run: () => void;
  risk?: Risk;
}

const openers = new Map<string, (store: MainStore, item: string) => void>();
/** Counts every change of `openers`, so a kept action list knows when it is out of date. */
let openersChanged = 0;
/** The same count for views that show a button only while its feature is in the page. */
const useOpenersCount = createStore<{ n: number }>({ n: 0 });
const noteOpenersChanged = () => {
  openersChanged++;
  useOpenersCount.setState({ n: openersChanged });
};

/**
 * Everything `buildPaletteActions` reads besides its translator: a list
 * built from equal inputs (compared by identity) is the same list.
 */
export function paletteActionInputs(store = useStore): readonly unknown[] {
  const s = store.getState();
  return [
    s.servers,
    s.snippets,
    s.workspaces,
    s.recipes,
    s.settings,
    s.broadcast,
    s.tabs,
    s.activeTabId,
    useWorkQueue.getState().paused,
    openersChanged,
  ];
}

/**
 * Lets a feature that joins the page offer its palette row (chief, peers,
 * review, assistant…). An id ending in "-" offers a family of rows, one per
 * saved item ("recipe-run-"): its opener gets the rest of the chosen row's id.
 */
export function registerPaletteOpener(id: string, run: (store: MainStore, item: string) => void): () => void {
  openers.set(id, run);
  noteOpenersChanged();
  return () => {
    if (openers.get(id) !== run) return;
    openers.delete(id);
    noteOpenersChanged();
  };
}

/** The opener a feature registered for an action id, itself or its family's, if it is in the page. */
export function paletteOpener(id: string): ((store: MainStore) => void) | undefined {
  const own = openers.get(id);
  if (own) return (store) => own(store, '');
  for (const [family, run] of openers)
    if (family.endsWith('-') && id.startsWith(family)) return (store) => run(store, id.slice(family.length));
  return undefined;
}

/** `paletteOpener` for a view, drawn again when a feature registers or leaves. */
export function usePaletteOpener(id: string): ((store: MainStore) => void) | undefined {
  useOpenersCount((s) => s.n);
  return paletteOpener(id);
}

let askAssistant: ((question: string) => void) | null = null;

/** The assistant, once in the page, takes questions the palette could not answer well. */
export function registerAssistantAsker(ask: (question: string) => void): () => void {
  askAssistant = ask;
  return () => {
    if (askAssistant === ask) askAssistant = null;
  };
}
export const assistantAsker = () => askAssistant;

const RISKY = new Set([
  'close-tab',
  'new-local-admin',
  'broadcast',
  'install-hooks',
  'remove-hooks',
  'install-bridge',
  'remove-bridge',
]);

export function riskOf(id: string): Risk | undefined {
  if (id.startsWith('proj-del-') || id.startsWith('recipe-del-')) return 'delete';
  if (id.startsWith('proj-close-') || id.startsWith('snip-') || RISKY.has(id)) return 'risky';
  return undefined;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The snippet's body as a hint: its first 40 characters and "…" when longer. */
export const snippetHint = (body: string) => (body.length > 40 ? `${body.slice(0, 40)}…` : body);

/** A tab title made safe for a file name on every system. */
export const transcriptName = (title: string, now = new Date()) =>
  `corvella-${title.replace(/[\\/:*?"<>|]/g, '_')}-${now.toISOString().slice(0, 10)}.txt`;

export function activePane(s: MainStore): Pane | undefined {
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
}

function paneBySession(s: MainStore, sessionId: string): Pane | undefined {
  for (const tab of s.tabs) {
    const pane = panesOf(tab.layout).find((p) => p.sessionId === sessionId);
    if (pane) return pane;
  }
  return undefined;
}

/**
 * Runs a snippet from the palette. With broadcast on, each target gets the
 * text as the snippet itself would send it to that pane, so an agent prompt
 * reaches an agent as a prompt and a plain shell as its agent command line.
 */
export async function runPaletteSnippet(snippet: Snippet, t: Translate, store = useStore): Promise<void> {
  const s = store.getState();
  const pane = activePane(s);
  if (!s.broadcast) {
    if (!pane?.sessionId) {
      s.showToast(t('snippet.noSession'), 4000, 'warn');
      return;
    }
    await sendSnippet(pane, snippet).catch(() => false);
    return;
  }
  if (!pane) {
    s.showToast(t('snippet.noSession'), 4000, 'warn');
    return;
  }
  const value = await expandSnippet(text(snippet.body), pane).catch(() => null);
  if (value === null) return;
  const now = store.getState();
  for (const sessionId of now.broadcastTargets()) {
    // A target that closed meanwhile is no longer among the panes and takes nothing.
    const target = paneBySession(now, sessionId);
    if (target) sendSnippetText(target, snippet, value);
  }
}

async function saveTranscript(t: Translate, store = useStore): Promise<void> {
  const s = store.getState();
  const tab = s.tabs.find((x) => x.id === s.activeTabId);
  const pane = activePane(s);
  if (!tab || !pane) return;
  const body = await paneText(pane.id);
  if (!body) {
    s.showToast(t('palette.noTranscript'), 4000, 'warn');
    return;
  }
  const path = await saveDialog({
    title: t('palette.saveTranscript'),
    defaultPath: transcriptName(tab.title),
  }).catch(() => null);
  if (!path) return;
  try {
    await backendApi.saveTextFile(path, body);
    s.showToast(t('palette.transcriptSaved'), 4000, 'success');
  } catch (err) {
    s.showToast(err instanceof Error ? err.message : String(err), 6000, 'warn');
  }
}

async function copyLastOutput(t: Translate, store = useStore): Promise<void> {
  const s = store.getState();
  const pane = activePane(s);
  const out = pane ? await paneView(pane.id)?.lastCommandOutput() : '';
  if (!out) {
    s.showToast(t('term.noOutput'), 3000, 'warn');
    return;
  }
  void copyText(out).then(() => s.showToast(t('term.copiedOutput'), 1500, 'success'));
}

function copyAgentLog(t: Translate, store = useStore): void {
  const s = store.getState();
  const pane = activePane(s);
  const state = pane ? paneDebugState(pane.id) : undefined;
  if (!state) return;
  void copyText(debugLogText(state)).then(() => s.showToast(t('palette.agentLogCopied'), 4000, 'success'));
}

/**
 * The hook scripts are POSIX shell text: they fit a server, and this PC
 * unless it runs Windows with a shell of its own (a POSIX shell or WSL
 * still takes them).
 */
export function hookScriptsFit(
  pane: Pane | undefined,
  defaultShell: unknown,
  userAgent = navigator.userAgent,
) {
  if (!pane || pane.kind === 'ssh' || !/windows/i.test(userAgent)) return true;
  return /\b(bash|sh|zsh|wsl)\b/i.test(text(defaultShell));
}

const serverName = (server: Server) => text(server.name) || text(server.host) || text(server.path);
const serverHint = (server: Server) =>
  server.kind === 'local' ? text(server.path) : `${text(server.user)}@${text(server.host)}`;

const action = (id: string, label: string, group: string, run: () => void, hint?: string): PaletteAction => {
  const risk = riskOf(id);
  return risk ? { id, label, hint, group, run, risk } : { id, label, hint, group, run };
};

/**
 * A translated text with one parameter, as a function of that parameter:
 * the same text `t` gives, without looking the key up again for each of
 * thousands of saved records.
 */
function withParam(
  t: Translate,
  key: string,
  param: string,
): { text: string; of: (value: string | number) => string } {
  const text = t(key, { [param]: '\u0000' });
  const parts = text.split('\u0000');
  if (!text.includes(', plural,')) return { text, of: (value) => parts.join(String(value)) };
  // A text whose form follows a count is looked up once per count met.
  const byCount = new Map<string | number, string>();
  const of = (value: string | number) => {
    let shown = byCount.get(value);
    if (shown === undefined) byCount.set(value, (shown = t(key, { [param]: value })));
    return shown;
  };
  return { text, of };
}

/**
 * Built lists kept by name while what they are built from is unchanged
 * (compared by identity): over thousands of projects or servers building
 * them is much of the palette's opening, and most rebuilds (a tab's state,
 * a feature joining the page) change none of them.
 */
const keptLists = new Map<string, { inputs: readonly unknown[]; list: PaletteAction[] }>();

export function keptWhileSame(
  name: string,
  inputs: readonly unknown[],
  build: () => PaletteAction[],
): PaletteAction[] {
  const kept = keptLists.get(name);
  if (kept && kept.inputs.length === inputs.length && kept.inputs.every((x, i) => Object.is(x, inputs[i])))
    return kept.list;
  const list = build();
  keptLists.set(name, { inputs, list });
  return list;
}

/** Each saved project's rows: open (with its tab count), close while open, rename, delete. */
function projectRows(s: MainStore, store: typeof useStore, t: Translate, group: string): PaletteAction[] {
  const openCount = new Map<string, number>();
  for (const tab of s.tabs)
    if (typeof tab.workspaceId === 'string')
      openCount.set(tab.workspaceId, (openCount.get(tab.workspaceId) ?? 0) + 1);
  const open = withParam(t, 'proj.open', 'name');
  const isOpen = withParam(t, 'proj.isOpen', 'n');
  const sub = withParam(t, 'proj.sub', 'n');
  const close = withParam(t, 'proj.close', 'name');
  const rename = withParam(t, 'proj.rename', 'name');
  const remove = withParam(t, 'proj.delete', 'name');
  const edit = openers.get('proj-edit-');
  const counts = JSON.stringify([...openCount]);
  const texts = [open, isOpen, sub, close, rename, remove].map((x) => x.text);
  return keptWhileSame('projects', [store, s.workspaces, counts, edit, group, ...texts], () => {
    const rows: PaletteAction[] = [];
    for (const w of s.workspaces) {
      const id = text(w.id);
      const name = text(w.name);
      const n = openCount.get(id) ?? 0;
      const count = Array.isArray(w.tabs) ? w.tabs.length : 0;
      rows.push(
        action(
          `proj-open-${id}`,
          open.of(name),
          group,
          () => void openProject(id),
          n > 0 ? isOpen.of(n) : sub.of(count),
        ),
      );
      if (n > 0) rows.push(action(`proj-close-${id}`, close.of(name), group, () => void closeProject(id)));
      if (edit)
        rows.push(action(`proj-edit-${id}`, rename.of(name), group, () => edit(store.getState(), id)));
      rows.push(action(`proj-del-${id}`, remove.of(name), group, () => void deleteProject(id)));
    }
    return rows;
  });
}

/** A row per saved server that connects to it. */
function serverRows(s: MainStore, store: typeof useStore, t: Translate, group: string): PaletteAction[] {
  const connect = withParam(t, 'palette.connect', 'name');
  return keptWhileSame('servers', [store, s.servers, group, connect.text], () =>
    s.servers.map((server) =>
      action(
        `srv-${server.id}`,
        connect.of(serverName(server)),
        group,
        () => void store.getState().connectEntry(server),
        serverHint(server),
      ),
    ),
  );
}

/** The actions for the current store state, in list order. */
export function buildPaletteActions(t: Translate, store = useStore): PaletteAction[] {
  const s = store.getState();
  const binds = s.settings?.keybinds as Record<string, string> | undefined;
  const key = (action: string, shown = defaultChordLabel(action)) =>
    bindingLabel(binds, action, shown) || undefined;
  const tab = s.tabs.find((x) => x.id === s.activeTabId);
  const pane = activePane(s);
  const out: PaletteAction[] = [];
  let group = t('palette.groupActions');
  const add = (id: string, label: string, run: () => void, hint?: string) =>
    out.push(action(id, label, group, run, hint));
  const addAll = (rows: readonly PaletteAction[]) => {
    for (const row of rows) out.push(row);
  };
  /** A row of a feature that registered its opener; left out otherwise. */
  const feature = (id: string, label: string, hint?: string) => {
    const open = paletteOpener(id);
    if (open) add(id, label, () => open(store.getState()), hint);
  };

  add('new-local', t('palette.newLocal'), () => void s.openLocalTab(), key('newLocal'));
  if (s.settings?.allowAdminPanes !== false)
    add('new-local-admin', t('palette.newLocalAdmin'), () => void s.openLocalTab(null, { admin: true }));
  feature('chief', t('chief.palette'), t('chief.paletteHint'));
  add('new-worktree', t('worktree.title'), () => s.toggleWorktreeModal(true));
  feature('peer-invite', t('peer.paletteInvite'), t('peer.paletteInviteHint'));
  feature('peer-join', t('peer.paletteJoin'));
  feature('errand-send', t('errand.palette'), t('errand.paletteHint'));
  feature('errand-list', t('errand.listTitle'));
  feature('review-open', t('review.open'), t('review.openHint'));
  feature('gh-issue-start', t('gh.issuesMenu'), t('gh.issuesHint'));
  feature('gh-pr-create', t('gh.createMenu'));
  feature('gh-pr-merge', t('gh.mergeMenu'));
  feature('fanout', t('fanout.title'), t('fanout.paletteHint'));
  if (tab) feature('rewind', t('rewind.menu'));
  add('new-server', t('palette.addServer'), () => s.openEditor(null));
  add('open-settings', t('palette.settings'), () => s.toggleSettings(true), key('openSettings'));
  add('claude-sessions', t('sessions.title'), () => s.toggleSessions(true));
  add('onboarding', t('onboard.reopen'), () => s.toggleOnboard(true));
  add('split-right', t('palette.splitRight'), () => s.splitActive('row'), key('splitRight'));
  add('split-down', t('palette.splitDown'), () => s.splitActive('col'), key('splitDown'));
  add('next-tab', t('palette.nextTab'), () => s.nextTab(), key('nextTab', 'Ctrl+PgDn'));
  add('prev-tab', t('palette.prevTab'), () => s.prevTab(), key('prevTab', 'Ctrl+PgUp'));
  add('duplicate-tab', t('palette.duplicateTab'), () => {
    if (s.activeTabId) s.duplicateTab(s.activeTabId);
  });
  add('close-tab', t('palette.closeTab'), () => void closeTabWithConfirm(store), key('closeTab'));
  add('broadcast', t('palette.broadcast'), () => s.toggleBroadcast());
  add('agent-log', t('palette.agentLog'), () => copyAgentLog(t, store));
  add('toggle-sidebar', t('palette.toggleSidebar'), () => s.toggleSidebar(), key('toggleSidebar'));
  add('goto-waiting', t('palette.gotoWaiting'), () => s.gotoWaitingPane(), key('gotoWaiting'));
  add('goto-unread', t('palette.gotoUnread'), () => s.gotoUnread(), key('gotoUnread'));
  feature('briefing', t('palette.briefing'));
  feature('handoff-codex', t('palette.handoffCodex'));
  add('copy-last-output', t('term.copyLastOutput'), () => copyLastOutput(t, store), 'Ctrl+Shift+O');
  add('save-transcript', t('palette.saveTranscript'), () => void saveTranscript(t, store));
  add('open-logs', t('palette.openLogs'), () => void backendApi.openLogsDir().catch(() => {}));
  add(
    'copy-mode',
    t('palette.copyMode'),
    () => {
      if (tab) enterPaneCopyMode(tab.activePaneId);
    },
    'Ctrl+Shift+U',
  );

  group = t('palette.groupWorkspaces');
  add('proj-save', t('proj.saveCmd'), () => openProjectSave());
  add('proj-export', t('proj.export'), () => void exportProjects());
  add('proj-import', t('proj.import'), () => void importProjects());
  addAll(projectRows(s, store, t, group));

  group = t('palette.groupRecipes');
  for (const r of [...builtinRecipes(t), ...s.recipes])
    feature(`recipe-run-${r.id}`, t('recipe.runCmd', { name: text(r.name) }), text(r.note) || undefined);
  feature('recipe-save', t('recipe.saveCmd'));
  add('recipe-export', t('recipe.export'), () => void exportRecipes());
  add('recipe-import', t('recipe.import'), () => void importRecipes());
  for (const r of s.recipes)
    add(`recipe-del-${r.id}`, t('recipe.deleteCmd', { name: text(r.name) }), () => void deleteRecipe(r.id));
  feature('queue-open', t('queue.open'));
  feature('queue-pause', t(useWorkQueue.getState().paused ? 'queue.resumeAll' : 'queue.pauseAll'));

  group = t('palette.groupActions');
  add('coord-status', t('palette.coordStatus'), () => {
    backendApi
      .coordIsEnabled()
      .then((on) => {
        if (!on) return s.showToast(t('coord.statusOff'), 8000, 'warn');
        s.showToast(t(pane?.kind === 'ssh' ? 'coord.statusOnRemote' : 'coord.statusOn'), 8000, 'success');
      })
      .catch(() => s.showToast(t('coord.statusOff'), 8000, 'warn'));
  });
  if (pane?.kind === 'ssh') {
    feature('install-bridge', t('palette.installBridge'));
    feature('remove-bridge', t('palette.removeBridge'));
  }
  if (hookScriptsFit(pane, s.settings?.defaultShell)) {
    feature('install-hooks', t('palette.installHooks'));
    feature('remove-hooks', t('palette.removeHooks'));
  }

  group = t('palette.groupSnippets');
  const coordOn = s.settings?.coordEnabled === true;
  for (const snippet of s.snippets) {
    if (snippet.coordOnly === true && !coordOn) continue;
    add(
      `snip-${snippet.id}`,
      snippet.name,
      () => void runPaletteSnippet(snippet, t, store),
      snippetHint(text(snippet.body)),
    );
  }

  group = t('palette.groupServers');
  addAll(serverRows(s, store, t, group));

  group = t('palette.groupThemes');
  for (const theme of THEMES)
    add(
      `theme-${theme.id}`,
      t('palette.theme', { name: theme.dark ? theme.name : `${theme.name} (${t('settings.themeIsLight')})` }),
      () => s.setTheme(theme.id),
    );

  group = t('palette.groupActions');
  const saved = pane?.kind === 'ssh' ? s.servers.find((x) => x.id === pane.serverId) : undefined;
  if (pane?.kind !== 'ssh' || saved)
    feature('server-setup', t('setup.palette', { name: saved ? serverName(saved) : t('setup.thisPc') }));
  feature('daily-report', t('report.palette'));
  feature('usage-window', t('usageWin.palette'));
  feature('assistant', t('assistant.palette'), key('assistant'));

  return out;
}
