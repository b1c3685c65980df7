// The setup check: a script run on a saved server (or this PC) prints what
// it finds as key=value lines, and the rules below turn them into the
// items of the setup card.

import type { Server } from '../../api/records';
import { backendApi } from '../../ipc/backend_api';
import { BRIDGE_SCRIPT, BRIDGE_SCRIPT_BIN_BASH, HOOK_VERSION } from '../remote/scripts';
import checkScript from './check.sh?raw';

export const CHECK_SCRIPT: string = checkScript;
const NODE_CURRENT_MAJOR = 20;

export const ITEM_ORDER = [
  'claude',
  'claudeLogin',
  'hooks',
  'bridge',
  'git',
  'tmux',
  'node',
  'codex',
  'gemini',
  'opencode',
] as const;
export type ItemId = (typeof ITEM_ORDER)[number];
export type ItemState = 'ok' | 'missing' | 'outdated' | 'na';
export type ItemLevel = 'need' | 'recommend' | 'optional';
export type ItemNote =
  'npm' | 'python3' | 'unregistered' | 'afterInstall' | 'agents' | 'synologyGit' | 'synologyTmux';

export interface SetupItem {
  id: ItemId;
  state: ItemState;
  level: ItemLevel;
  version?: string;
  fix?: 'type' | 'upload' | 'manual';
  note?: ItemNote;
  agents?: string[];
}

export interface SetupCheck {
  serverId: string | null;
  name: string;
  platform: 'windows' | 'posix';
  os: string;
  user: string;
  items: SetupItem[];
  at: number;
}

/** The key=value lines of a check; null when it is not a check's output. */
export function readCheckOutput(text: string): Map<string, string> | null {
  const keys = new Map<string, string>();
  for (const raw of text.split('\n')) {
    const line = raw.endsWith('\r') ? raw.slice(0, -1) : raw;
    const eq = line.indexOf('=');
    if (eq <= 0) continue;
    const key = line.slice(0, eq).trim();
    if (!/^[A-Za-z0-9.-]+$/.test(key)) continue;
    keys.set(key, line.slice(eq + 1).trim());
  }
  return keys.get('kx-setup') === '1' ? keys : null;
}

/** The first dotted version number in a text ("git version 2.43.0" → 2.43.0). */
export function versionOf(text: string | undefined): string | undefined {
  return text?.match(/\d+(?:\.\d+)+[A-Za-z0-9.-]*/)?.[0];
}

const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    let c = i << 24;
    for (let k = 0; k < 8; k++) c = c & 0x80000000 ? (c << 1) ^ 0x04c11db7 : c << 1;
    table[i] = c >>> 0;
  }
  return table;
})();

/** POSIX cksum of a text with carriage returns removed: "CRC length". */
export function posixCksum(text: string): string {
  const bytes = new TextEncoder().encode(text.replace(/\r/g, ''));
  let crc = 0;
  const step = (b: number) => {
    crc = ((crc << 8) ^ CRC_TABLE[((crc >>> 24) ^ b) & 0xff]) >>> 0;
  };
  for (const b of bytes) step(b);
  for (let n = bytes.length; n > 0; n = Math.floor(n / 256)) step(n & 0xff);
  return `${(~crc >>> 0).toString()} ${bytes.length}`;
}

export const BRIDGE_SUM = posixCksum(BRIDGE_SCRIPT);
/** The same bridge as installed where the server has /bin/bash. */
export const BRIDGE_BIN_BASH_SUM = posixCksum(BRIDGE_SCRIPT_BIN_BASH);

export interface CheckContext {
  /** A saved server's id, or null for this PC. */
  serverId: string | null;
  platform: 'windows' | 'posix';
  /** The saved server's start-up command ("" for this PC). */
  startup: string;
  /** Settings `coordEnabled` is not off. */
  coordEnabled: boolean;
}

/** The items of a check, in the fixed order. */
export function buildItems(keys: Map<string, string>, ctx: CheckContext): SetupItem[] {
  const get = (k: string) => keys.get(k) ?? '';
  const found = (x: string) => get(`${x}.path`) !== '';
  const windowsPc = ctx.platform === 'windows' && ctx.serverId === null;
  const synology = ctx.serverId !== null && get('synology') === '1';
  const program = (x: string, level: ItemLevel, npmNote: boolean): SetupItem => {
    if (found(x)) {
      const item: SetupItem = { id: x as ItemId, state: 'ok', level };
      const version = versionOf(get(`${x}.ver`));
      if (version) item.version = version;
      return item;
    }
    const item: SetupItem = { id: x as ItemId, state: 'missing', level, fix: 'type' };
    if (npmNote && get('npm') !== '1') item.note = 'npm';
    return item;
  };

  const claudeLogin: SetupItem =
    get('claude.login') === '1'
      ? { id: 'claudeLogin', state: 'ok', level: 'need' }
      : {
          id: 'claudeLogin',
          state: 'missing',
          level: 'need',
          fix: 'manual',
          ...(found('claude') ? {} : { note: 'afterInstall' as const }),
        };

  let bridge: SetupItem;
  if (ctx.serverId === null) bridge = { id: 'bridge', state: 'na', level: 'optional' };
  else {
    const level: ItemLevel = ctx.coordEnabled ? 'recommend' : 'optional';
    const sum = keys.get('bridge.sum');
    if (sum === undefined) bridge = { id: 'bridge', state: 'missing', level, fix: 'upload' };
    else if (sum.trim() === BRIDGE_SUM || sum.trim() === BRIDGE_BIN_BASH_SUM)
      bridge = { id: 'bridge', state: 'ok', level };
    else bridge = { id: 'bridge', state: 'outdated', level, fix: 'upload' };
  }

  let git = program('git', 'need', false);
  if (synology) {
    git = { ...git, level: 'optional' };
    if (git.state === 'missing')
      git = { id: 'git', state: 'missing', level: 'optional', note: 'synologyGit' };
  }

  let tmux: SetupItem;
  if (windowsPc) tmux = { id: 'tmux', state: 'na', level: 'optional' };
  else {
    tmux = program('tmux', /(^|[^\w])tmux($|[^\w])/.test(ctx.startup) ? 'recommend' : 'optional', false);
    if (synology && tmux.state === 'missing')
      tmux = { id: 'tmux', state: 'missing', level: tmux.level, note: 'synologyTmux' };
  }

  return [
    program('claude', 'need', false),
    claudeLogin,
    windowsPc ? { id: 'hooks', state: 'na', level: 'optional' } : hooksItem(get, found),
    bridge,
    git,
    tmux,
    nodeItem(get),
    program('codex', 'optional', true),
    program('gemini', 'optional', true),
    program('opencode', 'optional', true),
  ];
}

