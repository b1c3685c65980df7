// What a drag of rows out of the file window tells the main window.

import type { PaneSide } from './sftp_controller';

export type XdragPhase = 'move' | 'leave' | 'cancel' | 'drop';

export interface XdragSource {
  label: string;
  serverId: string;
  serverName: string;
  side: PaneSide;
  cwd: string;
  paths: string[];
}

/** The squared distance a press has moved; a drag starts at 36 (6 pixels). */
export const startDragLength = (dx: number, dy: number) => dx * dx + dy * dy;

/** The "sftp-xdrag" payload: the pointer's screen position in physical pixels and the dragged rows. */
export function xdragPayload(phase: XdragPhase, at: { x: number; y: number }, src: XdragSource) {
  return { phase, x: at.x, y: at.y, src };
}
