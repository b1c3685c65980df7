// The file window's state and what it does: one SFTP session of its own for
// the server's side, the local file commands for this PC's side, and the
// batches of uploads and downloads between them. The view only renders this
// state and calls these operations.

import { createStore, type StoreApi } from 'zustand/vanilla';
import type { FileEntry, SpecialDirs } from '../../api/records';
import type { BackendApi } from '../../generated/backendApi';
import type { MessageParams } from '../../i18n/translate';
import { readConnectError } from '../terminal/connect_errors';
import { rememberLast } from '../../ui/remember_last';
import { childIn, localIsRoot, localParent, nameOfPath, remoteParent } from './sftp_paths';
import { exactOf, parentExact, textOf, type Exact } from '../../api/exact';
import {
  loadColumns,
  loadHidden,
  loadSplit,
  saveHidden,
  saveLastPath,
  type ColumnWidths,
} from './sftp_prefs';
import {
  clickSelect,
  DEFAULT_SORT,
  entriesOf,
  isUnusableName,
  nextSort,
  NO_SELECTION,
  entryKey,
  pathOfKey,
  filteredRows,
  selectableRows,
  sortedRows,
  notCopiedText,
  type Selection,
  type SortKey,
  type SortOrder,
} from './sftp_rows';
import {
  clashingNames,
  IDLE_SPEED,
  NO_ROWS,
  rowsOnFileDone,
  rowsOnProgress,
  runBatch,
  speedOnProgress,
  type BatchItem,
  type Direction,
  type SftpFileDone,
  type SftpProgress,
  type SpeedMeter,
  type TransferRows,
} from './sftp_transfers';

export type PaneSide = 'local' | 'remote';

/** The folders a batch copies into, fixed as it starts. */
interface BatchFolders {
  local: Exact;
  remote: Exact;
}

export interface PaneState {
  /** The folder as shown. */
  path: string;
  /** The folder as it is, for the commands that act in it. */
  exact: Exact;
  entries: FileEntry[];
  sel: Selection;
  sort: SortOrder;
  filter: string;
  /** The text of the open new-folder field, or null while it is closed. */
  newFolder: string | null;
}

export interface SftpState {
  session: string | null;
  serverName: string;
  status: string;
  busy: boolean;
  local: PaneState;
  remote: PaneState;
  drives: string[];
  special: SpecialDirs | null;
  showHidden: boolean;
  active: PaneSide;
  nameEdit: { pane: PaneSide; path: string; text: string } | null;
  pathEdit: { pane: PaneSide; text: string } | null;
  menu: { pane: PaneSide; x: number; y: number; entry: FileEntry | null } | null;
  cols: ColumnWidths;
  split: number;
  batch: { item: number; count: number } | null;
  progress: SftpProgress | null;
  /** A refusal said while a batch runs: its progress line takes the place of the status line. */
  notice: string | null;
  speed: number;
  transfers: TransferRows;
  showTransfers: boolean;
  osHover: boolean;
  /** True while a desktop drop waits for its clash question. */
  dropAsking: boolean;
}

const pane = (path: string): PaneState => ({
  path,
  exact: path,
  entries: [],
  sel: NO_SELECTION,
  sort: DEFAULT_SORT,
  filter: '',
  newFolder: null,
});

export function initialSftpState(status: string): SftpState {
  return {
    session: null,
    serverName: '',
    status,
    busy: false,
    local: pane(''),
    remote: pane('/'),
    drives: [],
    special: null,
    showHidden: loadHidden(),
    active: 'remote',
    nameEdit: null,
    pathEdit: null,
    menu: null,
    cols: loadColumns(),
    split: loadSplit(),
    batch: null,
    progress: null,
    notice: null,
    speed: 0,
    transfers: NO_ROWS,
    showTransfers: false,
    osHover: false,
    dropAsking: false,
  };
}