function numberOf(text: string): number {
  const n = Number(text);
  return text.trim() !== '' && Number.isFinite(n) ? n : 0;
}

function hooksItem(get: (k: string) => string, found: (x: string) => boolean): SetupItem {
  const n = numberOf(get('hooks.script'));
  const registered = get('hooks.registered') === '1';
  const agents: string[] = [];
  if (found('codex') && get('hooks.codex') !== '1') agents.push('codex');
  if (found('gemini') && get('hooks.gemini') !== '1') agents.push('gemini');
  if (found('opencode') && numberOf(get('hooks.opencode')) < HOOK_VERSION) agents.push('opencode');
  const level: ItemLevel = ['claude', 'codex', 'gemini', 'opencode'].some(found) ? 'recommend' : 'optional';
  const note: ItemNote | undefined =
    get('python3') === '1' ? (agents.length ? 'agents' : undefined) : 'python3';
  const base = { id: 'hooks' as const, level };
  const withNote = (item: SetupItem): SetupItem => (note ? { ...item, note } : item);
  const withAgents = (item: SetupItem): SetupItem => (agents.length ? { ...item, agents } : item);
  if (n >= HOOK_VERSION && registered && !agents.length) return { ...base, state: 'ok', version: `v${n}` };
  if (n >= HOOK_VERSION && registered)
    return withNote({ ...base, state: 'outdated', version: `v${n}`, fix: 'type', agents });
  if (n > 0 && n < HOOK_VERSION)
    return withAgents(withNote({ ...base, state: 'outdated', version: `v${n}`, fix: 'type' }));
  const missing: SetupItem = { ...base, state: 'missing', fix: 'type' };
  return withAgents(n > 0 ? { ...missing, note: 'unregistered' } : withNote(missing));
}

function nodeItem(get: (k: string) => string): SetupItem {
  const v = versionOf(get('node.ver'));
  const base: SetupItem = { id: 'node', state: 'ok', level: 'optional', ...(v ? { version: v } : {}) };
  if (!get('node.path') || get('npm') !== '1') return { ...base, state: 'missing', fix: 'type' };
  const major = Number((v ?? '').split('.')[0]);
  if (v && Number.isInteger(major) && major !== 0 && major < NODE_CURRENT_MAJOR)
    return { ...base, state: 'outdated', fix: 'type' };
  return base;
}

/** The display name of a server, else its host, else its path, else its id. */
export function serverName(server: Server): string {
  const text = (k: string) => (typeof server[k] === 'string' ? (server[k] as string) : '');
  return server.name || server.host || text('path') || server.id;
}

function quoteForSh(script: string): string {
  return `sh -c '${script.replace(/'/g, "'\\''")}'`;
}

/** Runs one check on a saved SSH server, or on this PC for null (or any other entry). */
export async function checkSetup(
  server: Server | null,
  opts: { coordEnabled: boolean; windows?: boolean } = { coordEnabled: true },
): Promise<SetupCheck> {
  const isServer = server !== null && (server.kind === undefined || server.kind === 'ssh');
  const platform = !isServer && opts.windows ? 'windows' : 'posix';
  // A Windows build would run its PowerShell check here; this build is POSIX.
  const output = isServer
    ? await backendApi.probeExec(server.id, quoteForSh(CHECK_SCRIPT), 'sh')
    : await backendApi.probeExec(null, CHECK_SCRIPT, 'sh');
  const keys = readCheckOutput(output);
  if (!keys) throw 'the check printed nothing usable';
  const ctx: CheckContext = {
    serverId: isServer ? server.id : null,
    platform,
    startup: isServer && typeof server.startup === 'string' ? server.startup : '',
    coordEnabled: opts.coordEnabled,
  };
  const savedUser = isServer && typeof server.user === 'string' ? server.user : '';
  return {
    serverId: ctx.serverId,
    name: isServer ? serverName(server) : '',
    platform,
    os: keys.get('os') ?? '',
    user: keys.get('user') || savedUser,
    items: buildItems(keys, ctx),
    at: Date.now(),
  };
}
