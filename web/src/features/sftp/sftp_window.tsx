// The file window of one saved server: this PC on the left, the server on
// the right, the divider between them, the status bar with the progress of
// a batch, the Transfers panel, the row menus and the drags of rows.

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from 'zustand';
import type { FileEntry } from '../../api/records';
import { translate } from '../../i18n/translate';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { emitToWindow, SubscriptionGroup } from '../../ipc/events';
import { invokeCommand } from '../../ipc/invoke';
import { currentWindow, DRAG_EVENTS, WINDOW_EVENTS } from '../../ipc/window';
import { useStore as useMainStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { dragResize } from '../../ui/drag_resize';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { askConfirm } from '../../ui/question_cards';
import { formatBytes } from '../../ui/format_bytes';
import { SftpController, type PaneSide } from './sftp_controller';
import { SftpPane, type PaneDragHooks } from './sftp_pane';
import { saveSplit, splitAt } from './sftp_prefs';
import { entryKey, isEditable } from './sftp_rows';
import { exactOf } from '../../api/exact';
import { percentOf, progressLine, type SftpFileDone, type SftpProgress } from './sftp_transfers';
import { startDragLength, xdragPayload, type XdragPhase } from './sftp_drag';
import { asSeen } from '../../ui/shown_text';
import './sftp.css';

const XDRAG_MOVE_MS = 40;

function makeController(serverId: string): SftpController {
  const t = (key: string, params?: Record<string, string | number>) =>
    translate(useMainStore.getState().locale, key, params);
  return new SftpController(serverId, {
    api: backendApi,
    t,
    confirm: (text) => askConfirm(text),
    copyText,
    now: () => Date.now(),
  });
}

interface DragState {
  side: PaneSide;
  paths: string[];
  x: number;
  y: number;
  over: PaneSide | null;
  outside: boolean;
}

/** Row drags: inside the window between panes, and out of it onto the main window's server list. */
function useRowDrag(ctl: SftpController, label: string) {
  const [drag, setDrag] = useState<DragState | null>(null);
  const suppress = useRef(false);
  const lastMove = useRef(0);

  const sendXdrag = async (phase: XdragPhase, d: DragState) => {
    try {
      const at = await invokeCommand<{ x: number; y: number }>('plugin:window|cursor_position', {});
      const s = ctl.state;
      const payload = xdragPayload(phase, at, {
        label,
        serverId: ctl.serverId,
        serverName: s.serverName,
        side: d.side,
        cwd: s[d.side].path,
        paths: d.paths,
      });
      await emitToWindow('main', 'sftp-xdrag', payload);
    } catch {
      // Without the pointer's screen position the main window cannot place the drop.
    }
  };

  const press = (side: PaneSide, entry: FileEntry, e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    if ((e.target as HTMLElement).closest('input, button')) return;
    const startX = e.clientX;
    const startY = e.clientY;
    const pointerId = e.pointerId;
    const row = e.currentTarget as HTMLElement;
    let current: DragState | null = null;

    const end = (drop: boolean) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('keydown', key, true);
      if (!current) return;
      const d = current;
      current = null;
      setDrag(null);
      suppress.current = true;
      setTimeout(() => (suppress.current = false), 0);
      if (d.outside) {
        void sendXdrag(drop ? 'drop' : 'cancel', d);
        if (drop) ctl.store.setState({ status: translate(useMainStore.getState().locale, 'sdrag.dragOut') });
        return;
      }
      if (drop && d.over && d.over !== d.side) void ctl.transfer(d.side === 'local' ? 'up' : 'down', d.paths);
    };
    const move = (ev: PointerEvent) => {
      if (!current) {
        if (startDragLength(ev.clientX - startX, ev.clientY - startY) < 36) return;
        const sel = ctl.state[side].sel.paths;
        const paths = sel.has(entryKey(entry)) ? [...sel] : [entryKey(entry)];
        try {
          row.setPointerCapture(pointerId);
        } catch {
          // Capture only keeps the moves coming when the pointer leaves the window.
        }
        current = { side, paths, x: ev.clientX, y: ev.clientY, over: null, outside: false };
      }
      const outside =
        ev.clientX < 0 ||
        ev.clientY < 0 ||
        ev.clientX >= window.innerWidth ||
        ev.clientY >= window.innerHeight;
      const under = document.elementFromPoint(ev.clientX, ev.clientY)?.closest<HTMLElement>('[data-pane]');
      const over = (under?.dataset.pane as PaneSide | undefined) ?? null;
      const wasOutside = current.outside;
      current = { ...current, x: ev.clientX, y: ev.clientY, over: outside ? null : over, outside };
      if (outside) {
        const now = Date.now();
        if (now - lastMove.current > XDRAG_MOVE_MS) {
          lastMove.current = now;
          void sendXdrag('move', current);
        }
      } else if (wasOutside) {
        void sendXdrag('leave', current);
      }
      setDrag(current);
    };
    const up = () => end(true);
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape' || !current) return;
      ev.preventDefault();
      ev.stopPropagation();
      end(false);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('keydown', key, true);
  };

  const hooks: PaneDragHooks = {
    press,
    suppressClick: () => suppress.current,
    target: drag && drag.over && drag.over !== drag.side ? drag.over : null,
  };
  return { drag, hooks };
}

