// The assistant's tools for the saved servers of the side list and their
// groups. Each drives the side list's own store actions and backend calls,
// so an entry the assistant saves is the one the person would have saved.

import type { ProbeParams, Server } from '../../api/records';
import { translate } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { useStore } from '../../store/main_access';
import { checkForSave } from '../servers/server_form';
import { NEW_SERVER_TEMPLATE } from '../servers/server_slice';
import { parseSshCommand } from '../servers/ssh_parse';
import { listSshConfigHosts } from '../servers/ssh_import';
import { NEW_LOCAL_SERVER } from '../servers/new_records';
import {
  flagOr,
  isObject,
  quoted,
  textList,
  textOf,
  trimmed,
  waitForStore,
  type Handler,
} from './tool_handler_kit';
import { resolveNamed } from './tool_resolve';

const servers = () => useStore.getState().servers;
const warnText = (key: string) => translate(useStore.getState().locale, key);

const folderOf = (s: Server) => (typeof s.folder === 'string' && s.folder !== '' ? s.folder : null);
const parentOf = (s: Server) => (typeof s.parent === 'string' && s.parent !== '' ? s.parent : null);
const portOf = (s: Server) => (typeof s.port === 'number' ? s.port : 22);
const addressOf = (s: Server) => `${textOf(s.user)}@${s.host}:${portOf(s)}`;
const AUTHS = ['password', 'key', 'agent'];

/** The saved entry an argument names. */
export function serverOf(raw: unknown): Server {
  return resolveNamed('server', servers(), raw);
}

/** A saved entry, or null for this PC ("local" or nothing given). */
export function entryOrLocal(raw: unknown): Server | null {
  const value = trimmed(raw);
  if (value === '' || value.toLowerCase() === 'local') return null;
  return serverOf(value);
}

function groupOf(raw: unknown): string {
  const groups = useStore.getState().folders.map((f) => ({ id: f, name: f }));
  return resolveNamed('group', groups, raw).name;
}

function serverLine(s: Server, all: readonly Server[], pins: readonly string[]): string {
  const parts = [`${s.id} ${quoted(s.name)}`];
  parts.push(s.kind === 'local' ? `local ${textOf(s.path)}` : `${addressOf(s)} (${textOf(s.auth)})`);
  const group = folderOf(s);
  if (group) parts.push(`group ${group}`);
  const parent = all.find((p) => p.id === parentOf(s));
  if (parent) parts.push(`under ${quoted(parent.name)}`);
  if (textOf(s.startup)) parts.push(`runs: ${textOf(s.startup)}`);
  if (s.coordAllowed === true) parts.push('coordination allowed');
  if (pins.includes(s.id)) parts.push('pinned');
  return parts.join(' · ');
}

const pinned = (): string[] => {
  const pins = useStore.getState().settings?.pinnedServers;
  return Array.isArray(pins) ? pins.filter((p): p is string => typeof p === 'string') : [];
};

// The server window is the person's confirmation: wait for it to close,
// then a moment for the saved entry to come back with the reloaded list.
const EDITOR_WAIT_MS = 24 * 60 * 60 * 1000;
const SAVED_WAIT_MS = 1500;

async function editInWindow(entry: Server): Promise<Server | null> {
  const before = new Set(servers().map((s) => s.id));
  const stamp = servers();
  useStore.getState().openEditor(entry);
  await waitForStore((s) => s.editing === null, EDITOR_WAIT_MS);
  const saved = (list: readonly Server[]) =>
    entry.id === '' ? list.find((s) => !before.has(s.id)) : list.find((s) => s.id === entry.id);
  const changed = await waitForStore(
    (s) => s.servers !== stamp && saved(s.servers) !== undefined,
    SAVED_WAIT_MS,
  );
  return changed ? (saved(servers()) ?? null) : null;
}

