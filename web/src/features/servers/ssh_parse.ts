// Reading a pasted ssh command line (or a bare user@host:port) and a host
// of ~/.ssh/config into the server editor's form. Pure functions.

import type { Server, SshConfigHost } from '../../api/records';

export type Forward = { localPort: number; remoteHost: string; remotePort: number };

export type ParsedSsh = {
  host: string;
  user?: string;
  port?: number;
  keyPath?: string;
  jump?: string;
  forwards?: Forward[];
};

export type SshParseError = 'empty' | 'badPort' | 'noHost';
export type SshParse = { ok: ParsedSsh } | { error: SshParseError };
export type SshTarget = { user?: string; host: string; port?: number };

/** Words of a command line: single or double quotes group (and are dropped); an empty quoted word stays. */
export function splitCommandWords(text: string): string[] {
  const words: string[] = [];
  let word = '';
  let quote: string | null = null;
  let has = false;
  for (const ch of text) {
    if (quote) {
      if (ch === quote) quote = null;
      else word += ch;
    } else if (ch === '"' || ch === "'") {
      quote = ch;
      has = true;
    } else if (/\s/.test(ch)) {
      if (has || word) words.push(word);
      word = '';
      has = false;
    } else {
      word += ch;
    }
  }
  if (has || word) words.push(word);
  return words;
}

export const isValidPort = (n: unknown): n is number =>
  typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 65535;

const portOf = (text: string): number | null => {
  if (!/^\d+$/.test(text)) return null;
  const n = Number(text);
  return isValidPort(n) ? n : null;
};

export function parseSshTarget(text: string): SshTarget | 'badPort' {
  let rest = text.replace(/^ssh:\/\//i, '').replace(/\/+$/, '');
  let user: string | undefined;
  const at = rest.lastIndexOf('@');
  if (at > 0) {
    user = rest.slice(0, at);
    rest = rest.slice(at + 1);
  }
  let host = rest;
  let portText: string | undefined;
  const bracket = /^\[([^\]]*)\](?::(\d*))?$/.exec(rest);
  if (bracket) {
    host = bracket[1];
    portText = bracket[2];
  } else if (rest.split(':').length === 2) {
    [host, portText] = rest.split(':');
  }
  const target: SshTarget = { host };
  if (user !== undefined) target.user = user;
  if (portText !== undefined) {
    const port = portOf(portText);
    if (port === null) return 'badPort';
    target.port = port;
  }
  return target;
}

/** Splits at colons outside square brackets, so a bracketed IPv6 address stays one part. */
const splitColons = (text: string) => [...(text.match(/(?:\[[^\]]*\]|[^:])+|(?<=^|:)(?=:|$)/g) ?? [''])];

export function parseLocalForward(text: string): Forward | null {
  let parts: string[] = splitColons(text);
  if (parts.length === 4) parts = parts.slice(1);
  if (parts.length !== 3) return null;
  const localPort = portOf(parts[0]);
  const remotePort = portOf(parts[2]);
  const remoteHost = parts[1].replace(/^\[/, '').replace(/\]$/, '');
  if (localPort === null || remotePort === null || !remoteHost) return null;
  return { localPort, remoteHost, remotePort };
}

const VALUE_OPTIONS = 'BbcDEeFIiJLlmOoPpQRSWw';

