// The user's actions on saved projects: close and delete with a question
// first, and the export and import of the whole list.

import type { Workspace } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useStore } from '../../store/main_access';
import { panesOf } from '../../store/tab_types';
import { sanitizeWorkspace } from './workspace_import';
import { askConfirm } from '../../ui/question_cards';
import { paneIsBusy } from '../keys/actions';
import { snapshotPanes, type TabSnapshot } from '../tabs/snapshot';
import { exportListFile, importListFile, pageFileDeps, utcDay, type FileFlowDeps } from './list_files';

type Store = typeof useStore;
const t = (store: Store, key: string, params?: Record<string, string | number>) =>
  translate(store.getState().locale, key, params);
const nameOf = (w: Workspace | undefined) => (typeof w?.name === 'string' ? w.name : '');

function fileDeps(store: Store, deps: Partial<FileFlowDeps>): FileFlowDeps {
  return { ...pageFileDeps, toast: (text, ms, v) => store.getState().showToast(text, ms, v), ...deps };
}

/** The workspaces of a projects file, or the text of why there are none. */
export function parseProjectFile(
  content: string,
  tr: (key: string) => string,
): { items: Workspace[] } | { error: string } {
  let value: unknown;
  try {
    value = JSON.parse(content);
  } catch {
    return { error: tr('proj.importNotJson') };
  }
  const isObject = (v: unknown): v is Record<string, unknown> =>
    typeof v === 'object' && v !== null && !Array.isArray(v);
  let entries: unknown[];
  if (Array.isArray(value)) entries = value;
  else if (isObject(value) && Array.isArray(value.projects)) entries = value.projects;
  else if (isObject(value) && 'tabs' in value) entries = [value];
  else return { error: tr('proj.importNotProjects') };
  const items = entries.map((e) => sanitizeWorkspace(e)).filter((w): w is Workspace => w !== null);
  return items.length ? { items } : { error: tr('proj.importEmpty') };
}

/** The start-up commands the workspaces' panes run when opened, each once, trimmed. */
export function workspaceCommands(list: readonly Workspace[]): string[] {
  const panes = snapshotPanes(list.flatMap((w) => (Array.isArray(w.tabs) ? (w.tabs as TabSnapshot[]) : [])));
  return [
    ...new Set(panes.map((p) => (typeof p.startup === 'string' ? p.startup.trim() : '')).filter(Boolean)),
  ];
}

export async function closeProjectConfirmed(
  id: string,
  store: Store = useStore,
  ask = askConfirm,
): Promise<void> {
  const s = store.getState();
  const name = nameOf(s.workspaces.find((w) => w.id === id));
  const ids = s.workspaceTabIds(id);
  if (!ids.length) {
    s.showToast(t(store, 'proj.noneOpen', { name }), 4000, 'plain');
    return;
  }
  const busy = s.tabs.filter((tab) => ids.includes(tab.id) && panesOf(tab.layout).some(paneIsBusy)).length;
  let question = t(store, 'proj.confirmClose', { n: ids.length, name });
  if (busy) question += `\n${t(store, 'proj.confirmCloseBusy', { busy })}`;
  if (!(await ask(question))) return;
  const closed = store.getState().closeWorkspace(id);
  store.getState().showToast(t(store, 'proj.closed', { n: closed, name }), 4000, 'success');
}

export async function deleteProjectConfirmed(
  id: string,
  store: Store = useStore,
  ask = askConfirm,
): Promise<void> {
  const name = nameOf(store.getState().workspaces.find((w) => w.id === id));
  if (!(await ask(t(store, 'proj.confirmDelete', { name })))) return;
  try {
    await store.getState().deleteWorkspace(id);
  } catch {
    // The failed save is already shown, and the list stays unsaved for the next try.
    return;
  }
  store.getState().showToast(t(store, 'proj.deleted', { name }), 4000, 'success');
}

export async function exportProjects(
  store: Store = useStore,
  deps: Partial<FileFlowDeps> = {},
): Promise<void> {
  const list = store.getState().workspaces;
  const flow = fileDeps(store, deps);
  if (!list.length) {
    flow.toast(t(store, 'proj.exportNone'), 5000, 'warn');
    return;
  }
  await exportListFile(flow, {
    name: `corvella-projects-${utcDay()}.json`,
    title: t(store, 'proj.title'),
    content: { format: 'corvella-projects', version: 1, projects: list },
    done: t(store, 'proj.exported', { n: list.length }),
  });
}

export function importProjects(store: Store = useStore, deps: Partial<FileFlowDeps> = {}): Promise<number> {
  const tr = (key: string) => t(store, key);
  return importListFile(fileDeps(store, deps), {
    parse: (content) => parseProjectFile(content, tr),
    commands: workspaceCommands,
    question: (items) =>
      `${t(store, 'proj.importCommands', { n: items.length })}\n${t(store, 'proj.importTrust')}`,
    merge: (items) => store.getState().importWorkspaces(items),
    done: (items) => t(store, 'proj.imported', { n: items.length }),
  });
}