/** The entry `add_server` hands the server window, filled from its arguments. */
export function addServerEntry(args: Record<string, unknown>): Server {
  const local = args.kind === 'local';
  const name = trimmed(args.name);
  const group = trimmed(args.group);
  let entry: Server = local
    ? { ...NEW_LOCAL_SERVER, name, path: trimmed(args.path), auth: 'password' }
    : { ...NEW_SERVER_TEMPLATE, name, auth: 'agent' };
  entry.folder = group || null;
  entry.startup = trimmed(args.startup);
  entry.cwd = trimmed(args.cwd);
  if (local) return entry;
  const target = trimmed(args.target);
  if (target) {
    const parsed = parseSshCommand(target);
    if ('error' in parsed) throw new Error(`could not read target '${target}' (${parsed.error})`);
    const p = parsed.ok;
    entry = { ...entry, host: p.host, port: p.port ?? 22 };
    if (p.user !== undefined) entry.user = p.user;
    if (p.keyPath !== undefined) entry = { ...entry, keyRef: p.keyPath, auth: 'key' };
  }
  if (trimmed(args.host)) entry.host = trimmed(args.host);
  if (typeof args.port === 'number' && Number.isFinite(args.port)) entry.port = Math.round(args.port);
  if (trimmed(args.user)) entry.user = trimmed(args.user);
  if (trimmed(args.keyPath)) entry = { ...entry, keyRef: trimmed(args.keyPath), auth: 'key' };
  if (typeof args.auth === 'string' && AUTHS.includes(args.auth)) entry.auth = args.auth;
  return entry;
}

// Fields whose change sends the connection, and the stored password with
// it, somewhere else.
const MOVING = ['host', 'port', 'user', 'jump'];

/** A saved entry with `changes` applied, and the keys that really changed. */
export function editedServer(
  server: Server,
  changes: Record<string, unknown>,
): { next: Server; changed: string[] } {
  const next: Server = { ...server };
  for (const key of ['name', 'host', 'user', 'startup', 'cwd', 'path', 'color', 'term'])
    if (typeof changes[key] === 'string') next[key] = changes[key];
  if (typeof changes.keyPath === 'string') next.keyRef = changes.keyPath;
  if (typeof changes.port === 'number' && Number.isFinite(changes.port)) next.port = changes.port;
  if (typeof changes.auth === 'string' && AUTHS.includes(changes.auth)) next.auth = changes.auth;
  if (typeof changes.jump === 'string')
    next.jump = changes.jump.trim() === '' ? null : serverOf(changes.jump).id;
  if (typeof changes.group === 'string') next.folder = changes.group.trim() === '' ? null : changes.group;
  if (Array.isArray(changes.tags)) next.tags = textList(changes.tags);
  if (Array.isArray(changes.forwards))
    next.forwards = changes.forwards.filter(isObject).flatMap((f) =>
      typeof f.localPort === 'number' && typeof f.remotePort === 'number'
        ? [
            {
              localPort: f.localPort,
              remoteHost: trimmed(f.remoteHost) || '127.0.0.1',
              remotePort: f.remotePort,
            },
          ]
        : [],
    );
  if (Array.isArray(changes.env))
    next.env = changes.env
      .filter(isObject)
      .flatMap((e) => (trimmed(e.key) ? [{ key: trimmed(e.key), value: String(e.value ?? '') }] : []));
  for (const key of ['coordAllowed', 'daemonPersist'])
    if (typeof changes[key] === 'boolean') next[key] = changes[key];
  const changed = Object.keys(next).filter((k) => JSON.stringify(next[k]) !== JSON.stringify(server[k]));
  return { next, changed };
}

function savedOrThrow(entry: Server): Server {
  const checked = checkForSave(entry);
  if ('error' in checked) throw new Error(warnText(checked.error));
  return checked.ok;
}

