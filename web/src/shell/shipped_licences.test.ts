// @vitest-environment node
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';

// The page in web/dist carries the code of every package the production
// dependencies pull in at run time, so the package's copyright file must
// name each of them with its licence. Walking the installed dependency tree
// needs no build and can only list more than the bundle holds, never less.

const web = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
const source = resolve(web, '..');

// The copyright file's short names for the licences package.json spells.
const LICENCE_NAMES: Record<string, string> = { MIT: 'Expat', ISC: 'ISC', 'OFL-1.1': 'OFL-1.1' };

interface Shipped {
  name: string;
  path: string; // the package's folder, relative to the source tree
  licence: string;
}

function packageFolder(name: string, from: string): string | null {
  for (let dir = from; ; dir = dirname(dir)) {
    const candidate = join(dir, 'node_modules', name);
    if (existsSync(join(candidate, 'package.json'))) return candidate;
    if (dir === web) return null;
  }
}

function shippedPackages(): Shipped[] {
  const found = new Map<string, Shipped>();
  const missing: string[] = [];
  const visit = (name: string, from: string) => {
    // Declaration packages hold no code that reaches the page.
    if (name.startsWith('@types/')) return;
    const folder = packageFolder(name, from);
    if (!folder) {
      missing.push(name);
      return;
    }
    if (found.has(folder)) return;
    const manifest = JSON.parse(readFileSync(join(folder, 'package.json'), 'utf8'));
    found.set(folder, { name, path: relative(source, folder), licence: String(manifest.license) });
    for (const dependency of Object.keys(manifest.dependencies ?? {})) visit(dependency, folder);
  };
  const root = JSON.parse(readFileSync(join(web, 'package.json'), 'utf8'));
  for (const dependency of Object.keys(root.dependencies)) visit(dependency, web);
  expect(missing, 'dependencies not installed: run npm ci in web/').toEqual([]);
  return [...found.values()];
}

interface Copyright {
  files: Array<{ patterns: string[]; licence: string }>;
  licenceTexts: Set<string>;
}

function parseCopyright(text: string): Copyright {
  const files: Copyright['files'] = [];
  const licenceTexts = new Set<string>();
  for (const paragraph of text.split(/\n\s*\n/)) {
    const fields = new Map<string, string>();
    let current = '';
    for (const line of paragraph.split('\n')) {
      if (/^\s/.test(line) && current) {
        fields.set(current, `${fields.get(current)}\n${line.trim()}`);
        continue;
      }
      const colon = line.indexOf(':');
      if (colon < 0) continue;
      current = line.slice(0, colon);
      fields.set(current, line.slice(colon + 1).trim());
    }
    const licence = fields.get('License');
    if (licence === undefined) continue;
    const [name, ...body] = licence.split('\n');
    const files_ = fields.get('Files');
    if (files_ !== undefined)
      files.push({ patterns: files_.split(/\s+/).filter(Boolean), licence: name.trim() });
    else if (body.join('').trim()) licenceTexts.add(name.trim());
  }
  return { files, licenceTexts };
}

function globMatches(pattern: string, path: string): boolean {
  const body = pattern
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.');
  return new RegExp(`^${body}$`).test(path);
}

/** What is wrong with the way `text` names `shipped`; empty when nothing. */
function licenceFaults(text: string, shipped: Shipped[]): string[] {
  const copyright = parseCopyright(text);
  const faults: string[] = [];
  for (const pkg of shipped) {
    const expected = LICENCE_NAMES[pkg.licence];
    if (!expected) {
      faults.push(`${pkg.name}: licence ${pkg.licence} has no short name here yet`);
      continue;
    }
    // As in the copyright format, the last paragraph that matches decides.
    const governing = copyright.files.filter((p) =>
      p.patterns.some((pattern) => globMatches(pattern, `${pkg.path}/package.json`)),
    );
    const last = governing.at(-1);
    if (!last || last.patterns.includes('*')) faults.push(`${pkg.name}: not named`);
    else if (last.licence !== expected) faults.push(`${pkg.name}: listed as ${last.licence}, is ${expected}`);
  }
  for (const paragraph of copyright.files) {
    if (!copyright.licenceTexts.has(paragraph.licence) && paragraph.licence !== 'proprietary')
      faults.push(`licence ${paragraph.licence} has no text`);
  }
  return faults;
}

describe('the copyright file of the package', () => {
  test('names every package whose code the page carries, with its licence and the licence text', () => {
    const shipped = shippedPackages();
    // The markdown renderer and the list virtualiser are part of the page.
    expect(shipped.map((p) => p.name)).toEqual(
      expect.arrayContaining(['react-markdown', 'micromark', '@tanstack/virtual-core', 'scheduler']),
    );
    const text = readFileSync(join(source, 'packaging/debian/copyright'), 'utf8');
    expect(licenceFaults(text, shipped)).toEqual([]);
  });

  test('the check reports a package left out, a wrong licence and a missing licence text', () => {
    const shipped: Shipped[] = [
      { name: 'kept', path: 'web/node_modules/kept', licence: 'MIT' },
      { name: 'left-out', path: 'web/node_modules/left-out', licence: 'MIT' },
      { name: 'wrong', path: 'web/node_modules/wrong', licence: 'ISC' },
    ];
    const text = [
      'Files: *\nCopyright: Us\nLicense: proprietary\n All rights reserved.',
      'Files: web/node_modules/kept/*\n web/node_modules/wrong/*\nCopyright: Them\nLicense: Expat',
    ].join('\n\n');
    expect(licenceFaults(text, shipped)).toEqual([
      'left-out: not named',
      'wrong: listed as Expat, is ISC',
      'licence Expat has no text',
    ]);
  });
});
