// The server editor's rules, apart from its view: what Save checks and
// fills in, which entries share a machine, and the texts the ssh-command
// note and the config picker show.

import type { Server, SshConfigHost } from '../../api/records';
import { isValidPort, type Forward, type ParsedSsh } from './ssh_parse';
import { machineKey } from './server_tree';

export type EnvRow = { key: string; value: string };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The last path segment, trailing slashes and backslashes removed first. */
export function lastSegment(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const parts = trimmed.split(/[\\/]/);
  return parts[parts.length - 1] || trimmed;
}

/** The cwd's last segment for naming; "~" alone counts as nothing. */
export function cwdName(cwd: string): string {
  const t = cwd.trim().replace(/\/+$/, '');
  if (!t || t === '~') return '';
  return t.split('/').pop() ?? '';
}

export type SaveCheck = { ok: Server } | { error: string };

/**
 * The record Save stores, or the message key of the first failure:
 * "srv.needFolder", "srv.needHostUser", "srv.badPort", "srv.badForward".
 */
export function checkForSave(form: Server): SaveCheck {
  const local = form.kind === 'local';
  const out: Server = { ...form };
  if (local) {
    if (!text(out.path)) return { error: 'srv.needFolder' };
    if (!text(out.name)) out.name = lastSegment(text(out.path));
  } else {
    out.host = text(out.host).trim();
    out.user = text(out.user).trim();
    if (!out.host || !out.user) return { error: 'srv.needHostUser' };
    if (!isValidPort(out.port)) return { error: 'srv.badPort' };
    if (!text(out.name).trim()) out.name = cwdName(text(out.cwd)) || out.host;
  }
  const forwards = (Array.isArray(out.forwards) ? (out.forwards as Forward[]) : []).filter(
    (f) => !(f.localPort === 0 && f.remotePort === 0 && !f.remoteHost.trim()),
  );
  if (forwards.some((f) => !isValidPort(f.localPort) || !isValidPort(f.remotePort) || !f.remoteHost.trim()))
    return { error: 'srv.badForward' };
  out.forwards = forwards;
  const env = Array.isArray(out.env) ? (out.env as EnvRow[]) : [];
  out.env = env.map((e) => ({ key: e.key.trim(), value: e.value })).filter((e) => e.key);
  return { ok: out };
}

/** What the connection test needs before it calls: null when it may go. */
export function checkForTest(form: Server): string | null {
  if (!text(form.host).trim() || !text(form.user).trim()) return 'srv.needHostUser';
  if (!isValidPort(form.port)) return 'srv.badPort';
  return null;
}

/** The other saved entries on the machine the opened record was on. */
export function siblingsOf(opened: Server, servers: readonly Server[]): Server[] {
  const key = machineKey(opened);
  if (!opened.id || opened.kind === 'local' || !key) return [];
  return servers.filter((s) => s.id !== opened.id && machineKey(s) === key);
}

/** Whether Save asks to carry the connection over to the siblings. */
export function connectionChanged(opened: Server, form: Server, secret: string): boolean {
  return (
    machineKey(opened) !== machineKey(form) ||
    opened.auth !== form.auth ||
    text(opened.keyRef) !== text(form.keyRef) ||
    secret !== ''
  );
}

/** A sibling with the form's connection fields. */
export const withConnection = (sibling: Server, form: Server): Server => ({
  ...sibling,
  host: form.host,
  port: form.port,
  user: form.user,
  auth: form.auth,
  keyRef: form.keyRef,
  jump: form.jump ?? null,
});

/**
 * A port field's text as a number: a blank field, or one that is no number,
 * is 22. A typed 0 stays 0, so that saving refuses it rather than quietly
 * storing another port than the one the user typed.
 */
export const portFromField = (value: string) => {
  const n = Number(value);
  return Number.isFinite(n) && value.trim() !== '' ? n : 22;
};

/** The note's parts after "Read the ssh command:" and its summary. */
export function readNoteParts(
  parsed: ParsedSsh,
  jumpName: string | null,
): { key: string; params?: Record<string, string | number> }[] {
  const parts: { key: string; params?: Record<string, string | number> }[] = [];
  if (parsed.keyPath) parts.push({ key: 'srv.readKey', params: { path: parsed.keyPath } });
  if (parsed.forwards?.length) parts.push({ key: 'srv.readForwards', params: { n: parsed.forwards.length } });
  if (parsed.jump)
    parts.push(
      jumpName !== null
        ? { key: 'srv.readVia', params: { name: jumpName } }
        : { key: 'srv.readViaMissing', params: { name: parsed.jump } },
    );
  return parts;
}

/** [user@]host[:port] of a config host, the port only when it is not 22. */
export const configHostAddress = (h: SshConfigHost) =>
  `${h.user ? `${h.user}@` : ''}${h.host}${h.port !== 22 ? `:${h.port}` : ''}`;

/** The hosts "Add all" imports: those not saved yet. */
export const unsavedHosts = (hosts: readonly SshConfigHost[]) => hosts.filter((h) => !h.saved);

/** The message key of a note's kind. */
export const noteKey = (kind: string) =>
  ({
    keyword: 'srv.noteKeyword',
    wildcard: 'srv.noteWildcard',
    names: 'srv.noteNames',
    repeat: 'srv.noteRepeat',
    match: 'srv.noteMatch',
    jump: 'srv.noteJump',
    include: 'srv.noteInclude',
    more: 'srv.noteMore',
  })[kind] ?? 'srv.noteOther';
