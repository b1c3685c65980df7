// Saved servers and their folders as the main window edits them. The store
// changes first; the backend is told afterwards, and its failures are logged
// (saving and deleting a server are the exceptions: their callers show them).

import type { Server } from '../../api/records';
import { planDrop, planNest, type ServerListChange } from './server_drop';
import { backendApi } from '../../ipc/backend_api';
import { readNameList, SHELL_KEYS, writeJson } from '../../ipc/local_storage';
import { surfaceMounted } from '../../store/surfaces';
import type { GetMain, ServerActions, SetMain } from '../../store/types';

const RECENT_SERVERS_MAX = 20;

/** The recent-use map with `id` used now: saved servers only, newest first, at most 20. */
export function recentServersWith(
  recent: unknown,
  id: string,
  now: number,
  saved: readonly Server[],
): Record<string, number> {
  const known = new Set(saved.map((s) => s.id));
  const entries = Object.entries({
    ...(recent && typeof recent === 'object' && !Array.isArray(recent) ? recent : {}),
    [id]: now,
  }).filter(
    (e): e is [string, number] => known.has(e[0]) && typeof e[1] === 'number' && Number.isFinite(e[1]),
  );
  entries.sort((a, b) => b[1] - a[1]);
  return Object.fromEntries(entries.slice(0, RECENT_SERVERS_MAX));
}

/** What the server editor starts from for a new server. */
export const NEW_SERVER_TEMPLATE: Server = {
  id: '',
  kind: 'ssh',
  name: '',
  host: '',
  port: 22,
  user: '',
  auth: 'password',
  keyRef: '',
  jump: null,
  term: 'xterm-256color',
  startup: '',
  cwd: '',
  applyDralPreset: true,
  tags: [],
};

/** Moves `id` before (or after) `target` in a list of keys; null when nothing moves. */
export function moveKey<T>(
  list: readonly T[],
  key: (item: T) => string,
  id: string,
  target: string,
  after = false,
): T[] | null {
  if (id === target) return null;
  const from = list.findIndex((item) => key(item) === id);
  if (from < 0 || !list.some((item) => key(item) === target)) return null;
  const rest = list.filter((_, i) => i !== from);
  const at = rest.findIndex((item) => key(item) === target) + (after ? 1 : 0);
  const moved = [...rest.slice(0, at), list[from], ...rest.slice(at)];
  return moved.every((item, i) => item === list[i]) ? null : moved;
}

const folderOf = (server: Server) => (typeof server.folder === 'string' ? server.folder : null);

