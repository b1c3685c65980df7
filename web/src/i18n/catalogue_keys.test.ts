import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import en from './catalogues/en';
import ja from './catalogues/ja';
import ko from './catalogues/ko';
import zh from './catalogues/zh';
import { coordTextKeys } from '../features/coord/coord_texts';
import { LOCALES } from './translate';

const catalogues = { ko, en, ja, zh };
const SRC = join(__dirname, '..');
const KEY = /^[a-z][A-Za-z0-9]*(\.[a-z][A-Za-z0-9]*)+$/;

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return sources(path);
    return /\.tsx?$/.test(entry.name) && !/\.test\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

/**
 * The literal keys of every lookup that goes to the shared catalogues: the
 * first argument of `t(…)` (also each branch of a conditional there) and the
 * second of `translate(locale, …)`.
 */
function literalKeys(args: string[]): string[] {
  return args.flatMap((arg) =>
    [...arg.matchAll(/'([^'\n]*)'|"([^"\n]*)"/g)].map((m) => m[1] ?? m[2]).filter((k) => KEY.test(k)),
  );
}
const firstArgs = (code: string, fn: string) =>
  [...code.matchAll(new RegExp(`(?<![\\w.])${fn}\\(([^(),]*)`, 'g'))].map((m) => m[1]);
const secondArgs = (code: string, fn: string) =>
  [...code.matchAll(new RegExp(`(?<![\\w.])${fn}\\([^(),]*,([^(),]*)`, 'g'))].map((m) => m[1]);

/** A feature with a text table of its own: where its `t` is made from the table's lookup, its keys live there. */
const OWN_TABLES = [{ lookup: 'coordText', keys: (lang: string) => coordTextKeys(lang as never) }];

/**
 * The literal keys of every lookup in a file, each with the keys it must be
 * found among: the first argument of `t(…)` (each branch of a conditional
 * there too) and the second of `translate(locale, …)` go to the shared
 * catalogues, unless the file's `t` is a feature table's lookup.
 */
function lookups(code: string): { key: string; table: (lang: string) => Set<string> }[] {
  const shared = (lang: string) => new Set(Object.keys(catalogues[lang as keyof typeof catalogues]));
  const own = OWN_TABLES.find(({ lookup }) =>
    new RegExp(`\\bt = \\([^)]*\\)[^=]*=>\\s*${lookup}\\(`).test(code),
  );
  const ownTable = (keys: (lang: string) => string[]) => (lang: string) => new Set(keys(lang));
  return [
    ...literalKeys(firstArgs(code, 't')).map((key) => ({ key, table: own ? ownTable(own.keys) : shared })),
    ...literalKeys(secondArgs(code, 'translate')).map((key) => ({ key, table: shared })),
    ...OWN_TABLES.flatMap(({ lookup, keys }) =>
      literalKeys(secondArgs(code, lookup)).map((key) => ({ key, table: ownTable(keys) })),
    ),
  ];
}

describe('catalogue keys', () => {
  test('every key the code looks up exists in every catalogue', () => {
    const missing: string[] = [];
    for (const file of sources(SRC)) {
      const code = readFileSync(file, 'utf8');
      for (const { key, table } of lookups(code))
        for (const { id } of LOCALES)
          if (!table(id).has(key)) missing.push(`${file.slice(SRC.length)}: ${key} (${id})`);
    }
    expect(missing).toEqual([]);
  });
});