function RowMenu({ ctl }: { ctl: SftpController }) {
  const t = useTranslate();
  const s = useStore(ctl.store);
  const menu = s.menu;
  if (!menu) return null;
  const close = () => ctl.store.setState({ menu: null });
  const side = menu.pane;
  const remote = side === 'remote';
  if (!menu.entry) {
    return (
      <PopupMenu at={menu} close={close} className="sftp-menu">
        <Item
          label={t('sftp.newFolder')}
          close={close}
          run={() => ctl.store.setState({ [side]: { ...ctl.state[side], newFolder: '' } })}
        />
        <Item label={`⟳ ${t('sftp.refresh')}`} close={close} run={() => void ctl.refresh(side)} />
        <Item label={t('sftp.selectAll')} close={close} run={() => ctl.selectAll(side)} />
      </PopupMenu>
    );
  }
  const entry = menu.entry;
  const subject = ctl.subjectOf(side, entry);
  const single = subject.length === 1;
  const suffix = single ? '' : ` (${subject.length})`;
  return (
    <PopupMenu at={menu} close={close} className="sftp-menu">
      {single && entry.isDir && (
        <Item label={t('sftp.openDir')} close={close} run={() => void ctl.list(side, exactOf(entry, 'path'))} />
      )}
      {remote ? (
        <Item
          label={`← ${t('sftp.downloadHere')}${suffix}`}
          disabled={s.busy || !s.local.path}
          close={close}
          run={() => void ctl.transfer('down', subject)}
        />
      ) : (
        <Item
          label={`→ ${t('sftp.toRemote')}${suffix}`}
          disabled={s.busy || !s.session}
          close={close}
          run={() => void ctl.transfer('up', subject)}
        />
      )}
      {remote && single && isEditable(entry) && (
        <Item label={`✎ ${t('sftp.edit')}`} close={close} run={() => void ctl.editOpen(entry)} />
      )}
      {single && (
        <Item
          label={t('sftp.rename')}
          close={close}
          run={() => ctl.store.setState({ nameEdit: { pane: side, path: entryKey(entry), text: entry.name } })}
        />
      )}
      <Item label={t('sftp.copyPath')} close={close} run={() => void ctl.copyPaths(subject)} />
      {!remote && single && (
        <Item label={t('sftp.reveal')} close={close} run={() => void ctl.reveal(exactOf(entry, 'path'))} />
      )}
      <hr />
      <Item
        label={`🗑 ${remote ? t('sftp.delete') : t('sftp.trash')}${suffix}`}
        close={close}
        run={() => void ctl.remove(side, subject)}
      />
    </PopupMenu>
  );
}