export function createServerSlice(set: SetMain, get: GetMain): ServerActions {
  const promptQueue: Server[] = [];
  const api = backendApi;
  const persist = (server: Server, tag: string) => {
    api.saveServer(server).catch((err) => console.error(tag, err));
  };
  const persistQuietly = (server: Server) => {
    api.saveServer(server).catch(() => {});
  };
  /** Takes a rearranged list, saves its changed records one after the other, then the order. */
  const applyListChange = async (change: ServerListChange | null, tag: string) => {
    if (!change) return;
    set({ servers: change.servers });
    for (const server of change.changed) {
      await api.saveServer(server).catch((err) => console.error(tag, err));
    }
    if (change.orderChanged) {
      await api
        .saveServerOrder(get().servers.map((s) => s.id))
        .catch((err) => console.error('saveServerOrder', err));
    }
  };

  return {
    async upsertServer(server, secret) {
      const saved = await api.saveServer(server);
      const copyFrom = get().secretCopySrc;
      if (secret) await api.setSecret(saved.id, secret);
      else if (server.id === '' && copyFrom) await api.copySecret(copyFrom, saved.id).catch(() => {});
      await get().loadConfig();
    },

    async removeServer(id) {
      await api.deleteServer(id);
      await get().loadConfig();
    },

    assignFolder(serverId, folder) {
      const server = get().servers.find((s) => s.id === serverId);
      if (!server || folderOf(server) === folder) return;
      const updated = { ...server, folder };
      set((s) => ({ servers: s.servers.map((x) => (x.id === serverId ? updated : x)) }));
      persist(updated, 'assignFolder');
    },

    toggleFavorite(serverId) {
      const server = get().servers.find((s) => s.id === serverId);
      if (!server) return;
      const updated = { ...server, favorite: !server.favorite };
      set((s) => ({ servers: s.servers.map((x) => (x.id === serverId ? updated : x)) }));
      persist(updated, 'toggleFavorite');
    },

    dropServers: (ids, target) => applyListChange(planDrop(get().servers, ids, target), 'dropServers'),

    nestServers: (ids, parentId) => applyListChange(planNest(get().servers, ids, parentId), 'nestServers'),

    moveServer(id, targetId, after) {
      const moved = moveKey(get().servers, (s) => s.id, id, targetId, after);
      if (moved) set({ servers: moved });
    },

    persistServerOrder() {
      api
        .saveServerOrder(get().servers.map((s) => s.id))
        .catch((err) => console.error('saveServerOrder', err));
    },

    createFolder(name) {
      const trimmed = name.trim();
      if (!trimmed || get().folders.includes(trimmed)) return;
      const folders = [...get().folders, trimmed];
      set({ folders });
      api.saveFolders(folders).catch((err) => console.error('createFolder', err));
    },

    renameFolder(oldName, newName) {
      const trimmed = newName.trim();
      const { folders, servers } = get();
      if (!trimmed || trimmed === oldName || folders.includes(trimmed)) return;
      const collapsed = readNameList(SHELL_KEYS.collapsedFolders);
      if (collapsed.includes(oldName)) {
        writeJson(
          SHELL_KEYS.collapsedFolders,
          collapsed.map((key) => (key === oldName ? trimmed : key)),
        );
      }
      const renamed = servers.map((s) => (folderOf(s) === oldName ? { ...s, folder: trimmed } : s));
      const nextFolders = folders.map((f) => (f === oldName ? trimmed : f));
      set({ folders: nextFolders, servers: renamed });
      api
        .saveFolders(nextFolders)
        .catch(() => {})
        .then(() => renamed.filter((s) => folderOf(s) === trimmed).forEach(persistQuietly));
    },

    deleteFolder(name) {
      const { folders, servers } = get();
      const released = servers.filter((s) => folderOf(s) === name).map((s) => ({ ...s, folder: null }));
      const nextFolders = folders.filter((f) => f !== name);
      set({
        folders: nextFolders,
        servers: servers.map((s) => released.find((r) => r.id === s.id) ?? s),
      });
      api
        .saveFolders(nextFolders)
        .catch(() => {})
        .then(() => released.forEach(persistQuietly));
    },

    moveFolder(name, targetName, after) {
      const moved = moveKey(get().folders, (f) => f, name, targetName, after);
      if (moved) set({ folders: moved });
    },

    persistFolderOrder() {
      api.saveFolders(get().folders).catch((err) => console.error('saveFolders', err));
    },

    openEditor(server, options) {
      set({ editing: server ?? { ...NEW_SERVER_TEMPLATE }, secretCopySrc: options?.copySecretFrom ?? null });
    },
    closeEditor: () => set({ editing: null, secretCopySrc: null }),
    // One prompt at a time; the others wait their turn, so connecting several
    // entries at once loses none of them.
    openPasswordPrompt(server) {
      const shown = get().passwordPrompt;
      if (shown === null) set({ passwordPrompt: server });
      else if (shown.id !== server.id && !promptQueue.some((s) => s.id === server.id))
        promptQueue.push(server);
    },
    closePasswordPrompt: () => set({ passwordPrompt: promptQueue.shift() ?? null }),

    openSftp(server) {
      api.openSftpWindow(server.id).catch((err) => get().showToast(String(err), 6000, 'warn'));
    },

    async connectEntry(server) {
      const { servers, settings } = get();
      if (server.id && servers.some((s) => s.id === server.id)) {
        get().updateSettings({
          recentServers: recentServersWith(settings?.recentServers, server.id, Date.now(), servers),
        });
      }
      if (server.kind === 'local') {
        get().openLocalServerTab(server);
        return;
      }
      // Until the page shows the password prompt, the pane asks on its own card.
      if (server.auth === 'password' && surfaceMounted('passwordPrompt')) {
        const stored = await api.hasSecret(server.id).catch(() => true);
        if (!stored) {
          get().openPasswordPrompt(server);
          return;
        }
      }
      get().openSshTab(server, null);
    },
  };
}
