// The window's answers to the chief's own requests: the saved projects,
// opening one, the app tools, and the marks on panes it handed work to.
// The chief watcher starts and stops with these listeners. Every answer
// command ignores its own failure: the backend's time-out speaks then.

import type { CoordWindowReply } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import type { SubscriptionGroup } from '../../ipc/events';
import type { useStore } from '../../store/main_access';
import type { OpenAnswer } from '../workspaces/workspace_ops';
import { markChiefAssigned, watchChiefPane } from './chief_logic';

const ignore = () => {};

type Reply = { ok: true; [key: string]: unknown } | { ok: false; error: string };

interface SavedProject {
  id: string;
  name: string;
  tabs: number;
  note: string;
}

const projectsOf = (workspaces: readonly Record<string, unknown>[]): SavedProject[] =>
  workspaces.map((w) => ({
    id: String(w.id ?? ''),
    name: String(w.name ?? ''),
    tabs: Array.isArray(w.tabs) ? w.tabs.length : 0,
    note: typeof w.note === 'string' ? w.note : '',
  }));

/** The saved projects as the chief lists them. */
export function projectsReply(workspaces: readonly Record<string, unknown>[]): Reply {
  return { ok: true, projects: projectsOf(workspaces).map(({ name, tabs, note }) => ({ name, tabs, note })) };
}

/** The one project a name asks for: an exact name (trimmed, any case) before names that contain it. */
export function matchProject(
  workspaces: readonly Record<string, unknown>[],
  asked: string,
): { project: SavedProject } | { error: string } {
  const q = asked.trim().toLowerCase();
  const all = projectsOf(workspaces);
  let found = all.filter((p) => p.name.trim().toLowerCase() === q);
  if (found.length === 0) found = all.filter((p) => p.name.toLowerCase().includes(q));
  if (found.length === 1) return { project: found[0] };
  if (found.length > 1)
    return { error: `'${asked}' fits more than one project: ${found.map((p) => `'${p.name}'`).join(', ')}` };
  return { error: `no saved project called '${asked}' — see corvella projects` };
}

/** Opens the project a name asks for and says how it went. */
export async function openProjectReply(
  workspaces: readonly Record<string, unknown>[],
  asked: string,
  open: (id: string) => Promise<OpenAnswer | null>,
): Promise<Reply> {
  const match = matchProject(workspaces, asked);
  if ('error' in match) return { ok: false, error: match.error };
  const { project } = match;
  let answer: OpenAnswer | null = null;
  try {
    answer = await open(project.id);
  } catch {
    answer = null;
  }
  if (!answer) return { ok: false, error: `could not open '${project.name}'` };
  const skipped = answer.missing > 0 ? `, ${answer.missing} skipped (server no longer saved)` : '';
  const gone = answer.goneFolders.map((folder) => `, folder ${folder} is missing`).join('');
  return {
    ok: true,
    message:
      `opened project '${project.name}': ${answer.opened} new tab(s), ${answer.reused} already open` +
      `${skipped}${gone} — corvella list shows them once they connect`,
  };
}

/** The chief's app tools are the assistant's, run without its chat cards. */
async function appReply(p: { phase?: unknown; tool?: unknown; args?: unknown }): Promise<Reply> {
  const text = (v: unknown) => (typeof v === 'string' ? v : '');
  const { chiefAppCall } = await import('../assistant/tool_runner');
  return chiefAppCall(text(p.phase), text(p.tool), p.args);
}

const reqIdOf = (p: unknown): string | null => {
  const id = p && typeof p === 'object' ? (p as { reqId?: unknown }).reqId : undefined;
  return typeof id === 'string' && id ? id : null;
};

const answer = (reqId: string, reply: Reply) =>
  void backendApi.coordWindowReply(reqId, reply as unknown as CoordWindowReply).catch(ignore);

/** Adds the chief's listeners to the bridge's group, with the chief watcher. */
export function listenChiefRequests(group: SubscriptionGroup, store: typeof useStore): void {
  const workspaces = () => store.getState().workspaces as Record<string, unknown>[];
  group.listen('coord-projects', (p) => {
    const reqId = reqIdOf(p);
    if (reqId) answer(reqId, projectsReply(workspaces()));
  });
  group.listen<{ name?: unknown }>('coord-open-project', (p) => {
    const reqId = reqIdOf(p);
    if (!reqId) return;
    const name = typeof p.name === 'string' ? p.name : '';
    void openProjectReply(workspaces(), name, (id) => store.getState().openWorkspace(id)).then((reply) =>
      answer(reqId, reply),
    );
  });
  group.listen<{ phase?: unknown; tool?: unknown; args?: unknown }>('coord-app', (p) => {
    const reqId = reqIdOf(p);
    if (reqId) void appReply(p).then((reply) => answer(reqId, reply));
  });
  group.listen<{ sessionId?: unknown; text?: unknown }>('chief-assigned', (p) => {
    if (p && typeof p.sessionId === 'string' && p.sessionId)
      markChiefAssigned(p.sessionId, typeof p.text === 'string' ? p.text : '');
  });
  group.add(watchChiefPane());
}