function TransfersPanel({ ctl }: { ctl: SftpController }) {
  const t = useTranslate();
  const rows = useStore(ctl.store, (s) => s.transfers.rows);
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (list.current) list.current.scrollTop = list.current.scrollHeight;
  }, [rows]);
  return (
    <div className="sftp-transfers" data-transfers>
      <div className="sftp-transfers-head">
        <strong>{t('sftp.details')}</strong>
        <button className="btn ghost" onClick={() => ctl.clearTransfers()}>
          {t('sftp.clear')}
        </button>
      </div>
      <div className="sftp-transfers-list" ref={list}>
        {rows.length === 0 && <div className="sftp-empty">{t('sftp.noTransfers')}</div>}
        {rows.map((r) => {
          const size =
            r.status === 'running' && r.total > 0
              ? `${formatBytes(r.done)} / ${formatBytes(r.total)}`
              : formatBytes(r.total > 0 ? r.total : r.done);
          const state =
            r.status === 'running'
              ? r.total > 0
                ? `${percentOf(r.done, r.total)}%`
                : '…'
              : r.status === 'ok'
                ? '✔'
                : '✖';
          return (
            <div key={r.key} className={`sftp-transfer ${r.status}`}>
              <span>{r.dir === 'up' ? '↑' : '↓'}</span>
              <span className="sftp-name" title={r.error ?? asSeen(r.name)}>
                {asSeen(r.name)}
              </span>
              {r.error && <span className="sftp-transfer-error">{r.error}</span>}
              <span className="sftp-size">{size}</span>
              <span>{state}</span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

function StatusBar({ ctl }: { ctl: SftpController }) {
  const t = useTranslate();
  const s = useStore(ctl.store);
  const p = s.busy ? s.progress : null;
  const percent = p ? percentOf(p.done, p.total) : 0;
  return (
    <footer className="sftp-status">
      {p ? (
        <>
          <span className="sftp-status-text" data-progress>
            {progressLine(p, s.batch, s.speed)}
          </span>
          {s.notice && (
            <span className="sftp-status-notice" role="status" data-notice>
              {s.notice}
            </span>
          )}
          <progress max={100} value={percent} />
          <span>{percent}%</span>
          <button className="btn" title={t('sftp.cancel')} data-cancel onClick={() => ctl.cancel()}>
            {t('sftp.cancel')}
          </button>
        </>
      ) : (
        <>
          <span className="sftp-status-text" data-status>
            {s.status}
          </span>
          <span className="sftp-hint">{t('sftp.dropHint')}</span>
        </>
      )}
      <button
        className={`btn ghost sftp-details${s.busy ? ' live' : ''}`}
        title={t('sftp.details')}
        aria-pressed={s.showTransfers}
        onClick={() => ctl.store.setState({ showTransfers: !s.showTransfers })}
      >
        ⇅{s.transfers.rows.length > 0 ? ` ${s.transfers.rows.length}` : ''}
      </button>
    </footer>
  );
}

const inTextField = (target: EventTarget | null) =>
  target instanceof HTMLElement &&
  (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));

function useWindowWiring(ctl: SftpController) {
  useEffect(() => {
    void ctl.start();
    const group = new SubscriptionGroup()
      .listen<SftpProgress>('sftp-progress', (p) => ctl.onProgress(p))
      .listen<SftpFileDone>('sftp-file-done', (d) => ctl.onFileDone(d))
      .listen<{ name?: unknown }>('sftp-edit-uploaded', (p) => void ctl.onEditUploaded(p))
      .listen<{ error?: unknown }>('sftp-edit-error', (p) => ctl.onEditError(p))
      .listen<{ label?: unknown; text?: unknown }>('sftp-xdrop-done', (p) => {
        if (p?.label === `sftp-${ctl.serverId}` && typeof p.text === 'string')
          ctl.store.setState({ status: p.text });
      })
      .listen(DRAG_EVENTS.enter, () => ctl.state.session && ctl.store.setState({ osHover: true }))
      .listen(DRAG_EVENTS.over, () => ctl.state.session && ctl.store.setState({ osHover: true }))
      .listen(DRAG_EVENTS.leave, () => ctl.store.setState({ osHover: false }))
      .listen<{ paths?: unknown }>(WINDOW_EVENTS.dragDrop, (payload) => {
        ctl.store.setState({ osHover: false });
        const paths = Array.isArray(payload?.paths)
          ? payload.paths.filter((p): p is string => typeof p === 'string')
          : [];
        void ctl.uploadDropped(paths);
      });

    let closing = false;
    group.add(
      currentWindow.onCloseRequested(() => {
        if (closing) {
          void currentWindow.destroy().catch(() => {});
          return;
        }
        closing = true;
        void ctl.close().then(() => currentWindow.destroy().catch(() => {}));
      }),
    );

    const onKey = (e: KeyboardEvent) => {
      if (inTextField(e.target)) return;
      const side = ctl.state.active;
      if (e.key === 'F5') {
        e.preventDefault();
        ctl.refreshBoth();
      } else if (e.key === 'Backspace') {
        e.preventDefault();
        void ctl.up(side);
      } else if (e.key === 'Delete') {
        e.preventDefault();
        void ctl.remove(side, [...ctl.state[side].sel.paths]);
      } else if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') {
        e.preventDefault();
        ctl.selectAll(side);
      }
    };
    const onMenu = (e: MouseEvent) => {
      if (!inTextField(e.target)) e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    window.addEventListener('contextmenu', onMenu);
    return () => {
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('contextmenu', onMenu);
      group.dispose();
      ctl.dispose();
    };
  }, [ctl]);
}

export function SftpWindow({ serverId }: { serverId: string }) {
  const [ctl] = useState(() => makeController(serverId));
  useWindowWiring(ctl);
  const split = useStore(ctl.store, (s) => s.split);
  const osHover = useStore(ctl.store, (s) => s.osHover);
  const showTransfers = useStore(ctl.store, (s) => s.showTransfers);
  const t = useTranslate();
  const { drag, hooks } = useRowDrag(ctl, `sftp-${serverId}`);
  const area = useRef<HTMLDivElement>(null);

  const dragDivider = (e: ReactPointerEvent<HTMLElement>) => {
    const box = area.current?.getBoundingClientRect();
    if (!box) return;
    dragResize(
      (x) => ctl.store.setState({ split: splitAt(x, box.left, box.width) }),
      () => saveSplit(ctl.state.split),
    )(e);
  };

  return (
    <div className={`sftp-window${osHover ? ' os-drop' : ''}`} data-sftp-window>
      <div className="sftp-panes" ref={area}>
        <div className="sftp-side" style={{ width: `calc(${split}% - 3px)` }}>
          <SftpPane side="local" ctl={ctl} drag={hooks} />
        </div>
        <div className="sftp-divider" onPointerDown={dragDivider} />
        <div className="sftp-side grow">
          <SftpPane side="remote" ctl={ctl} drag={hooks} />
        </div>
      </div>
      {showTransfers && <TransfersPanel ctl={ctl} />}
      <StatusBar ctl={ctl} />
      <RowMenu ctl={ctl} />
      {drag && !drag.outside && (
        <div className="sftp-ghost" style={{ left: drag.x + 14, top: drag.y + 10 }}>
          {drag.side === 'local' ? '→ ' : '← '}
          {t('sftp.dragCount', { n: drag.paths.length })}
        </div>
      )}
    </div>
  );
}
