// The side panel's Files view: one folder at a time on this PC or on a
// server with a connected SSH pane, for quick looks beside the terminal.
// Remote folders are read over SFTP sessions the view opens for itself and
// ends when the panel closes.

import { dropOnAssistant } from '../assistant/assistant_frame';
import { useCallback, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { FileEntry } from '../../api/records';
import { useTranslate } from '../../ui/use_translate';
import { backendApi } from '../../ipc/backend_api';
import { invokeCommand } from '../../ipc/invoke';
import { saveDialog } from '../../ipc/shell_dialogs';
import { readText, writeText } from '../../ipc/local_storage';
import { useStore } from '../../store/main_access';
import { copyText } from '../../ui/clipboard';
import { Item, PopupMenu } from '../../ui/popup_menu';
import { askConfirm } from '../../ui/question_cards';
import { paneBySession } from '../coord/coord_bridge';
import { findPane } from '../tabs/layout';
import { terminalSessionOf } from '../terminal/session_registry';
import {
  acceptedRename,
  filesChild,
  filesChildExact,
  filesLast,
  filesOrder,
  filesParent,
  freeFolderName,
  shortSize,
} from './files_rules';
import { InlineField } from './inline_field';
import { useRowWindow, WindowRows } from '../../ui/row_window';
import { entryIcon, entryLabel, isUnusableName, notCopiedText, shownName } from './sftp_rows';
import { usePanelHost } from '../sessions/host_picker';
import { asSeen } from '../../ui/shown_text';
import { bytesOf, exactOf, parentExact, textOf, type Exact } from '../../api/exact';
import { paneFolderOf } from '../tabs/pane_folder';

const HINT_KEY = 'corvella.filesHintDismissed';
/** A row's height before it is drawn and measured. */
const ROW_HEIGHT = 22;
const DRAG_START = 8;
const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

/** The host and folder of the active tab's active pane, the folder by its exact bytes. */
function useActivePlace(): { host: string; folder: Exact } | null {
  const paneOf = (s: ReturnType<typeof useStore.getState>) => {
    const tab = s.tabs.find((t) => t.id === s.activeTabId);
    return tab ? findPane(tab.layout, tab.activePaneId) : undefined;
  };
  const host = useStore((s) => {
    const pane = paneOf(s);
    if (!pane) return null;
    return pane.kind === 'ssh' && pane.serverId ? pane.serverId : 'local';
  });
  // Text and bytes apart: a selector answers a value that compares equal from one call to the next.
  const folderText = useStore((s) => {
    const pane = paneOf(s);
    return pane ? textOf(paneFolderOf(pane) ?? '') : '';
  });
  const folderBytes = useStore((s) => {
    const pane = paneOf(s);
    return pane ? bytesOf(paneFolderOf(pane) ?? '') : null;
  });
  if (host === null) return null;
  return { host, folder: folderBytes === null ? folderText : { text: folderText, bytes: folderBytes } };
}

/** Types a path into the pane with this session id, quoted for its shell. */
function typePathInto(sessionId: string | undefined, path: string): void {
  const found = paneBySession(useStore.getState().tabs, sessionId);
  if (found) terminalSessionOf(found.pane.id)?.typePaths([path]);
}

function activeSessionId(): string | undefined {
  const s = useStore.getState();
  const tab = s.tabs.find((t) => t.id === s.activeTabId);
  return tab ? findPane(tab.layout, tab.activePaneId)?.sessionId : undefined;
}

export function FilesView() {
  const t = useTranslate();
  const place = useActivePlace();
  const { host } = usePanelHost();
  const [pathField, setPathField] = useState('');
  const [folder, setFolder] = useState('');
  const [entries, setEntries] = useState<FileEntry[] | null>(null);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [nameEdit, setNameEdit] = useState<{ path: string; text: string } | null>(null);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: FileEntry | null } | null>(null);
  const [ghost, setGhost] = useState<{ x: number; y: number; name: string } | null>(null);
  const [hint, setHint] = useState(() => readText(HINT_KEY) !== '1');
  const folders = useRef(new Map<string, Exact>());
  const sessions = useRef(new Map<string, string>());
  const suppress = useRef(false);
  const listBox = useRef<HTMLDivElement>(null);
  const shown = entries ?? [];
  const keyOf = useCallback((i: number) => shown[i].path, [shown]);
  const drawn = useRowWindow({ count: shown.length, scroller: listBox, rowHeight: ROW_HEIGHT, keyOf });
  const toast = (text: string, ms: number, variant: 'warn' | 'success' = 'warn') =>
    useStore.getState().showToast(text, ms, variant);

  const forget = (serverId: string) => {
    const id = sessions.current.get(serverId);
    sessions.current.delete(serverId);
    if (id) backendApi.sftpDisconnect(id).catch(() => {});
  };

  const listRemote = async (serverId: string, wanted: Exact): Promise<[Exact, FileEntry[]]> => {
    const held = sessions.current.get(serverId);
    if (held && wanted) {
      try {
        return [wanted, await backendApi.sftpList(held, wanted)];
      } catch {
        // The session may have died with its connection: open a fresh one.
        forget(serverId);
      }
    }
    let session = sessions.current.get(serverId);
    let fresh = false;
    let where: Exact = wanted;
    if (!session) {
      const opened = await backendApi.sftpConnect(serverId);
      session = opened.id;
      fresh = true;
      sessions.current.set(serverId, session);
      if (!where) where = opened.home;
    }
    where = where || '.';
    try {
      return [where, await backendApi.sftpList(session, where)];
    } catch (e) {
      if (!fresh) forget(serverId);
      throw e;
    }
  };

  const list = useCallback(
    async (forHost: string, given?: Exact) => {
      setLoading(true);
      setError(null);
      let wanted: Exact = given ?? folders.current.get(forHost) ?? '';
      if (given === undefined && !wanted && place?.host === forHost) wanted = place.folder;
      try {
        let where: Exact;
        let found: FileEntry[];
        if (forHost === 'local') {
          where = wanted || (await backendApi.localHomeDir());
          found = await backendApi.listLocalDir(where);
        } else {
          [where, found] = await listRemote(forHost, wanted);
          found = filesOrder(found);
        }
        folders.current.set(forHost, where);
        setFolder(textOf(where));
        setPathField(textOf(where));
        setEntries(found);
      } catch (e) {
        setError(errorText(e));
        setEntries(null);
      } finally {
        setLoading(false);
      }
    },
    // The pane's place is read as the listing starts; it does not list again by itself.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [place?.host, place && textOf(place.folder), place && bytesOf(place.folder)],
  );

  useEffect(() => {
    void list(host);
    // Listing follows the chosen host only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [host]);
  useEffect(
    () => () => {
      for (const serverId of [...sessions.current.keys()]) forget(serverId);
    },
    [],
  );

  const remote = host !== 'local';
  const session = () => sessions.current.get(host);
  const relist = () => void list(host);

  const openEntry = async (entry: FileEntry) => {
    if (entry.isDir) return void list(host, exactOf(entry, 'path'));
    // A FIFO, socket or device is never opened: its open could wait for ever.
    const notCopied = notCopiedText(entry, t);
    if (notCopied !== null) return void toast(notCopied, 5000);
    if (!remote) {
      await invokeCommand('plugin:opener|open_path', { path: entry.path }).catch((e) =>
        toast(errorText(e), 5000),
      );
      return;
    }
    const id = session();
    if (id) await backendApi.sftpEditOpen(id, exactOf(entry, 'path')).catch((e) => toast(errorText(e), 5000));
  };

  // The folder by its exact bytes: the shell opens in the folder listed, whatever its name.
  const newTabHere = (path: Exact) => {
    const store = useStore.getState();
    store.toggleSessions(false);
    if (!remote) return void store.openLocalTabInFolder(path);
    const server = store.servers.find((s) => s.id === host);
    const shown = textOf(path);
    if (server) store.openSshTab(server, null, { cwd: path, title: filesLast(shown) || shown });
  };

  const remove = async (entry: FileEntry) => {
    const question = remote
      ? t('files.delConfirmRemote', { name: entry.name })
      : t('files.delConfirmLocal', { name: entry.name });
    if (!(await askConfirm(question))) return;
    try {
      if (!remote) await backendApi.localTrash(exactOf(entry, 'path'));
      else {
        const id = session();
        if (!id) return;
        await backendApi.sftpRemove(id, exactOf(entry, 'path'), entry.isDir);
      }
    } catch (e) {
      toast(errorText(e), 6000);
    }
    relist();
  };

  const commitRename = async (entry: FileEntry, typed: string) => {
    setNameEdit(null);
    const name = acceptedRename(entry.name, typed);
    const parent = filesParent(entry.path);
    if (name === null || parent === null) return;
    const from = exactOf(entry, 'path');
    const target = filesChildExact(parentExact(from, (p) => filesParent(p) ?? p), name);
    try {
      if (!remote) await backendApi.localRename(from, target);
      else {
        const id = session();
        if (!id) return;
        await backendApi.sftpRename(id, from, target);
      }
    } catch (e) {
      toast(errorText(e), 6000);
    }
    relist();
  };

  const newFolder = async () => {
    if (!folder) return;
    const name = freeFolderName(t('files.newFolder'), entries ?? []);
    const path = filesChild(folder, name);
    const exact = filesChildExact(folders.current.get(host) ?? folder, name);
    try {
      if (!remote) await backendApi.localMkdir(exact);
      else {
        const id = session();
        if (!id) return;
        await backendApi.sftpMkdir(id, exact);
      }
    } catch (e) {
      toast(errorText(e), 6000);
      return;
    }
    await list(host);
    setNameEdit({ path, text: name });
  };

  const download = async (entry: FileEntry) => {
    const id = session();
    if (!id) return;
    const target = await saveDialog({ title: t('files.menuDownload'), defaultPath: entry.name }).catch(
      () => null,
    );
    if (!target) return;
    toast(t('files.downloading'), 0, 'success');
    try {
      await backendApi.sftpDownload(id, exactOf(entry, 'path'), target);
      toast(t('files.downloaded'), 3000, 'success');
    } catch (e) {
      toast(errorText(e), 6000);
    }
  };

  const copyPath = async (path: string) => {
    await copyText(path);
    toast(t('term.copied'), 1200, 'success');
  };

  const pressRow = (entry: FileEntry, e: ReactPointerEvent<HTMLElement>) => {
    if (e.button !== 0 || nameEdit) return;
    const startX = e.clientX;
    const startY = e.clientY;
    const row = e.currentTarget;
    const pointer = e.pointerId;
    let dragging = false;
    const move = (ev: PointerEvent) => {
      if (!dragging) {
        if (Math.abs(ev.clientX - startX) + Math.abs(ev.clientY - startY) < DRAG_START) return;
        dragging = true;
        try {
          row.setPointerCapture(pointer);
        } catch {
          // The moves still arrive while the pointer stays over the row.
        }
      }
      setGhost({ x: ev.clientX, y: ev.clientY, name: filesLast(entry.path) });
    };
    const finish = (ev: PointerEvent, drop: boolean) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
      if (!dragging) return;
      setGhost(null);
      suppress.current = true;
      setTimeout(() => (suppress.current = false), 0);
      if (!drop) return;
      const zone = document
        .elementFromPoint(ev.clientX, ev.clientY)
        ?.closest<HTMLElement>('[data-drop-zone]');
      const ref = { kind: 'file' as const, host, path: entry.path, label: filesLast(entry.path) };
      if (dropOnAssistant(zone?.dataset.dropZone, ref)) return;
      const under = document
        .elementFromPoint(ev.clientX, ev.clientY)
        ?.closest<HTMLElement>('[data-session-id]');
      if (under) typePathInto(under.dataset.sessionId, entry.path);
    };
    const up = (ev: PointerEvent) => finish(ev, true);
    const cancel = (ev: PointerEvent) => finish(ev, false);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
  };

  // A name field opens on its row wherever the order put it, drawn or not.
  const editing = nameEdit?.path;
  useEffect(() => {
    const at = editing === undefined ? -1 : shown.findIndex((e) => e.path === editing);
    if (at >= 0) drawn.scrollToIndex(at);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [editing]);

  const closeMenu = () => setMenu(null);
  const parent = folder ? filesParent(folder) : null;
  const followable = place !== null && place.host === host && place.folder !== '';

  return (
    <div className="files-view" data-files-view>
      <div className="files-tools">
        <input
          value={pathField}
          placeholder={t('files.path')}
          onChange={(e) => setPathField(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && pathField.trim()) void list(host, pathField.trim());
          }}
        />
        <button
          className="btn ghost"
          title={t('files.followTerminal')}
          disabled={!followable}
          onClick={() => place && void list(host, place.folder)}
        >
          ⤓
        </button>
        <button
          className={`btn ghost${loading ? ' spinning' : ''}`}
          title={t('sessions.refresh')}
          onClick={relist}
        >
          ⟳
        </button>
        <button
          className="btn ghost"
          data-open-outside
          title={remote ? t('files.openSftp') : t('files.openOs')}
          onClick={() => {
            if (remote) {
              const server = useStore.getState().servers.find((s) => s.id === host);
              if (server) useStore.getState().openSftp(server);
            } else if (folder) {
              invokeCommand('plugin:opener|open_path', { path: folder }).catch((e) =>
                toast(errorText(e), 5000),
              );
            }
          }}
        >
          ⧉
        </button>
      </div>
      <div
        ref={listBox}
        className="files-list"
        onContextMenu={(e) => {
          e.preventDefault();
          if (e.target === e.currentTarget) setMenu({ x: e.clientX, y: e.clientY, entry: null });
        }}
      >
        {loading ? (
          <div className="files-note">{t('files.reading')}</div>
        ) : error !== null ? (
          <div className="files-note warn">{error}</div>
        ) : (
          <>
            {parent !== null && (
              <div className="files-row" onClick={() => void list(host, parent)}>
                <span className="sftp-icon dir" aria-hidden />
                <span className="sftp-name">..</span>
              </div>
            )}
            {entries?.length === 0 && <div className="files-note">{t('files.empty')}</div>}
            <WindowRows rows={drawn}>
              {(index, measure) => {
                const entry = shown[index];
                // A name that cannot be one here is shown greyed and never
                // opened, dragged or acted on: its path would name another file.
                return isUnusableName(entry.name) ? (
                  <div
                    key={entry.path}
                    {...measure}
                    className="files-row unusable"
                    aria-disabled
                    data-name={shownName(entry.name)}
                    title={`${shownName(entry.name)}: ${t('sftp.unusableName')}`}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                    }}
                  >
                    <span className={`sftp-icon ${entryIcon(entry)}`} aria-hidden />
                    <span className="sftp-name">{entryLabel(entry)}</span>
                  </div>
                ) : (
                  <div
                    key={entry.path}
                    {...measure}
                    className="files-row"
                    data-name={entry.name}
                    title={
                      entry.mtime > 0
                        ? `${asSeen(entry.path)}\n${new Date(entry.mtime * 1000).toLocaleString()}`
                        : asSeen(entry.path)
                    }
                    onPointerDown={(e) => pressRow(entry, e)}
                    onClick={() => {
                      if (suppress.current || nameEdit?.path === entry.path) return;
                      if (entry.isDir) void list(host, entry.path);
                    }}
                    onDoubleClick={() => void openEntry(entry)}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      e.stopPropagation();
                      setMenu({ x: e.clientX, y: e.clientY, entry });
                    }}
                  >
                    <span className={`sftp-icon ${entryIcon(entry)}`} aria-hidden />
                    {nameEdit?.path === entry.path ? (
                      <InlineField
                        initial={nameEdit.text}
                        blurCommits
                        commit={(text) => void commitRename(entry, text)}
                        cancel={() => setNameEdit(null)}
                      />
                    ) : (
                      <span className="sftp-name">{entryLabel(entry)}</span>
                    )}
                    {!entry.isDir && entry.kind !== 'link' && (
                      <span className="files-size">{shortSize(entry.size)}</span>
                    )}
                  </div>
                );
              }}
            </WindowRows>
          </>
        )}
      </div>
      {hint && (
        <div className="files-hint">
          <span>{t('files.hint')}</span>
          <button
            className="btn ghost"
            title={t('common.close')}
            onClick={() => {
              writeText(HINT_KEY, '1');
              setHint(false);
            }}
          >
            ×
          </button>
        </div>
      )}
      {menu && (
        <PopupMenu at={menu} close={closeMenu} className="files-menu">
          {menu.entry ? (
            <>
              {notCopiedText(menu.entry, t) !== null ? (
                // What the row is, in place of an Open or Download it cannot have.
                <Item label={notCopiedText(menu.entry, t)!} disabled close={closeMenu} run={() => {}} />
              ) : (
                <Item
                  label={menu.entry.isDir ? t('files.menuOpenDir') : t('files.menuOpen')}
                  close={closeMenu}
                  run={() => void openEntry(menu.entry!)}
                />
              )}
              {menu.entry.isDir && (
                <Item
                  label={t('files.menuNewTab')}
                  close={closeMenu}
                  run={() => newTabHere(exactOf(menu.entry!, 'path'))}
                />
              )}
              <Item
                label={t('files.menuInsert')}
                close={closeMenu}
                run={() => typePathInto(activeSessionId(), menu.entry!.path)}
              />
              <Item
                label={t('files.menuCopyPath')}
                close={closeMenu}
                run={() => void copyPath(menu.entry!.path)}
              />
              {remote && !menu.entry.isDir && notCopiedText(menu.entry, t) === null && (
                <Item
                  label={t('files.menuDownload')}
                  close={closeMenu}
                  run={() => void download(menu.entry!)}
                />
              )}
              {!remote && (
                <Item
                  label={t('files.menuReveal')}
                  close={closeMenu}
                  run={() =>
                    void backendApi.localReveal(menu.entry!.path).catch((e) => toast(errorText(e), 5000))
                  }
                />
              )}
              <hr />
              <Item
                label={t('files.menuRename')}
                close={closeMenu}
                run={() => setNameEdit({ path: menu.entry!.path, text: menu.entry!.name })}
              />
              <Item
                label={remote ? t('files.menuDeleteRemote') : t('files.menuDeleteLocal')}
                close={closeMenu}
                run={() => void remove(menu.entry!)}
              />
            </>
          ) : (
            <>
              <Item label={t('files.menuNewFolder')} close={closeMenu} run={() => void newFolder()} />
              {folder && (
                <Item label={t('files.menuNewTab')} close={closeMenu} run={() => newTabHere(folders.current.get(host) ?? folder)} />
              )}
              {folder && (
                <Item label={t('files.menuCopyPath')} close={closeMenu} run={() => void copyPath(folder)} />
              )}
              <hr />
              <Item label={t('sessions.refresh')} close={closeMenu} run={relist} />
            </>
          )}
        </PopupMenu>
      )}
      {ghost && (
        <div className="sftp-ghost" style={{ left: ghost.x + 12, top: ghost.y + 14 }}>
          {asSeen(ghost.name)}
        </div>
      )}
    </div>
  );
}
