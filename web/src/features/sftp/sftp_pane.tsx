// One side of the file window: its tool bar, path, filter, selection bar,
// column heads and rows.

import { useCallback, useRef, type PointerEvent as ReactPointerEvent } from 'react';
import { useStore } from 'zustand';
import type { FileEntry } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { dragResize } from '../../ui/drag_resize';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { formatBytes } from '../../ui/format_bytes';
import type { PaneSide, SftpController } from './sftp_controller';
import { InlineField } from './inline_field';
import { localDriveOf } from './sftp_paths';
import { columnAfterDrag, saveColumns } from './sftp_prefs';
import {
  entryIcon,
  entryKey,
  entryLabel,
  formatMtime,
  isEditable,
  isUnusableName,
  shownName,
  notCopiedText,
  specialKind,
  type SortKey,
} from './sftp_rows';
import { asSeen } from '../../ui/shown_text';

export interface PaneDragHooks {
  /** A left press on a row that may become a drag. */
  press(side: PaneSide, entry: FileEntry, e: ReactPointerEvent): void;
  /** True right after a drag ended, so its release does not also click. */
  suppressClick(): boolean;
  /** The pane a drag of the other pane hovers, drawn as the drop target. */
  target: PaneSide | null;
}

/** A row's height before it is drawn and measured: one line of the list's text. */
const ROW_HEIGHT = 24;