export function parseSshCommand(text: string): SshParse {
  const trimmed = text.trim().replace(/^\$\s+/, '');
  if (!trimmed) return { error: 'empty' };
  const words = splitCommandWords(trimmed);
  if (words.length && /^(?:.*[/\\])?ssh(?:\.exe)?$/i.test(words[0])) words.shift();

  let port: number | undefined;
  let user: string | undefined;
  let keyPath: string | undefined;
  let jump: string | undefined;
  let hostName: string | undefined;
  let badPort = false;
  const forwards: Forward[] = [];
  let target: string | undefined;

  const setOption = (letter: string, value: string) => {
    if (letter === 'p') {
      const p = portOf(value);
      if (p === null) badPort = true;
      else port = p;
    } else if (letter === 'l') user = value;
    else if (letter === 'i') keyPath = value;
    else if (letter === 'J') jump = value;
    else if (letter === 'L') {
      const f = parseLocalForward(value);
      if (f) forwards.push(f);
    } else if (letter === 'o') {
      const m = /^([^=\s]+)\s*(?:=\s*|\s+)(.*)$/.exec(value.trim());
      if (!m) return;
      const key = m[1].toLowerCase();
      const v = m[2];
      if (key === 'port') setOption('p', v);
      else if (key === 'user') setOption('l', v);
      else if (key === 'identityfile') setOption('i', v);
      else if (key === 'proxyjump') setOption('J', v);
      else if (key === 'hostname') hostName = v;
    }
  };

  for (let i = 0; i < words.length; i++) {
    const w = words[i];
    if (w.startsWith('-') && w.length > 1) {
      for (let k = 1; k < w.length; k++) {
        if (!VALUE_OPTIONS.includes(w[k])) continue;
        let value = w.slice(k + 1);
        if (!value && i + 1 < words.length) value = words[++i];
        setOption(w[k], value);
        break;
      }
      continue;
    }
    target = w;
    break;
  }
  if (badPort) return { error: 'badPort' };

  let host = hostName ?? '';
  if (target !== undefined) {
    const t = parseSshTarget(target);
    if (t === 'badPort') return { error: 'badPort' };
    if (hostName === undefined) host = t.host;
    if (t.user !== undefined) user = t.user;
    if (t.port !== undefined) port = t.port;
  }
  host = host.trim();
  if (!host) return { error: 'noHost' };
  const ok: ParsedSsh = { host };
  if (user !== undefined) ok.user = user;
  if (port !== undefined) ok.port = port;
  if (keyPath !== undefined) ok.keyPath = keyPath;
  if (jump !== undefined) ok.jump = jump;
  if (forwards.length) ok.forwards = forwards;
  return { ok };
}

/**
 * Whether a host field's text is read as an ssh command rather than taken as
 * a host name. A name and a colon with no digits is read too, so that its
 * missing port is pointed out instead of being saved as part of the host.
 */
export function looksLikeSshTarget(text: string): boolean {
  const t = text.trim();
  return /^ssh\s/.test(t) || t.includes('@') || /\s/.test(t) || /^[^:[\]]+:\d*$/.test(t);
}

/** The id of the saved SSH server a jump text's first hop names. */
export function findJumpServer(text: string, servers: readonly Server[], ownId: string): string | null {
  const first = text.split(',')[0].trim();
  if (!first) return null;
  const t = parseSshTarget(first);
  const host = t === 'badPort' ? first : t.host;
  const user = t === 'badPort' ? undefined : t.user;
  const found = servers.find(
    (s) =>
      s.kind === 'ssh' &&
      s.id !== '' &&
      s.id !== ownId &&
      (s.name === first || s.host === host) &&
      (user === undefined || s.user === user),
  );
  return found ? found.id : null;
}

const forwardsOf = (s: Server): Forward[] => (Array.isArray(s.forwards) ? (s.forwards as Forward[]) : []);
const sameForward = (a: Forward, b: Forward) =>
  a.localPort === b.localPort && a.remoteHost === b.remoteHost && a.remotePort === b.remotePort;

export function applySshCommand(form: Server, parsed: ParsedSsh, servers: readonly Server[]): Server {
  const next: Server = { ...form, kind: 'ssh', host: parsed.host, port: parsed.port ?? 22 };
  if (parsed.user !== undefined) next.user = parsed.user;
  if (parsed.keyPath !== undefined) {
    next.keyRef = parsed.keyPath;
    next.auth = 'key';
  }
  if (parsed.jump !== undefined) {
    next.jump =
      findJumpServer(parsed.jump, servers, form.id) ?? (typeof form.jump === 'string' ? form.jump : null);
  }
  if (parsed.forwards) {
    const have = forwardsOf(form);
    next.forwards = [...have, ...parsed.forwards.filter((f) => !have.some((h) => sameForward(h, f)))];
  }
  return next;
}

export function applyConfigHost(form: Server, host: SshConfigHost, servers: readonly Server[]): Server {
  const parsed: ParsedSsh = { host: host.host, port: host.port };
  if (host.user) parsed.user = host.user;
  if (host.key) parsed.keyPath = host.key;
  if (host.jump) parsed.jump = host.jump;
  const next = applySshCommand(form, parsed, servers);
  if (!host.key && form.auth === 'password') next.auth = 'agent';
  next.name = host.alias;
  return next;
}

export function describeTarget(parsed: { user?: string; host: string; port?: number }): string {
  return `${parsed.user ? `${parsed.user} @ ` : ''}${parsed.host}${parsed.port !== undefined ? ` : ${parsed.port}` : ''}`;
}
