// What a pane of the file window shows of its folder: which rows, in which
// order, how their values read, and how clicks change the selection.

import type { FileEntry } from '../../api/records';
import { asSeen } from '../../ui/shown_text';

export type SortKey = 'name' | 'size' | 'mtime';
export interface SortOrder {
  key: SortKey;
  asc: boolean;
}

export const DEFAULT_SORT: SortOrder = { key: 'name', asc: true };

// Base strength: letters that differ only in case or accent compare equal.
const collator = new Intl.Collator(undefined, { sensitivity: 'base' });
const byName = (a: FileEntry, b: FileEntry) => collator.compare(a.name, b.name);

function keyCompare(key: SortKey, a: FileEntry, b: FileEntry): number {
  if (key === 'size') return a.size - b.size;
  if (key === 'mtime') return a.mtime - b.mtime;
  return byName(a, b);
}

/**
 * The rows a pane shows: hidden names only when asked, the filter matched
 * without regard to case, folders first; a descending order reverses the key
 * but neither the folders-first rule nor the name tie-break.
 */
export function visibleRows(
  entries: readonly FileEntry[],
  filter: string,
  showHidden: boolean,
  sort: SortOrder,
): FileEntry[] {
  return filteredRows(sortedRows(entries, sort), filter, showHidden);
}

/** All of a listing in the pane's order, before any filter. */
export function sortedRows(entries: readonly FileEntry[], sort: SortOrder): FileEntry[] {
  const sign = sort.asc ? 1 : -1;
  return [...entries].sort((a, b) => {
    if (a.isDir !== b.isDir) return a.isDir ? -1 : 1;
    const primary = sign * keyCompare(sort.key, a, b);
    return primary !== 0 || sort.key === 'name' ? primary : byName(a, b);
  });
}

/** The sorted rows the filter and the hidden-names switch let through, still in order. */
export function filteredRows(sorted: readonly FileEntry[], filter: string, showHidden: boolean): FileEntry[] {
  const needle = filter.toLowerCase();
  return sorted.filter(
    (e) =>
      (showHidden || !e.name.startsWith('.')) && (needle === '' || e.name.toLowerCase().includes(needle)),
  );
}

/** A header click: the active key flips; another key starts ascending for names, descending otherwise. */
export function nextSort(current: SortOrder, clicked: SortKey): SortOrder {
  if (current.key === clicked) return { key: clicked, asc: !current.asc };
  return { key: clicked, asc: clicked === 'name' };
}

/**
 * A listed name that cannot become one name in a folder of this PC: joined
 * onto a folder, "a/b" would reach into another folder, "." and ".." would
 * be the folder or its parent, an empty name the folder itself, and a NUL
 * would cut the path short. A server can list such names; they are shown
 * and never followed.
 */
export function isUnusableName(name: string): boolean {
  return name === '' || name === '.' || name === '..' || name.includes('/') || name.includes('\0');
}

// Control characters drawn as their pictures ("␀" for NUL), so a name that
// holds one shows all of itself instead of blank space or nothing.
const CONTROL = /[\u0000-\u001f\u007f]/g;
const controlPicture = (c: string) => String.fromCharCode(c === '\u007f' ? 0x2421 : 0x2400 + c.charCodeAt(0));

/** A listed name as it is drawn, every character of it visible: controls as their pictures, the rest by the visible rule. */
export function shownName(name: string): string {
  return asSeen(name.replace(CONTROL, controlPicture));
}

/** The text of a row's name: a link with its target after an arrow. */
export function entryLabel(entry: FileEntry): string {
  const name = shownName(entry.name);
  return entry.kind === 'link' ? `${name} → ${shownName(entry.target ?? '')}` : name;
}

/** What a row that is no regular file, folder or link is ("a FIFO"), else nothing: such a row is never opened. */
export function specialKind(entry: FileEntry): string | null {
  return entry.kind === 'special' ? (entry.special ?? '') : null;
}

