// Listens for rows dragged out of file windows for as long as the main
// window lives, and carries a drop on a server through to its end.

import type { Server } from '../../api/records';
import { translate, type MessageParams } from '../../i18n/translate';
import { backendApi } from '../../ipc/backend_api';
import { emitToWindow, subscribe } from '../../ipc/events';
import { currentWindow } from '../../ipc/window';
import type { useStore } from '../../store/main_access';
import { askChoice } from '../../ui/question_cards';
import { formatBytes } from '../../ui/format_bytes';
import {
  clientPoint,
  confirmSendText,
  dropDestination,
  dropEndpoints,
  sendPercent,
  serverDisplayName,
  type WindowGeometry,
  type XdragPayload,
} from './sftp_xdrop';

const GEOMETRY_MS = 1000;
const TARGET_CLASS = 'xdrop-target';

let counter = 0;

/**
 * Carries out a prepared drop of files on a server with the progress
 * notice, then the sent or failed one; answers how many files went where,
 * or throws the failure.
 */
export async function runDropTransfer(
  store: typeof useStore,
  jobId: string,
  info: { count: number; bytes: number; dest: string },
  to: string,
): Promise<{ count: number; dest: string }> {
  const t = (key: string, params?: MessageParams) => translate(store.getState().locale, key, params);
  const state = () => store.getState();
  const progress = `sdrop-${++counter}`;
  const sending = (pct: number, bytes: number) =>
    state().showToast(t('sdrag.sending', { to, pct, size: formatBytes(bytes) }), 0);
  sending(0, info.bytes);
  const stop = subscribe<{ id?: string; done?: number; total?: number }>('xfer://progress', (e) => {
    if (e?.id !== progress) return;
    sending(sendPercent(e.done ?? 0, e.total ?? 0), e.total ?? 0);
  });
  try {
    const result = await backendApi.assistantTransferRun(jobId, true, progress);
    const done = result as { count?: number; dest?: string };
    const count = done.count ?? info.count;
    const dest = done.dest ?? info.dest;
    state().showToast(t('sdrag.sent', { n: count, dest, to }), 6000, 'success');
    return { count, dest };
  } catch (e) {
    const err = String(e);
    state().showToast(t('sdrag.failed', { err }), 8000, 'warn');
    throw new Error(err);
  } finally {
    stop();
  }
}

export function installSftpXdrop(store: typeof useStore): () => void {
  const t = (key: string, params?: MessageParams) => translate(store.getState().locale, key, params);
  let geometry: { at: number; g: WindowGeometry } | null = null;
  let tip: HTMLDivElement | null = null;

  const clearTarget = () => {
    for (const el of document.querySelectorAll(`.${TARGET_CLASS}`)) el.classList.remove(TARGET_CLASS);
    tip?.remove();
    tip = null;
  };

  const readGeometry = async () => {
    if (geometry && Date.now() - geometry.at <= GEOMETRY_MS) return geometry.g;
    try {
      const [position, scale] = await Promise.all([
        currentWindow.innerPosition(),
        currentWindow.scaleFactor(),
      ]);
      geometry = {
        at: Date.now(),
        g: { x: position.x, y: position.y, scale, width: window.innerWidth, height: window.innerHeight },
      };
    } catch {
      // The last geometry read, if any, still serves.
    }
    return geometry?.g ?? null;
  };

  const serverAt = (x: number, y: number): { server: Server; row: HTMLElement } | null => {
    const row = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-server-drop]');
    const id = row?.dataset.serverDrop;
    const server = id ? store.getState().servers.find((s) => s.id === id) : undefined;
    return server && row ? { server, row } : null;
  };

  const showTip = (text: string, x: number, y: number) => {
    if (!tip) {
      tip = document.createElement('div');
      tip.className = 'xdrop-tip';
      document.body.append(tip);
    }
    tip.textContent = text;
    tip.style.left = `${Math.min(x + 14, window.innerWidth - 200)}px`;
    tip.style.top = `${y + 16}px`;
  };

  const answer = (label: string, text: string) =>
    void emitToWindow(label, 'sftp-xdrop-done', { label, text }).catch(() => {});

  const send = async (p: XdragPayload, server: Server) => {
    const state = () => store.getState();
    const to = serverDisplayName(server);
    const { dest } = dropDestination(server);
    state().showToast(t('sdrag.preparing', { name: to }), 0);
    const { from, to: target } = dropEndpoints(p.src, server);
    let plan;
    try {
      plan = await backendApi.assistantTransferPrepare(from, target, p.src.paths, dest);
    } catch (e) {
      const text = t('sdrag.failed', { err: String(e) });
      state().showToast(text, 8000, 'warn');
      return answer(p.src.label, text);
    }
    state().hideToast();
    const fromName = p.src.side === 'remote' ? p.src.serverName : t('sdrag.thisPc');
    const choice = await askChoice(confirmSendText(t, plan.info, fromName, to), [
      { label: t('common.cancel') },
      { label: t('sdrag.send'), primary: true },
    ]);
    if (choice !== 1) {
      backendApi.assistantTransferRun(plan.jobId, false, null).catch(() => {});
      return;
    }
    try {
      const done = await runDropTransfer(store, plan.jobId, plan.info, to);
      answer(p.src.label, t('sdrag.sent', { n: done.count, dest: done.dest, to }));
    } catch (e) {
      answer(p.src.label, t('sdrag.failed', { err: (e as Error).message }));
    }
  };

  const onXdrag = async (p: XdragPayload) => {
    if (!p || !p.src || !Array.isArray(p.src.paths)) return;
    if (p.phase === 'leave' || p.phase === 'cancel') return clearTarget();
    const g = await readGeometry();
    const at = g ? clientPoint(p, g) : null;
    const hit = at ? serverAt(at.x, at.y) : null;
    if (p.phase === 'move') {
      clearTarget();
      if (!hit || !at) return;
      hit.row.classList.add(TARGET_CLASS);
      const { dest, home } = dropDestination(hit.server);
      showTip(
        t('sdrag.dropTip', {
          dest: home ? t('sdrag.home') : dest,
          name: hit.server.name || hit.server.host || trimmedPath(hit.server),
        }),
        at.x,
        at.y,
      );
      return;
    }
    clearTarget();
    if (!hit) return;
    void currentWindow.setFocus().catch(() => {});
    await send(p, hit.server);
  };

  const stop = subscribe<XdragPayload>('sftp-xdrag', (p) => void onXdrag(p));
  return () => {
    stop();
    clearTarget();
  };
}

const trimmedPath = (s: Server) => (typeof s.path === 'string' ? s.path.trim() : '');
