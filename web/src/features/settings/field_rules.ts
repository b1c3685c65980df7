// What the panel's typed fields and the key capture write, as plain rules:
// a value that may not be stored answers null (or a refusal) and nothing is
// written.

import type { Settings, Snippet } from '../../api/records';
import { chordLabel, defaultKeybinds, type Keybinds } from '../keys/chords';
import { freeCopyName } from '../snippets/copy_name';

/** The gateway port to write, or null: out of 1024–65535, not a number, or unchanged. */
export function committedPort(text: string, stored: number): number | null {
  const n = Math.round(Number(text));
  if (text.trim() === '' || !Number.isFinite(n) || n < 1024 || n > 65535) return null;
  return n === stored ? null : n;
}

/** The away hours to write, or null when outside 1–72 (or not a number). */
export function awayHours(text: string): number | null {
  const n = Math.round(Number(text));
  if (text.trim() === '' || !Number.isFinite(n) || n < 1 || n > 72) return null;
  return n;
}

/** A typed amount that may not be negative: not a number or below 0 counts as 0; fractions stay. */
export function nonNegative(text: string): number {
  const n = Number(text);
  return text.trim() === '' || !Number.isFinite(n) || n < 0 ? 0 : n;
}

/** The start-up choice the select shows. */
export function startupShown(s: Settings): string {
  if (typeof s.startupMode === 'string' && s.startupMode !== '') return s.startupMode;
  return s.restoreSessions === false ? 'none' : 'pinned';
}

export const startupPatch = (choice: string): Settings => ({
  startupMode: choice,
  restoreSessions: choice === 'restore',
});

const RESERVED = new Set(['ctrl+p', 'ctrl+j', 'ctrl+shift+p']);

export type CaptureResult =
  { kind: 'ignore' } | { kind: 'reserved' } | { kind: 'bind'; keybinds: Keybinds; moved: string[] };

/** What a pressed chord does to the action being captured. */
export function captureChord(keybinds: Keybinds, action: string, chord: string | null): CaptureResult {
  if (!chord) return { kind: 'ignore' };
  const parts = chord.split('+');
  if (!parts.includes('ctrl') && !parts.includes('alt')) return { kind: 'ignore' };
  if (/^ctrl\+[1-9]$/.test(chord) || RESERVED.has(chord)) return { kind: 'reserved' };
  const next: Keybinds = { ...keybinds };
  const moved: string[] = [];
  for (const entry of defaultKeybinds) {
    if (entry.action === action) continue;
    const current = next[entry.action] ?? entry.chord;
    if (current === chord) {
      next[entry.action] = '';
      moved.push(chordLabel(chord));
    }
  }
  next[action] = chord;
  return { kind: 'bind', keybinds: next, moved };
}

const blank = (value: unknown) => typeof value !== 'string' || value.trim() === '';

/** The list a save writes: entries whose name and body are both blank are left out. */
export function snippetsToSave(list: readonly Snippet[]): Snippet[] {
  return list.filter((s) => !(blank(s.name) && blank(s.body)));
}

/**
 * The working copy after the store's list changed: a clean copy follows the
 * store; an edited one keeps its edits and takes the entries it lacks.
 */
export function followStore(
  working: readonly Snippet[],
  dirty: boolean,
  stored: readonly Snippet[],
): Snippet[] {
  if (!dirty) return [...stored];
  const ids = new Set(working.map((s) => s.id).filter(Boolean));
  return [...working, ...stored.filter((s) => s.id && !ids.has(s.id))];
}

export const newSnippet = (fields?: Partial<Snippet>): Snippet => ({
  id: '',
  name: '',
  body: '',
  sendEnter: true,
  ...fields,
});

/** Swaps an entry with its neighbour; out-of-range moves change nothing. */
export function moveEntry<T>(list: readonly T[], index: number, by: -1 | 1): T[] {
  const other = index + by;
  if (index < 0 || other < 0 || other >= list.length) return [...list];
  const next = [...list];
  [next[index], next[other]] = [next[other], next[index]];
  return next;
}

/**
 * A copy of the entry right after it, under the first free " (n)" name and
 * with its schedule switched off: an identical copy would be dropped by the
 * store's duplicate rule at the next load, and its schedule would fire twice.
 */
export function duplicateEntry(list: readonly Snippet[], index: number): Snippet[] {
  const source = list[index];
  const copy: Snippet = {
    ...source,
    id: '',
    name: freeCopyName(
      String(source.name ?? ''),
      list.map((s) => String(s.name ?? '')),
    ),
  };
  if (source.schedule && typeof source.schedule === 'object' && !Array.isArray(source.schedule))
    copy.schedule = { ...(source.schedule as Record<string, unknown>), enabled: false };
  return [...list.slice(0, index + 1), copy, ...list.slice(index + 1)];
}
