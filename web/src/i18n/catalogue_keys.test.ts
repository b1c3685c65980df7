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

/** How many letters must change to turn one word into the other. */
function editDistance(a: string, b: string): number {
  let row = [...Array(b.length + 1).keys()];
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++)
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    row = next;
  }
  return row[b.length];
}

/**
 * Whether a first word names a catalogue section or is a slip of one
 * ("prj" for "proj"): one letter off, two in a longer word.
 */
const nearSection = (word: string, sections: Set<string>) =>
  sections.has(word) ||
  [...sections].some((s) => editDistance(word, s) <= (Math.min(word.length, s.length) >= 5 ? 2 : 1));

/** Dotted names that are not keys: the window's stored values ("corvella.tabs") and file names. */
const NOT_A_KEY = /^corvella\.|\.(?:toml|json|md|txt|log|sh|ps1|js|ts)$/;

/**
 * Every key-shaped string in a file, wherever it sits: passed through a helper
 * (`withParam(t, 'proj.open', 'name')`), kept in a table of rows or cards, or
 * looked up directly. Key-shaped means dotted words whose first word names a
 * catalogue section, or nearly does; `data-key` attributes only name settings rows.
 */
function keyShapedStrings(code: string, sections: Set<string>): string[] {
  const found: string[] = [];
  for (const m of code.matchAll(/(dataKey=|data-key=)?(?:'([^'\n]*)'|"([^"\n]*)"|`([^`$\n]*)`)/g)) {
    const text = m[2] ?? m[3] ?? m[4];
    if (!m[1] && KEY.test(text) && !NOT_A_KEY.test(text) && nearSection(text.split('.')[0], sections))
      found.push(text);
  }
  return found;
}

/**
 * The suffixes a file adds to a key it holds (`${card}T`): a string of the
 * file is then a key's stem only where one of them completes it.
 */
const suffixesOf = (code: string) => [...code.matchAll(/\$\{[^}`]+\}([A-Z][A-Za-z0-9]*)`/g)].map((m) => m[1]);

/** The key-shaped strings of a file that are neither keys nor stems the file completes with a suffix. */
function unknownKeys(code: string, keys: Set<string>, sections: Set<string>): string[] {
  const suffixes = suffixesOf(code);
  return keyShapedStrings(code, sections).filter(
    (key) => !keys.has(key) && !suffixes.some((suffix) => keys.has(key + suffix)),
  );
}

describe('catalogue keys', () => {
  test('keys kept in tables or passed through helpers are found', () => {
    const code = `
      const open = withParam(t, 'proj.open', 'name');
      const ROWS = [{ label: "palette.nope", run: () => {} }];
      const cards = [\`guide.card\`];
      <Check dataKey="sched.enabled" label={t('sched.enable')} />;
      const file = 'notes.json';
    `;
    const sections = new Set(['proj', 'palette', 'guide', 'sched']);
    expect(keyShapedStrings(code, sections)).toEqual([
      'proj.open',
      'palette.nope',
      'guide.card',
      'sched.enable',
    ]);
  });

  test('a misspelt section, a cut key and a stem nothing completes are not keys', () => {
    const sections = new Set(['proj', 'palette', 'guide']);
    expect(
      keyShapedStrings(`t('prj.open'); const a = 'palete.x'; const f = 'notes.json';`, sections),
    ).toEqual(['prj.open', 'palete.x']);
    const keys = new Set(['proj.isOpen', 'guide.cardT', 'guide.cardB']);
    expect(unknownKeys(`const k = 'proj.is';`, keys, sections)).toEqual(['proj.is']);
    expect(unknownKeys("const c = ['guide.card']; t(`${c}T`);", keys, sections)).toEqual([]);
    expect(unknownKeys("const c = ['proj.is']; t(`${c}T`);", keys, sections)).toEqual(['proj.is']);
  });

  test('every key-shaped string in the code is a key, or a stem the file completes, of every catalogue', () => {
    const missing: string[] = [];
    for (const { id } of LOCALES) {
      const shared = Object.keys(catalogues[id as keyof typeof catalogues]);
      const keys = new Set([...shared, ...OWN_TABLES.flatMap(({ keys }) => keys(id))]);
      const sections = new Set([...keys].map((key) => key.split('.')[0]));
      for (const file of sources(SRC))
        for (const key of unknownKeys(readFileSync(file, 'utf8'), keys, sections))
          missing.push(`${file.slice(SRC.length)}: ${key} (${id})`);
    }
    expect(missing).toEqual([]);
  });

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