export const SERVER_HANDLERS: Readonly<Record<string, Handler>> = {
  list_servers: () => ({
    run: async () => {
      const all = servers();
      const pins = pinned();
      return all.length === 0 ? 'no saved servers' : all.map((s) => serverLine(s, all, pins)).join('\n');
    },
  }),
  add_server: (args) => {
    const entry = addServerEntry(args);
    return {
      run: async () => {
        const saved = await editInWindow(entry);
        return saved ? `saved ${saved.id} ${quoted(saved.name)}` : 'cancelled';
      },
    };
  },
  duplicate_server: (args) => {
    const server = serverOf(args.server);
    const overrides = isObject(args.overrides) ? args.overrides : {};
    const name = trimmed(overrides.name) || `${server.name} · Claude`;
    const copy: Server = { ...server, id: '', name };
    for (const key of ['startup', 'cwd', 'color'])
      if (typeof overrides[key] === 'string') copy[key] = overrides[key];
    if (typeof overrides.group === 'string') copy.folder = overrides.group.trim() || null;
    if (Array.isArray(overrides.tags)) copy.tags = textList(overrides.tags);
    const items = [`${server.name} → ${name}`];
    if (typeof overrides.startup === 'string') items.push(overrides.startup);
    return {
      card: { items },
      run: async () => {
        const saved = await backendApi.saveServer(copy);
        // The password or passphrase is copied inside the app; a server
        // without one has nothing to copy.
        await backendApi.copySecret(server.id, saved.id).catch(() => {});
        await useStore.getState().loadConfig();
        return `made ${saved.id} ${quoted(saved.name)} from ${quoted(server.name)} — open it with open_tab`;
      },
    };
  },
  edit_server: (args) => {
    const server = serverOf(args.server);
    const changes = isObject(args.changes) ? args.changes : {};
    const { next, changed } = editedServer(server, changes);
    const moves = server.kind !== 'local' && changed.some((k) => MOVING.includes(k));
    const items = [
      server.name,
      ...Object.keys(changes)
        .filter((k) => k !== 'password')
        .map((k) => `${k}: ${JSON.stringify(changes[k])}`),
    ];
    const byWindow = args.password === true;
    return {
      facts: { moves },
      card: { items, warn: moves ? warnText('assistant.warn.moves') : undefined },
      run: async () => {
        if (byWindow) {
          const saved = await editInWindow(next);
          return saved ? `saved ${quoted(saved.name)}` : 'cancelled';
        }
        await useStore.getState().upsertServer(savedOrThrow(next));
        const keys = Object.keys(changes).filter((k) => k !== 'password');
        return `updated ${quoted(textOf(next.name))} (${keys.length > 0 ? keys.join(', ') : 'nothing'})`;
      },
    };
  },
  delete_server: (args) => {
    const server = serverOf(args.server);
    return {
      card: { items: [server.name], warn: warnText('assistant.warn.undo') },
      run: async () => {
        await useStore.getState().removeServer(server.id);
        return `deleted ${quoted(server.name)}`;
      },
    };
  },
  test_connection: (args) => {
    let probe: ProbeParams;
    let label: string;
    if (trimmed(args.server)) {
      const server = serverOf(args.server);
      if (server.kind === 'local')
        throw new Error(`${quoted(server.name)} is a local folder, not an SSH server`);
      const jump = textOf(server.jump);
      probe = {
        host: server.host,
        port: portOf(server),
        user: textOf(server.user),
        auth: textOf(server.auth) || 'agent',
        serverId: server.id,
        keyPath: textOf(server.keyRef) || null,
        secret: null,
        jump: jump || null,
      };
      label = `${quoted(server.name)} (${addressOf(server)})`;
    } else {
      const parsed = trimmed(args.target) ? parseSshCommand(trimmed(args.target)) : null;
      if (!parsed || 'error' in parsed)
        throw new Error('name a saved server, or give a target like user@host:port');
      const p = parsed.ok;
      if (!p.user) throw new Error('the target needs a user name: user@host');
      const jump = p.jump ? servers().find((s) => s.name === p.jump || s.host === p.jump) : undefined;
      probe = {
        host: p.host,
        port: p.port ?? 22,
        user: p.user,
        auth: p.keyPath ? 'key' : 'agent',
        serverId: null,
        keyPath: p.keyPath ?? null,
        secret: null,
        jump: jump?.id ?? null,
      };
      label = `${p.user}@${p.host}:${p.port ?? 22}`;
    }
    return {
      run: async () => {
        try {
          const ms = await backendApi.sshProbe(probe);
          return `connected and signed in to ${label} in ${(ms / 1000).toFixed(1)}s, then hung up`;
        } catch (e) {
          return `could not connect to ${label}: ${e instanceof Error ? e.message : String(e)}`;
        }
      },
    };
  },
  list_ssh_config: () => ({
    run: async () => {
      const hosts = await listSshConfigHosts();
      if (hosts.length === 0) return 'no Host entries in ~/.ssh/config';
      return hosts
        .map((h) =>
          [
            `${h.alias} · ${h.user ? `${h.user}@` : ''}${h.host}:${h.port}`,
            h.key ? `key ${h.key}` : '',
            h.jump ? `via ${h.jump}` : '',
            h.saved ? 'already in the list' : '',
          ]
            .filter(Boolean)
            .join(' · '),
        )
        .join('\n');
    },
  }),
  import_ssh_config: (args) => {
    const hosts = textList(args.hosts);
    return {
      card: { items: hosts.length > 0 ? hosts : ['~/.ssh/config'] },
      run: async () => {
        const added = await backendApi.importSshConfig(hosts.length > 0 ? hosts : null);
        await useStore.getState().loadConfig();
        return added === 0
          ? 'nothing new to add (already in the list, or not in the file)'
          : `added ${added} server(s) from ~/.ssh/config`;
      },
    };
  },
  pin_server: (args) => {
    const entry = entryOrLocal(args.server);
    const key = entry?.id ?? 'local';
    const on = flagOr(args.on, true);
    return {
      run: async () => {
        if (pinned().includes(key) !== on) useStore.getState().togglePin(key);
        return `${entry?.name ?? 'local shell'} ${on ? 'opens at start' : 'no longer opens at start'}`;
      },
    };
  },
  list_folders: () => ({
    run: async () => {
      const { folders } = useStore.getState();
      if (folders.length === 0) return 'no groups';
      return folders
        .map((f) => {
          const names = servers()
            .filter((s) => folderOf(s) === f)
            .map((s) => s.name);
          return `${quoted(f)}: ${names.length > 0 ? names.join(', ') : '(empty)'}`;
        })
        .join('\n');
    },
  }),
  add_folder: (args) => {
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    return {
      run: async () => {
        useStore.getState().createFolder(name);
        return `made group ${quoted(name)}`;
      },
    };
  },
  rename_folder: (args) => {
    const old = groupOf(args.folder);
    const name = trimmed(args.name);
    if (!name) throw new Error('name is required');
    return {
      run: async () => {
        useStore.getState().renameFolder(old, name);
        return `renamed group ${quoted(old)} to ${quoted(name)}`;
      },
    };
  },
  move_to_folder: (args) => {
    const server = serverOf(args.server);
    const group = trimmed(args.folder) ? groupOf(args.folder) : null;
    return {
      run: async () => {
        useStore.getState().assignFolder(server.id, group);
        return group
          ? `${quoted(server.name)} is in ${quoted(group)}`
          : `${quoted(server.name)} is in no group`;
      },
    };
  },
  delete_folder: (args) => {
    const group = groupOf(args.folder);
    return {
      card: { items: [group], warn: warnText('assistant.warn.undo') },
      run: async () => {
        useStore.getState().deleteFolder(group);
        return `deleted group ${quoted(group)} (its servers stay)`;
      },
    };
  },
  move_server: (args) => {
    const after = flagOr(args.after, false);
    if (args.group === true) {
      const group = groupOf(args.server);
      const target = groupOf(args.target);
      return {
        run: async () => {
          const store = useStore.getState();
          store.moveFolder(group, target, after);
          store.persistFolderOrder();
          return `moved group ${quoted(group)}`;
        },
      };
    }
    const server = serverOf(args.server);
    const target = serverOf(args.target);
    return {
      run: async () => {
        const store = useStore.getState();
        store.moveServer(server.id, target.id, after);
        store.persistServerOrder();
        return `moved ${quoted(server.name)}${after ? ' after ' : ' before '}${quoted(target.name)}`;
      },
    };
  },
  nest_server: (args) => {
    const named = textList(args.servers).map(serverOf);
    if (named.length === 0) throw new Error('servers is required');
    const names = named.map((s) => quoted(s.name)).join(', ');
    const all = servers();
    if (!trimmed(args.under)) {
      return {
        run: async () => {
          if (!named.some((s) => parentOf(s) !== null)) return 'none of them is under another entry';
          await useStore.getState().nestServers(
            named.map((s) => s.id),
            null,
          );
          return `${names} taken out`;
        },
      };
    }
    const under = serverOf(args.under);
    if (named.some((s) => s.id === under.id)) throw new Error(`${quoted(under.name)} cannot go under itself`);
    const grand = all.find((s) => s.id === parentOf(under));
    if (grand)
      throw new Error(
        `${quoted(under.name)} is itself under ${quoted(grand.name)} — one level only; put them under ${quoted(grand.name)}`,
      );
    const heads = named.filter((s) => all.some((c) => parentOf(c) === s.id));
    if (heads.length > 0)
      throw new Error(
        `${heads.map((s) => quoted(s.name)).join(', ')} has entries under it and cannot go under another — take those out first`,
      );
    return {
      run: async () => {
        await useStore.getState().nestServers(
          named.map((s) => s.id),
          under.id,
        );
        return `${names} now under ${quoted(under.name)} (group ${folderOf(under) ?? 'none'})`;
      },
    };
  },
};
