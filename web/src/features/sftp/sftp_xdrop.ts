// The main window's side of rows dragged out of a file window: where the
// pointer is on the server list, the tip over a server, and on the drop a
// question, the transfer with a progress toast, and the answer back to the
// file window.

import type { Server, TransferEndpoint } from '../../api/records';
import type { MessageParams } from '../../i18n/translate';
import { formatBytes } from '../../ui/format_bytes';
import { isLocal } from '../servers/server_tree';
import { loadLastPaths } from './sftp_prefs';
import type { XdragPhase, XdragSource } from './sftp_drag';

export interface XdragPayload {
  phase: XdragPhase;
  x: number;
  y: number;
  src: XdragSource;
}

const trimmed = (v: unknown) => (typeof v === 'string' ? v.trim() : '');

export function serverDisplayName(s: Server): string {
  return s.name || s.host || trimmed(s.path) || s.id;
}

/** Where a drop on the server lands: its folder, or the last folder its file window listed, or home ("~"). */
export function dropDestination(s: Server, lastPaths = loadLastPaths()): { dest: string; home: boolean } {
  const dest = isLocal(s) ? trimmed(s.path) : trimmed(lastPaths[s.id]);
  return dest ? { dest, home: false } : { dest: '~', home: true };
}

export interface WindowGeometry {
  x: number;
  y: number;
  scale: number;
  width: number;
  height: number;
}

/** The screen point (physical pixels) in the window's client pixels, or null outside it. */
export function clientPoint(
  screen: { x: number; y: number },
  g: WindowGeometry,
): { x: number; y: number } | null {
  const scale = g.scale > 0 ? g.scale : 1;
  const x = (screen.x - g.x) / scale;
  const y = (screen.y - g.y) / scale;
  return x < 0 || y < 0 || x >= g.width || y >= g.height ? null : { x, y };
}

export function dropEndpoints(
  src: XdragSource,
  target: Server,
): { from: TransferEndpoint; to: TransferEndpoint } {
  const from: TransferEndpoint =
    src.side === 'remote'
      ? { kind: 'ssh', serverId: src.serverId, cwd: src.cwd, name: src.serverName }
      : { kind: 'local', serverId: '', cwd: src.cwd, name: 'local' };
  const to: TransferEndpoint = isLocal(target)
    ? { kind: 'local', serverId: '', cwd: trimmed(target.path), name: serverDisplayName(target) }
    : { kind: 'ssh', serverId: target.id, cwd: '', name: serverDisplayName(target) };
  return { from, to };
}

/** Bytes done as a whole percentage from 0 to 100. */
export function sendPercent(done: number, total: number): number {
  if (total <= 0) return done > 0 ? 100 : 0;
  return Math.max(0, Math.min(100, Math.floor((done * 100) / total)));
}

export function confirmSendText(
  t: (key: string, params?: MessageParams) => string,
  info: { count: number; bytes: number; dest: string; names: string[] },
  from: string,
  to: string,
): string {
  const head = t('sdrag.confirmSend', {
    n: info.count,
    size: formatBytes(info.bytes),
    from,
    dest: info.dest,
    to,
  });
  return `${head}\n${info.names.join('\n')}`;
}
