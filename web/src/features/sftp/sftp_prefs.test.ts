import { beforeEach, describe, expect, it } from 'vitest';
import {
  columnAfterDrag,
  loadColumns,
  loadLastPaths,
  loadSplit,
  saveLastPath,
  SFTP_KEYS,
  splitAt,
} from './sftp_prefs';

beforeEach(() => localStorage.clear());

describe('stored layout', () => {
  it.each([
    [null, 50],
    ['90', 50],
    ['24.9', 50],
    ['25', 25],
    ['62.5', 62.5],
    ['x', 50],
  ])('a stored split of %j starts the divider at %d', (stored, split) => {
    if (stored !== null) localStorage.setItem(SFTP_KEYS.split, stored);
    expect(loadSplit()).toBe(split);
  });

  it.each([
    ['{"size":80,"mtime":150}', { size: 80, mtime: 150 }],
    ['{"size":80}', { size: 64, mtime: 112 }],
    ['{"size":"80","mtime":150}', { size: 64, mtime: 112 }],
    ['not json', { size: 64, mtime: 112 }],
  ])('columns %s read as %j', (stored, cols) => {
    localStorage.setItem(SFTP_KEYS.cols, stored);
    expect(loadColumns()).toEqual(cols);
  });

  it.each([
    [300, 0, 1000, 30],
    [100, 0, 1000, 25],
    [900, 0, 1000, 75],
    [612.34, 100, 1000, 51.2],
  ])('the divider at x=%d of an area from %d wide %d is %d%%', (x, left, width, percent) =>
    expect(splitAt(x, left, width)).toBe(percent),
  );

  it.each([
    [64, -20, 84],
    [64, 30, 48],
    [200, -100, 240],
  ])('a column of %d moved by %d is %d wide', (start, dx, width) =>
    expect(columnAfterDrag(start, dx)).toBe(width),
  );
});

describe('last remote folder per server', () => {
  it('keeps the newest 50 servers and moves a rewritten server to the end', () => {
    for (let i = 0; i < 50; i++) saveLastPath(`s${i}`, `/p${i}`);
    saveLastPath('s0', '/again');
    saveLastPath('new', '/n');
    const kept = loadLastPaths();
    expect(Object.keys(kept)).toHaveLength(50);
    expect(kept.s1).toBeUndefined();
    expect(kept.s0).toBe('/again');
    expect(Object.keys(kept).slice(-2)).toEqual(['s0', 'new']);
  });

  it.each([
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"a":"/x","b":"","c":3}', { a: '/x' }],
  ])('a stored %s reads as %j', (stored, read) => {
    localStorage.setItem(SFTP_KEYS.lastPath, stored);
    expect(loadLastPaths()).toEqual(read);
  });
});
