// @vitest-environment node
import { describe, expect, test } from 'vitest';
import { agoKey, cardPlace } from './server_card';
import { joinActions } from './join_actions';
import { joinMenuPlace } from './join_menu';
import { overflowCounts, railStep } from './server_rail';
import type { JoinEnd } from './sidebar_state';

describe('the server card', () => {
  test.each<[number, { key: string; n?: number }]>([
    [59, { key: 'start.agoNow' }],
    [60, { key: 'start.agoMin', n: 1 }],
    [61 * 60, { key: 'start.agoHour', n: 1 }],
    [3 * 86400 + 5, { key: 'start.agoDay', n: 3 }],
    [-30, { key: 'start.agoNow' }],
  ])('%i seconds ago', (secs, want) => {
    expect(agoKey(1_000_000_000, 1_000_000_000 - secs * 1000)).toEqual(want);
  });

  test('a card near the bottom edge ends 8 pixels above it; a rail card centres on its button', () => {
    expect(cardPlace({ x: 252, y: 780, rail: false }, { w: 240, h: 120 }, { W: 1280, H: 800 })).toEqual({
      x: 260,
      y: 672,
    });
    expect(cardPlace({ x: 50, y: 300, rail: true }, { w: 220, h: 100 }, { W: 1280, H: 800 })).toEqual({
      x: 60,
      y: 250,
    });
    expect(cardPlace({ x: 1270, y: 2, rail: false }, { w: 240, h: 120 }, { W: 1280, H: 800 })).toEqual({
      x: 1032,
      y: 8,
    });
  });
});

describe('the rail', () => {
  test('buttons count as above or below by their middles', () => {
    expect(overflowCounts({ top: 100, bottom: 300 }, [80, 99, 100, 200, 300, 301, 400])).toEqual({
      above: 2,
      below: 2,
    });
  });
  test('a counter scrolls the visible height less 48 pixels, at least 40', () => {
    expect(railStep(400)).toBe(352);
    expect(railStep(60)).toBe(40);
  });
});

describe('the join menu', () => {
  const end = (kind: 'server' | 'tab', id: string, host: 'local' | 'ssh'): JoinEnd => ({
    kind,
    id,
    name: id,
    host,
    serverId: kind === 'server' ? id : null,
    hasTab: false,
  });
  test.each<[string, JoinEnd, JoinEnd, string[]]>([
    ['the same entry twice offers nothing', end('server', 'a', 'ssh'), end('server', 'a', 'ssh'), []],
    [
      'two local ends: no files',
      end('server', 'a', 'local'),
      end('tab', 't', 'local'),
      ['link', 'talk', 'sync'],
    ],
    [
      'an SSH end offers files',
      end('server', 'a', 'local'),
      end('server', 'b', 'ssh'),
      ['link', 'talk', 'files', 'sync'],
    ],
    [
      'an entry and a tab of the same id are two ends',
      end('server', 'x', 'ssh'),
      end('tab', 'x', 'ssh'),
      ['link', 'talk', 'files', 'sync'],
    ],
  ])('%s', (_, a, b, want) => {
    expect(joinActions(a, b)).toEqual(want);
  });
  test('the menu stays 8 pixels in and clear of the right and bottom edges', () => {
    expect(joinMenuPlace({ x: 2, y: 3 }, { W: 1280, H: 800 })).toEqual({ x: 8, y: 8 });
    expect(joinMenuPlace({ x: 1200, y: 700 }, { W: 1280, H: 800 })).toEqual({ x: 980, y: 480 });
  });
});
