import { readFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { expect, test } from 'vitest';
import { LATER_LAYER_EVENTS } from './later_layers_events';

const src = resolve(__dirname, '..');

/** The modules a file pulls in with static imports, itself included. */
function staticGraph(entry: string): Set<string> {
  const seen = new Set<string>();
  const todo = [entry];
  while (todo.length > 0) {
    const file = todo.pop()!;
    if (seen.has(file)) continue;
    seen.add(file);
    const text = readFileSync(file, 'utf8');
    for (const [, specifier] of text.matchAll(/^(?:import|export)[^;]*?from '(\.{1,2}\/[^']+)'/gms)) {
      const base = join(dirname(file), specifier);
      const found = ['.ts', '.tsx', '/index.ts', '/index.tsx'].map((ext) => base + ext).find(existsSync);
      if (found) todo.push(found);
    }
  }
  return seen;
}

const listened = (files: Iterable<string>) =>
  new Set(
    [...files].flatMap((file) =>
      [
        ...readFileSync(file, 'utf8').matchAll(/\b(?:listen|subscribe)(?:<[^>]*>)?\(\s*'([a-z][\w:-]*)'/g),
      ].map((m) => m[1]),
    ),
  );

test('every backend push the later layers listen for is held from the window start', () => {
  const eager = staticGraph(join(src, 'shell/module_start.tsx'));
  const later = [...staticGraph(join(src, 'shell/later_layers.tsx'))].filter((file) => !eager.has(file));
  const eagerEvents = listened(eager);
  const missing = [...listened(later)].filter((e) => !eagerEvents.has(e) && !LATER_LAYER_EVENTS.includes(e));
  expect(missing).toEqual([]);
  // The scan found the listeners at all.
  expect(listened(later).has('coord-screen')).toBe(true);
});