// The kinds the backend names rows that are no regular file, folder or link by, as catalogue keys.
const SPECIAL_KIND_KEYS: Record<string, string> = {
  'a FIFO': 'sftp.kindFifo',
  'a socket': 'sftp.kindSocket',
  'a character device': 'sftp.kindCharDevice',
  'a block device': 'sftp.kindBlockDevice',
  'of an unknown kind': 'sftp.kindUnknown',
};

/**
 * What a row that is never copied is, in the page's language ("{name}: a
 * FIFO, not a regular file"); null for a row that can be copied.
 */
export function notCopiedText(
  entry: FileEntry,
  t: (key: string, params?: Record<string, string | number>) => string,
): string | null {
  const special = specialKind(entry);
  if (special === null) return null;
  const key = SPECIAL_KIND_KEYS[special];
  return t('sftp.notRegular', { name: shownName(entry.name), kind: key ? t(key) : special });
}

/** Whether a row may be edited in place: a regular file only (a link's edit would follow it). */
export function isEditable(entry: FileEntry): boolean {
  return !entry.isDir && entry.kind !== 'link' && specialKind(entry) === null;
}

/** The kind of icon a row is drawn with. */
export function entryIcon(entry: FileEntry): 'link' | 'dir' | 'file' {
  return entry.kind === 'link' ? 'link' : entry.isDir ? 'dir' : 'file';
}

const usable = (entry: FileEntry) => !isUnusableName(entry.name);

/** The rows that may be selected: an unusable name never is, so no batch takes it. */
export function selectableRows(rows: readonly FileEntry[]): FileEntry[] {
  return rows.filter(usable);
}

const two = (n: number) => String(n).padStart(2, '0');

/** "YYYY-MM-DD HH:MM" in local time; nothing for an unknown time. */
export function formatMtime(seconds: number): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`;
}

export interface Selection {
  paths: ReadonlySet<string>;
  anchor: number | null;
}

export const NO_SELECTION: Selection = { paths: new Set(), anchor: null };

/**
 * A click on the row at `index` of `rows` with the modifier keys held. A
 * row of an unusable name is passed over, alone or inside a range.
 */
export function clickSelect(
  sel: Selection,
  rows: readonly FileEntry[],
  index: number,
  mods: { ctrl: boolean; shift: boolean },
): Selection {
  if (!usable(rows[index])) return sel;
  const path = entryKey(rows[index]);
  if (mods.shift && sel.anchor !== null) {
    const [from, to] = sel.anchor <= index ? [sel.anchor, index] : [index, sel.anchor];
    const range = selectableRows(rows.slice(from, to + 1)).map(entryKey);
    const paths = new Set(mods.ctrl ? [...sel.paths, ...range] : range);
    return { paths, anchor: sel.anchor };
  }
  if (mods.ctrl) {
    const paths = new Set(sel.paths);
    if (paths.has(path)) paths.delete(path);
    else paths.add(path);
    return { paths, anchor: index };
  }
  return { paths: new Set([path]), anchor: index };
}

/**
 * What tells a row from every other: its path, and its exact bytes where
 * they are not UTF-8, since two such names may show the same text
 * ("caf\u{FFFD}" for both caf\xe9 and caf\xe8). Selections, the name being
 * edited and the rows a menu acts on hold these keys.
 */
export function entryKey(e: FileEntry): string {
  return e.pathBytes ? `${e.path}\0${e.pathBytes}` : e.path;
}

/** The shown path of a key. */
export function pathOfKey(key: string): string {
  const nul = key.indexOf('\0');
  return nul < 0 ? key : key.slice(0, nul);
}

/** The entries of `keys` that the listing still holds, in the given order. */
export function entriesOf(entries: readonly FileEntry[], paths: Iterable<string>): FileEntry[] {
  const byPath = new Map(entries.map((e) => [entryKey(e), e]));
  return [...paths].flatMap((p) => byPath.get(p) ?? []);
}
