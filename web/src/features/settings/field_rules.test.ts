// @vitest-environment node
import { describe, expect, test } from 'vitest';
import type { Snippet } from '../../api/records';
import {
  awayHours,
  captureChord,
  committedPort,
  duplicateEntry,
  followStore,
  moveEntry,
  nonNegative,
  snippetsToSave,
  startupPatch,
  startupShown,
} from './field_rules';

describe('typed numbers', () => {
  test.each([
    ['9700', 9625, 9700],
    ['80', 9625, null],
    ['', 9625, null],
    ['abc', 9625, null],
    ['65535', 9625, 65535],
    ['65536', 9625, null],
    ['1023', 9625, null],
    ['8080.4', 9625, 8080],
    ['9625', 9625, null],
  ])('gateway port %j over stored %d writes %j', (text, stored, written) => {
    expect(committedPort(text, stored)).toBe(written);
  });

  test.each([
    ['0', null],
    ['100', null],
    ['7.6', 8],
    ['1', 1],
    ['72', 72],
    ['72.4', 72],
    ['72.6', null],
    ['', null],
    ['x', null],
  ])('away hours %j writes %j', (text, written) => {
    expect(awayHours(text)).toBe(written);
  });

  test.each([
    ['12.5', 12.5],
    ['-3', 0],
    ['', 0],
    ['x', 0],
    ['150', 150],
    ['0', 0],
  ])('budget or delay %j is %d', (text, value) => {
    expect(nonNegative(text)).toBe(value);
  });
});

describe('start-up choice', () => {
  test.each([
    [{ startupMode: '', restoreSessions: false }, 'none'],
    [{ startupMode: '', restoreSessions: true }, 'pinned'],
    [{}, 'pinned'],
    [{ startupMode: 'restore', restoreSessions: false }, 'restore'],
  ])('%j shows %s', (record, shown) => {
    expect(startupShown(record)).toBe(shown);
  });

  test.each([
    ['restore', { startupMode: 'restore', restoreSessions: true }],
    ['none', { startupMode: 'none', restoreSessions: false }],
    ['pinned', { startupMode: 'pinned', restoreSessions: false }],
  ])('choosing %s writes both keys', (choice, patch) => {
    expect(startupPatch(choice)).toEqual(patch);
  });
});

describe('key capture', () => {
  test('a chord taken by another action moves here and unbinds it', () => {
    expect(captureChord({}, 'splitRight', 'ctrl+shift+d')).toEqual({
      kind: 'bind',
      keybinds: { splitDown: '', splitRight: 'ctrl+shift+d' },
      moved: ['Ctrl+Shift+D'],
    });
  });

  test('a chord another action holds by its own entry is taken from it too', () => {
    const result = captureChord({ newLocal: 'ctrl+b' }, 'openSettings', 'ctrl+b');
    expect(result).toEqual({
      kind: 'bind',
      keybinds: { toggleSidebar: '', newLocal: '', openSettings: 'ctrl+b' },
      // The sidebar's default is ctrl+b as well, and it is unbound with it.
      moved: ['Ctrl+B', 'Ctrl+B'],
    });
  });

  test('capturing Ctrl+K for Settings unbinds the palette', () => {
    const result = captureChord({}, 'openSettings', 'ctrl+k');
    expect(result.kind === 'bind' && result.keybinds).toEqual({ togglePalette: '', openSettings: 'ctrl+k' });
  });

  test.each(['ctrl+3', 'ctrl+1', 'ctrl+9', 'ctrl+p', 'ctrl+j', 'ctrl+shift+p'])('%s is reserved', (chord) => {
    expect(captureChord({}, 'newLocal', chord)).toEqual({ kind: 'reserved' });
  });

  test.each([null, 'shift+a', 'a', 'f5', 'shift+tab'])('%j is ignored', (chord) => {
    expect(captureChord({}, 'newLocal', chord)).toEqual({ kind: 'ignore' });
  });

  test.each(['ctrl+shift+3', 'alt+3', 'ctrl+0'])('%s is not reserved', (chord) => {
    expect(captureChord({}, 'newLocal', chord).kind).toBe('bind');
  });
});

const snip = (id: string, name = id, body = ''): Snippet => ({ id, name, body });

describe('the snippet working copy', () => {
  test('a save leaves out entries whose name and body are both blank', () => {
    const list = [snip('', 'only a name'), snip('', '  ', ' \n'), snip('', '', 'only a body')];
    expect(snippetsToSave(list).map((s) => s.name || s.body)).toEqual(['only a name', 'only a body']);
  });

  test('a clean copy follows the store', () => {
    expect(followStore([snip('a')], false, [snip('b')])).toEqual([snip('b')]);
  });

  test('an edited copy keeps its edits and takes the entries it lacks', () => {
    const working = [snip('a', 'edited'), snip('', 'new')];
    const stored = [snip('a', 'old'), snip('c')];
    expect(followStore(working, true, stored)).toEqual([snip('a', 'edited'), snip('', 'new'), snip('c')]);
  });

  test.each([
    [0, -1, ['a', 'b', 'c']],
    [2, 1, ['a', 'b', 'c']],
    [0, 1, ['b', 'a', 'c']],
    [2, -1, ['a', 'c', 'b']],
  ] as const)('moving entry %d by %d gives %j', (index, by, order) => {
    expect(moveEntry(['a', 'b', 'c'], index, by)).toEqual(order);
  });
});

describe('duplicateEntry', () => {
  test('the copy follows its source under the first free name, its schedule off', () => {
    const schedule = { enabled: true, freq: 'daily', time: '09:00', host: 'local' };
    const list = [
      { id: 'a', name: 'audit', body: 'x', schedule },
      { id: 'b', name: 'audit (2)', body: 'y' },
      { id: 'c', name: 'other', body: 'z' },
    ];
    const out = duplicateEntry(list, 0);
    expect(out.map((s) => s.name)).toEqual(['audit', 'audit (3)', 'audit (2)', 'other']);
    expect(out[1]).toEqual({
      id: '',
      name: 'audit (3)',
      body: 'x',
      schedule: { ...schedule, enabled: false },
    });
    expect(list[0].schedule?.enabled).toBe(true);
    expect(duplicateEntry(list, 1)[2].name).toBe('audit (2) (2)');
    expect(duplicateEntry(list, 2)[3]).not.toHaveProperty('schedule');
  });
});