export type SftpApi = Pick<
  BackendApi,
  | 'sftpConnect'
  | 'sftpDisconnect'
  | 'sftpList'
  | 'sftpMkdir'
  | 'sftpRename'
  | 'sftpRemove'
  | 'sftpUpload'
  | 'sftpDownload'
  | 'sftpSetCancel'
  | 'sftpEditOpen'
  | 'trustHostKey'
  | 'loadConfig'
  | 'localList'
  | 'localDrives'
  | 'localSpecialDirs'
  | 'localMkdir'
  | 'localRename'
  | 'localTrash'
  | 'localReveal'
>;

export interface SftpDeps {
  api: SftpApi;
  t: (key: string, params?: MessageParams) => string;
  confirm: (text: string) => Promise<boolean>;
  copyText: (text: string) => Promise<void>;
  now: () => number;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class SftpController {
  readonly store: StoreApi<SftpState>;
  private alive = true;
  private cancelRequested = false;
  private meter: SpeedMeter = IDLE_SPEED;
  /** Remote listings under way; busy while any runs. */
  private listings = 0;
  /** A batch from its first question to its end: a second one is refused meanwhile. */
  private batchOpen = false;
  /** A batch past its question: busy, its progress line and Cancel shown, until it ends. */
  private batchRunning = false;

  constructor(
    readonly serverId: string,
    private readonly deps: SftpDeps,
  ) {
    this.store = createStore<SftpState>(() => initialSftpState(deps.t('sftp.connecting')));
  }

  get state(): SftpState {
    return this.store.getState();
  }

  private set(patch: Partial<SftpState>) {
    this.store.setState(patch);
  }

  private setPane(side: PaneSide, patch: Partial<PaneState>) {
    this.store.setState((s) => ({ [side]: { ...s[side], ...patch } }) as Partial<SftpState>);
  }

  /** Busy while a listing or a batch runs; a listing that ends leaves a running batch busy. */
  private settleBusy() {
    this.set({ busy: this.listings > 0 || this.batchRunning });
  }

  private fail(e: unknown) {
    this.set({ status: this.deps.t('sftp.error', { err: errorText(e) }) });
  }

  // Every render and click asks for a pane's rows: a listing is sorted once
  // per order and filtered once per keystroke, and the same rows come back between.
  private readonly sorted = { local: rememberLast(sortedRows), remote: rememberLast(sortedRows) };
  private readonly shown = { local: rememberLast(filteredRows), remote: rememberLast(filteredRows) };

  rows(side: PaneSide): FileEntry[] {
    const p = this.state[side];
    return this.shown[side](this.sorted[side](p.entries, p.sort), p.filter, this.state.showHidden);
  }

  // The count of the server's rows the status line gave last: the hidden
  // switch and the filter change it only while the line still shows it.
  private counted: string | null = null;

  private countShown() {
    this.counted = this.deps.t('sftp.items', { n: this.rows('remote').length });
    this.set({ status: this.counted });
  }

  private recount() {
    if (this.counted !== null && this.state.status === this.counted) this.countShown();
  }

  // ---- start and end ----

  /** Connects, names the server and lists this PC's home, all at once. */
  start(): Promise<unknown> {
    return Promise.all([this.connect(), this.loadServerName(), this.startLocal()]);
  }

  private async connect(): Promise<void> {
    const { api, t } = this.deps;
    let asked = false;
    for (;;) {
      try {
        const session = await api.sftpConnect(this.serverId);
        if (!this.alive) {
          api.sftpDisconnect(session.id).catch(() => {});
          return;
        }
        this.set({ session: session.id });
        await this.listRemote(session.home);
        return;
      } catch (e) {
        if (!this.alive) return;
        const text = errorText(e);
        const reading = readConnectError(text);
        if (asked || reading.kind !== 'hostUnknown' || !/^\d+$/.test(reading.port)) {
          this.fail(text);
          return;
        }
        asked = true;
        if (!(await this.deps.confirm(t('hostkey.unknown', { fp: reading.fingerprint })))) {
          this.fail(text);
          return;
        }
        await api.trustHostKey(reading.host, Number(reading.port), reading.fingerprint).catch(() => {});
      }
    }
  }

  private async loadServerName(): Promise<void> {
    try {
      const config = await this.deps.api.loadConfig();
      const server = config.servers.find((s) => s.id === this.serverId);
      if (server) this.set({ serverName: server.name || server.host });
    } catch {
      // The title stays "Remote".
    }
  }

  private async startLocal(): Promise<void> {
    const { api } = this.deps;
    try {
      const drives = await api.localDrives();
      const special = await api.localSpecialDirs();
      this.set({ drives, special });
      await this.listLocal(special.home);
    } catch (e) {
      this.fail(e);
    }
  }

  /** The window's close: ends the session first, then lets the window go. */
  async close(): Promise<void> {
    const id = this.state.session;
    if (id) await this.deps.api.sftpDisconnect(id).catch(() => {});
  }

  /** The page goes: the session ends, and a connect still under way ends its own. */
  dispose(): void {
    this.alive = false;
    const id = this.state.session;
    if (id) this.deps.api.sftpDisconnect(id).catch(() => {});
  }

  // ---- listings and navigation ----

  /** Lists a folder into its pane; a listing that fails goes to `failed`, by default the status line. */
  async listRemote(folder: Exact, failed = (e: unknown) => this.fail(e)): Promise<void> {
    const id = this.state.session;
    if (!id) return;
    this.listings++;
    this.set({ busy: true, status: this.deps.t('sftp.loading') });
    let failure: { e: unknown } | null = null;
    try {
      const entries = await this.deps.api.sftpList(id, folder);
      this.setPane('remote', { entries, path: textOf(folder), exact: folder, sel: NO_SELECTION });
      saveLastPath(this.serverId, textOf(folder));
      this.countShown();
    } catch (e) {
      failure = { e };
    } finally {
      this.listings--;
      this.settleBusy();
    }
    // Told once the window is no longer busy, so a copy can start from it.
    if (failure) failed(failure.e);
  }

  async listLocal(folder: Exact, failed = (e: unknown) => this.fail(e)): Promise<void> {
    try {
      const entries = await this.deps.api.localList(folder);
      this.setPane('local', { entries, path: textOf(folder), exact: folder, sel: NO_SELECTION });
    } catch (e) {
      failed(e);
    }
  }

  list(side: PaneSide, folder: Exact, failed?: (e: unknown) => void): Promise<void> {
    return side === 'remote' ? this.listRemote(folder, failed) : this.listLocal(folder, failed);
  }

  canGoUp(side: PaneSide): boolean {
    const path = this.state[side].path;
    if (side === 'remote') return this.state.session !== null && path !== '/';
    return path !== '' && !localIsRoot(path);
  }

  up(side: PaneSide): Promise<void> {
    if (!this.canGoUp(side)) return Promise.resolve();
    return this.list(side, parentExact(this.state[side].exact, side === 'remote' ? remoteParent : localParent));
  }

  refresh(side: PaneSide): Promise<void> {
    const path = this.state[side].path;
    if (side === 'remote' && !this.state.session) return Promise.resolve();
    if (side === 'local' && !path) return Promise.resolve();
    return this.list(side, this.state[side].exact);
  }

  refreshBoth(): void {
    void this.refresh('remote');
    void this.refresh('local');
  }

  /** `name` (typed, or a listed entry's exact name) inside the pane's folder. */
  childOf(side: PaneSide, name: Exact): Exact {
    return childIn(side, this.state[side].exact, name);
  }

  open(side: PaneSide, entry: FileEntry): void {
    if (isUnusableName(entry.name)) return;
    const copy = () => void this.transfer(side === 'local' ? 'up' : 'down', [entryKey(entry)]);
    if (entry.isDir) {
      void this.list(side, exactOf(entry, 'path'));
      return;
    }
    const notCopied = notCopiedText(entry, this.deps.t);
    if (notCopied !== null) {
      this.set({ status: notCopied });
      return;
    }
    // A link is listed as itself: listed through, one to a folder shows
    // that folder, as the server or this PC resolves it; one that lists as
    // no folder is copied as the file it points to.
    if (entry.kind === 'link') {
      void this.list(side, exactOf(entry, 'path'), copy);
      return;
    }
    copy();
  }

  // ---- selection, sorting, filters ----

  click(side: PaneSide, index: number, mods: { ctrl: boolean; shift: boolean }): void {
    const rows = this.rows(side);
    if (!rows[index]) return;
    this.setPane(side, { sel: clickSelect(this.state[side].sel, rows, index, mods) });
  }

  clearSelection(side: PaneSide): void {
    this.setPane(side, { sel: NO_SELECTION });
  }

  selectAll(side: PaneSide): void {
    const paths = new Set(selectableRows(this.rows(side)).map(entryKey));
    this.setPane(side, { sel: { paths, anchor: null } });
  }

  sortBy(side: PaneSide, key: SortKey): void {
    this.setPane(side, { sort: nextSort(this.state[side].sort, key) });
  }

  private forgetAnchors() {
    this.setPane('local', { sel: { ...this.state.local.sel, anchor: null } });
    this.setPane('remote', { sel: { ...this.state.remote.sel, anchor: null } });
  }

  setFilter(side: PaneSide, filter: string): void {
    this.setPane(side, { filter });
    this.forgetAnchors();
    if (side === 'remote') this.recount();
  }

  toggleHidden(): void {
    const showHidden = !this.state.showHidden;
    this.set({ showHidden });
    saveHidden(showHidden);
    this.forgetAnchors();
    this.recount();
  }

  /** The paths a row's menu or button acts on: the selection when the row is in it, else the row. */
  subjectOf(side: PaneSide, entry: FileEntry): string[] {
    const sel = this.state[side].sel.paths;
    return sel.has(entryKey(entry)) ? [...sel] : [entryKey(entry)];
  }

  openMenu(side: PaneSide, x: number, y: number, entry: FileEntry | null): void {
    if (entry && !this.state[side].sel.paths.has(entryKey(entry))) {
      const index = this.rows(side).findIndex((r) => entryKey(r) === entryKey(entry));
      this.setPane(side, { sel: { paths: new Set([entryKey(entry)]), anchor: index < 0 ? null : index } });
    }
    this.set({ menu: { pane: side, x, y, entry } });
  }

  // ---- changes ----

  async makeFolder(side: PaneSide, typed: string): Promise<void> {
    this.setPane(side, { newFolder: null });
    const name = typed.trim();
    if (!name) return;
    try {
      const target = this.childOf(side, name);
      if (side === 'remote') {
        const id = this.state.session;
        if (!id) return;
        await this.deps.api.sftpMkdir(id, target);
      } else {
        if (!this.state.local.path) return;
        await this.deps.api.localMkdir(target);
      }
    } catch (e) {
      this.fail(e);
      return;
    }
    await this.refresh(side);
  }

  async commitRename(): Promise<void> {
    const edit = this.state.nameEdit;
    this.set({ nameEdit: null });
    if (!edit) return;
    const entry = this.state[edit.pane].entries.find((e) => entryKey(e) === edit.path);
    const name = edit.text.trim();
    if (!entry || !name || name === entry.name) return;
    // A name holding separators goes as typed: the user may mean to move it.
    try {
      const target = this.childOf(edit.pane, name);
      if (edit.pane === 'remote') {
        const id = this.state.session;
        if (!id) return;
        await this.deps.api.sftpRename(id, exactOf(entry, 'path'), target);
      } else {
        await this.deps.api.localRename(exactOf(entry, 'path'), target);
      }
    } catch (e) {
      this.fail(e);
      return;
    }
    await this.refresh(edit.pane);
  }

  async remove(side: PaneSide, paths: readonly string[]): Promise<void> {
    const { t, api } = this.deps;
    const entries = entriesOf(this.state[side].entries, paths);
    if (entries.length === 0) return;
    const local = side === 'local';
    const question =
      entries.length === 1
        ? t(local ? 'sftp.trashOne' : 'sftp.confirmDelete', { name: entries[0].name })
        : t(local ? 'sftp.trashMany' : 'sftp.deleteMany', { n: entries.length });
    if (!(await this.deps.confirm(question))) return;
    const id = this.state.session;
    if (!local && !id) return;
    let lastError: string | null = null;
    let moved = 0;
    for (const entry of entries) {
      try {
        if (local) await api.localTrash(exactOf(entry, 'path'));
        else await api.sftpRemove(id!, exactOf(entry, 'path'), entry.isDir);
        moved++;
      } catch (e) {
        lastError = errorText(e);
      }
    }
    await this.refresh(side);
    if (lastError !== null) this.fail(lastError);
    else if (local) this.set({ status: t('sftp.trashed', { n: moved }) });
  }

  async editOpen(entry: FileEntry): Promise<void> {
    const id = this.state.session;
    if (!id) return;
    try {
      await this.deps.api.sftpEditOpen(id, exactOf(entry, 'path'));
      this.set({ status: this.deps.t('sftp.editOpened', { name: entry.name }) });
    } catch (e) {
      this.fail(e);
    }
  }

  async onEditUploaded(payload: { name?: unknown }): Promise<void> {
    const name = typeof payload?.name === 'string' ? nameOfPath(payload.name) : '';
    // The folder is listed first: its own status lines ("loading…", the
    // count, or an error the upload does not care about) would otherwise
    // replace the confirmation before it was ever drawn.
    if (this.state.session) await this.listRemote(this.state.remote.exact);
    this.set({ status: this.deps.t('sftp.editUploaded', { name }) });
  }

  onEditError(payload: { error?: unknown }): void {
    this.fail(typeof payload?.error === 'string' ? payload.error : '');
  }

  async copyPaths(paths: readonly string[]): Promise<void> {
    await this.deps.copyText(paths.map(pathOfKey).join('\n'));
    this.set({ status: this.deps.t('sftp.copied') });
  }

  async reveal(path: Exact): Promise<void> {
    await this.deps.api.localReveal(path).catch((e) => this.fail(e));
  }

  // ---- transfers ----

  private askOverwrite(clashes: readonly string[]): Promise<boolean> {
    if (clashes.length === 0) return Promise.resolve(true);
    const { t } = this.deps;
    return this.deps.confirm(
      clashes.length === 1
        ? t('sftp.overwrite', { name: clashes[0] })
        : t('sftp.overwriteMany', { n: clashes.length }),
    );
  }

  /**
   * Opens a batch unless one is open already, which is then named in the
   * status line: one batch at a time, so that a second can neither take the
   * first's progress line nor send files where the first is writing.
   */
  private openBatch(): boolean {
    if (this.batchOpen) {
      const refusal = this.deps.t('sftp.batchRunning');
      this.set({ status: refusal, notice: refusal });
      return false;
    }
    this.batchOpen = true;
    return true;
  }

  private beginBatch(id: string) {
    this.cancelRequested = false;
    this.batchRunning = true;
    this.settleBusy();
    this.deps.api.sftpSetCancel(id, false).catch(() => {});
  }

  /** The folders as the batch starts: every item goes there, wherever the panes move meanwhile. */
  private batchFolders(): BatchFolders {
    return { local: this.state.local.exact, remote: this.state.remote.exact };
  }

  private copyItem(id: string, dir: Direction, item: BatchItem, folders: BatchFolders): Promise<unknown> {
    if (dir === 'up') return this.deps.api.sftpUpload(id, item.path, childIn('remote', folders.remote, item.name));
    return this.deps.api.sftpDownload(id, item.path, childIn('local', folders.local, item.name));
  }

  private endBatch() {
    this.meter = IDLE_SPEED;
    this.set({ batch: null, progress: null, notice: null, speed: 0 });
  }

  private closeBatch() {
    this.batchOpen = false;
    this.batchRunning = false;
    this.settleBusy();
  }

  private startingItem(dir: Direction) {
    return (item: BatchItem, position: number, count: number) =>
      this.set({
        batch: { item: position, count },
        status: this.deps.t(dir === 'up' ? 'sftp.uploading' : 'sftp.downloading', { name: textOf(item.name) }),
      });
  }

  /** Copies rows of one pane into the other pane's folder, one call per item. */
  async transfer(dir: Direction, paths: readonly string[]): Promise<void> {
    const id = this.state.session;
    if (!id || paths.length === 0 || (!this.batchOpen && this.state.busy)) return;
    if (dir === 'down' && !this.state.local.path) return;
    const [from, to]: PaneSide[] = dir === 'up' ? ['local', 'remote'] : ['remote', 'local'];
    const listed = entriesOf(this.state[from].entries, paths);
    // A name that cannot be one here is never joined onto the target folder.
    const entries = selectableRows(listed);
    const { t } = this.deps;
    const skipped = listed.length - entries.length;
    const skipNote = skipped > 0 ? t('sftp.skippedUnusable', { n: skipped }) : '';
    if (entries.length === 0) {
      if (skipNote) this.set({ status: skipNote });
      return;
    }
    if (!this.openBatch()) return;
    try {
      const items = entries.map((e) => ({ path: exactOf(e, 'path'), name: exactOf(e, 'name') }));
      const folders = this.batchFolders();
      const clashes = clashingNames(
        items.map((i) => textOf(i.name)),
        this.state[to].entries,
      );
      if (!(await this.askOverwrite(clashes))) return;
      this.beginBatch(id);
      const outcome = await runBatch(items, {
        copy: (item) => this.copyItem(id, dir, item, folders),
        starting: this.startingItem(dir),
        cancelRequested: () => this.cancelRequested,
      });
      this.endBatch();
      await this.refresh(to);
      const status = outcome.cancelled
        ? t('sftp.cancelled', { n: outcome.done })
        : outcome.lastError !== null
          ? t('sftp.error', { err: outcome.lastError })
          : t(dir === 'up' ? 'sftp.uploadedMany' : 'sftp.downloadedMany', { n: outcome.done });
      this.set({ status: skipNote ? `${status} · ${skipNote}` : status });
    } finally {
      this.closeBatch();
    }
  }

  /** Files dropped on the window from the desktop go to the remote folder. */
  async uploadDropped(paths: readonly string[]): Promise<void> {
    const id = this.state.session;
    if (!id || paths.length === 0 || (!this.batchOpen && this.state.busy)) return;
    if (!this.openBatch()) return;
    try {
      const items = paths.map((path) => ({ path, name: nameOfPath(path) }));
      const folders = this.batchFolders();
      this.set({ dropAsking: true });
      const clashes = clashingNames(
        items.map((i) => i.name),
        this.state.remote.entries,
      );
      const go = await this.askOverwrite(clashes).finally(() => this.set({ dropAsking: false }));
      if (!go) return;
      this.beginBatch(id);
      const outcome = await runBatch(items, {
        copy: (item) => this.copyItem(id, 'up', item, folders),
        starting: this.startingItem('up'),
        cancelRequested: () => this.cancelRequested,
      });
      this.endBatch();
      await this.refresh('remote');
      if (outcome.lastError !== null) this.fail(outcome.lastError);
      else this.set({ status: this.deps.t('sftp.uploadedMany', { n: outcome.done }) });
    } finally {
      this.closeBatch();
    }
  }

  cancel(): void {
    this.cancelRequested = true;
    const id = this.state.session;
    if (id) this.deps.api.sftpSetCancel(id, true).catch(() => {});
    this.set({ status: this.deps.t('sftp.cancelling') });
  }

  onProgress(p: SftpProgress): void {
    if (!p || p.id !== this.state.session) return;
    const before = this.meter;
    this.meter = speedOnProgress(before, this.deps.now(), p.name, p.done);
    const patch: Partial<SftpState> = {
      progress: p,
      transfers: rowsOnProgress(this.state.transfers, p),
    };
    if (this.meter.rate !== before.rate) patch.speed = this.meter.rate;
    this.set(patch);
  }

  onFileDone(d: SftpFileDone): void {
    if (!d || d.id !== this.state.session) return;
    this.set({ transfers: rowsOnFileDone(this.state.transfers, d) });
  }

  clearTransfers(): void {
    this.set({ transfers: { ...this.state.transfers, rows: [] } });
  }
}