export function SftpPane(props: { side: PaneSide; ctl: SftpController; drag: PaneDragHooks }) {
  const { side, ctl, drag } = props;
  const t = useTranslate();
  const s = useStore(ctl.store);
  const p = s[side];
  const rows = ctl.rows(side);
  const list = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((i: number) => entryKey(rows[i]), [rows]);
  const drawn = useRowWindow({ count: rows.length, scroller: list, rowHeight: ROW_HEIGHT, keyOf });
  const remote = side === 'remote';
  const noSession = s.session === null;
  const canUp = ctl.canGoUp(side);
  const sortMark = (key: SortKey) => (p.sort.key === key ? (p.sort.asc ? ' ↑' : ' ↓') : '');
  const transferDisabled = remote ? s.busy || !s.local.path : noSession || s.busy;
  const transfer = (paths: string[]) => void ctl.transfer(remote ? 'down' : 'up', paths);
  const title = remote ? `🌐 ${s.serverName || t('sftp.remotePane')}` : `💻 ${t('sftp.localPane')}`;

  // The handle sits on the column's left edge: moving it left widens the column.
  const resizeColumn = (key: 'size' | 'mtime') => (e: ReactPointerEvent<HTMLElement>) => {
    const startX = e.clientX;
    const start = ctl.state.cols[key];
    dragResize(
      (x) =>
        ctl.store.setState((st) => ({ cols: { ...st.cols, [key]: columnAfterDrag(start, x - startX) } })),
      () => saveColumns(ctl.state.cols),
    )(e);
  };

  const pathEditing = s.pathEdit?.pane === side;
  const gridStyle = { gridTemplateColumns: `24px minmax(0, 1fr) ${s.cols.size}px ${s.cols.mtime}px 84px` };

  return (
    <section
      className={`sftp-pane${drag.target === side ? ' drop-target' : ''}`}
      data-pane={side}
      onPointerDownCapture={() => ctl.store.setState({ active: side })}
    >
      <header className="sftp-pane-head">
        <strong className="sftp-pane-title">{asSeen(title)}</strong>
        {!remote && s.drives.length > 1 && (
          <select
            className="sftp-drives"
            value={localDriveOf(p.path)}
            onChange={(e) => void ctl.listLocal(e.target.value)}
          >
            {s.drives.map((d) => (
              <option key={d} value={d}>
                {d}
              </option>
            ))}
          </select>
        )}
      </header>
      <div className="sftp-tools">
        <button
          className="btn"
          disabled={!canUp}
          title={`${t('sftp.up')} (Backspace)`}
          onClick={() => void ctl.up(side)}
        >
          {t('sftp.up')}
        </button>
        {!remote && (
          <>
            <button
              className="btn"
              disabled={!s.special}
              title={t('sftp.homeBtn')}
              onClick={() => s.special && void ctl.listLocal(s.special.home)}
            >
              ⌂
            </button>
            {(
              [
                ['sftp.desktopBtn', s.special?.desktop, '🖥'],
                ['sftp.downloadsBtn', s.special?.downloads, '⬇'],
              ] as const
            ).map(
              ([key, folder, icon]) =>
                folder && (
                  <button key={key} className="btn" title={t(key)} onClick={() => void ctl.listLocal(folder)}>
                    {icon}
                  </button>
                ),
            )}
          </>
        )}
        <button
          className="btn"
          data-refresh
          disabled={remote ? noSession : !p.path}
          title={`${t('sftp.refresh')} (F5)`}
          onClick={() => void ctl.refresh(side)}
        >
          ⟳
        </button>
        <button
          className="btn"
          data-new-folder
          disabled={remote ? noSession || s.busy : !p.path}
          title={t('sftp.newFolder')}
          onClick={() => ctl.store.setState({ [side]: { ...p, newFolder: '' } })}
        >
          {t('sftp.newFolder')}
        </button>
      </div>
      <div className="sftp-path">
        {pathEditing ? (
          <input
            className="sftp-inline"
            autoFocus
            value={s.pathEdit!.text}
            onChange={(e) => ctl.store.setState({ pathEdit: { pane: side, text: e.target.value } })}
            onKeyDown={(e) => {
              e.stopPropagation();
              if (e.key === 'Escape') ctl.store.setState({ pathEdit: null });
              if (e.key === 'Enter') {
                const typed = s.pathEdit!.text.trim();
                ctl.store.setState({ pathEdit: null });
                if (typed) void ctl.list(side, typed);
              }
            }}
            onBlur={() => ctl.store.setState({ pathEdit: null })}
          />
        ) : (
          <code
            className="sftp-path-label"
            data-path-label
            onClick={() => ctl.store.setState({ pathEdit: { pane: side, text: p.path } })}
          >
            {asSeen(p.path)}
          </code>
        )}
      </div>
      <div className="sftp-filter">
        <input
          value={p.filter}
          placeholder={t('sftp.filter')}
          onChange={(e) => ctl.setFilter(side, e.target.value)}
          onKeyDown={(e) => e.stopPropagation()}
        />
        {p.filter && (
          <button className="btn ghost" title={t('sftp.filterClear')} onClick={() => ctl.setFilter(side, '')}>
            ×
          </button>
        )}
        <button
          className={`btn ghost${s.showHidden ? '' : ' crossed'}`}
          data-hidden-toggle
          aria-pressed={s.showHidden}
          title={t('sftp.hidden')}
          onClick={() => ctl.toggleHidden()}
        >
          .*
        </button>
      </div>
      {p.newFolder !== null && (
        <div className="sftp-new-folder">
          <InlineField
            initial=""
            blurCommits={false}
            hint={t('sftp.newFolderPrompt')}
            commit={(text) => void ctl.makeFolder(side, text)}
            cancel={() => ctl.store.setState({ [side]: { ...ctl.state[side], newFolder: null } })}
          />
        </div>
      )}
      {p.sel.paths.size > 0 && (
        <div className="sftp-selbar" data-selbar>
          <span>{t('sftp.selCount', { n: p.sel.paths.size })}</span>
          <button className="btn" disabled={transferDisabled} onClick={() => transfer([...p.sel.paths])}>
            {remote ? `← ${t('sftp.downloadHere')}` : `→ ${t('sftp.toRemote')}`}
          </button>
          <button className="btn danger" onClick={() => void ctl.remove(side, [...p.sel.paths])}>
            ✕
          </button>
          <button className="btn ghost" onClick={() => ctl.clearSelection(side)}>
            {t('sftp.clearSel')}
          </button>
        </div>
      )}
      <div className="sftp-cols" style={gridStyle}>
        <span />
        <button className="sftp-col" onClick={() => ctl.sortBy(side, 'name')}>
          {t('sftp.colName')}
          {sortMark('name')}
        </button>
        <button className="sftp-col num" onClick={() => ctl.sortBy(side, 'size')}>
          <i className="sftp-col-grip" onPointerDown={resizeColumn('size')} />
          {t('sftp.colSize')}
          {sortMark('size')}
        </button>
        <button className="sftp-col" onClick={() => ctl.sortBy(side, 'mtime')}>
          <i className="sftp-col-grip" onPointerDown={resizeColumn('mtime')} />
          {t('sftp.colMtime')}
          {sortMark('mtime')}
        </button>
        <span />
      </div>
      <div
        ref={list}
        className="sftp-list"
        role="listbox"
        aria-multiselectable
        onClick={(e) => {
          if (e.target === e.currentTarget && !drag.suppressClick()) ctl.clearSelection(side);
        }}
        onContextMenu={(e) => {
          if (e.target !== e.currentTarget) return;
          e.preventDefault();
          ctl.openMenu(side, e.clientX, e.clientY, null);
        }}
      >
        {rows.length === 0 && <div className="sftp-empty">{remote ? s.status : asSeen(p.path)}</div>}
        <WindowRows rows={drawn}>
          {(index, measure) => {
            const entry = rows[index];
            const selected = p.sel.paths.has(entryKey(entry));
            const editing = s.nameEdit?.pane === side && s.nameEdit.path === entryKey(entry);
            const link = entry.kind === 'link';
            const special = specialKind(entry);
            const notCopied = notCopiedText(entry, t);
            // A name that cannot be one here is shown greyed and is never
            // selected, dragged, opened or acted on: its path would name another file.
            const unusable = isUnusableName(entry.name);
            const nameTitle = unusable
              ? `${shownName(entry.name)}: ${t('sftp.unusableName')}`
              : link
                ? `${entry.name}: ${t('sftp.linkTo', { target: entry.target ?? '' })}`
                : (notCopied ?? entry.name);
            return (
              <div
                key={entryKey(entry)}
                {...measure}
                className={`sftp-row${selected ? ' selected' : ''}${unusable ? ' unusable' : ''}`}
                role="option"
                aria-selected={selected}
                aria-disabled={unusable || undefined}
                data-name={shownName(entry.name)}
                style={gridStyle}
                onPointerDown={(e) => !unusable && drag.press(side, entry, e)}
                onClick={(e) => {
                  if (drag.suppressClick()) return;
                  ctl.click(side, index, { ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey });
                }}
                onDoubleClick={() => ctl.open(side, entry)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  if (!unusable) ctl.openMenu(side, e.clientX, e.clientY, entry);
                }}
              >
                <span className={`sftp-icon ${entryIcon(entry)}`} aria-hidden />
                {editing ? (
                  <InlineField
                    initial={s.nameEdit!.text}
                    blurCommits
                    commit={(text) => {
                      ctl.store.setState({ nameEdit: { pane: side, path: entryKey(entry), text } });
                      void ctl.commitRename();
                    }}
                    cancel={() => ctl.store.setState({ nameEdit: null })}
                  />
                ) : (
                  <span className="sftp-name" title={nameTitle}>
                    {entryLabel(entry)}
                  </span>
                )}
                <span className="sftp-size">
                  {entry.isDir || link ? '' : (special ?? formatBytes(entry.size))}
                </span>
                <span className="sftp-mtime">{formatMtime(entry.mtime)}</span>
                {unusable ? (
                  <span className="sftp-actions" />
                ) : (
                  <span className="sftp-actions" onPointerDown={(e) => e.stopPropagation()}>
                    {remote && isEditable(entry) && (
                      <button
                        className="btn ghost"
                        title={t('sftp.edit')}
                        onClick={() => void ctl.editOpen(entry)}
                      >
                        ✎
                      </button>
                    )}
                    <button
                      className="btn ghost"
                      data-transfer
                      disabled={transferDisabled}
                      title={remote ? t('sftp.downloadHere') : t('sftp.toRemote')}
                      onClick={(e) => {
                        e.stopPropagation();
                        transfer([entryKey(entry)]);
                      }}
                    >
                      {remote ? '←' : '→'}
                    </button>
                    <button
                      className="btn ghost"
                      data-remove
                      title={remote ? t('sftp.delete') : t('sftp.trash')}
                      onClick={(e) => {
                        e.stopPropagation();
                        void ctl.remove(side, [entryKey(entry)]);
                      }}
                    >
                      ✕
                    </button>
                  </span>
                )}
              </div>
            );
          }}
        </WindowRows>
      </div>
    </section>
  );
}
