#!/usr/bin/env node
// The look-alike rule compares what a reader sees: the confusable skeleton of
// Unicode's security mechanisms (UTS #39), as ICU's spoof checker holds it.
// This builds tools/confusables_dump.c against the machine's ICU, reads the
// skeleton of every code point and writes, for each code point that is its
// own canonical decomposition and whose skeleton is not itself, that
// skeleton to tools/confusable_skeletons.txt (one line each, hexadecimal).
// tools/gen_visible_chars.mjs turns the file into both sides' tables. Needs
// a C compiler and libicu-dev; run by hand after an ICU update.

import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runAsScript, writeIfChanged } from './write_if_changed.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const SKELETONS_FILE = resolve(here, 'confusable_skeletons.txt');

/** ICU's Unicode version and its [code point, skeleton code points] pairs. */
export function icuSkeletons() {
  const dir = mkdtempSync(join(tmpdir(), 'confusables-'));
  try {
    const exe = join(dir, 'confusables_dump');
    execFileSync('cc', ['-O2', '-o', exe, join(here, 'confusables_dump.c'), '-licui18n', '-licuuc']);
    const [version, ...lines] = execFileSync(exe, { encoding: 'utf8', maxBuffer: 64 << 20 })
      .trim()
      .split('\n');
    const pairs = lines
      .map((l) => l.split(' ').map((x) => parseInt(x, 16)))
      .map(([cp, ...skeleton]) => [cp, skeleton])
      // A precomposed letter's skeleton is its pieces' skeletons: both sides
      // take it apart first, so only the pieces are listed.
      .filter(([cp]) => String.fromCodePoint(cp).normalize('NFD') === String.fromCodePoint(cp));
    return { version, pairs };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function main() {
  const { version, pairs } = icuSkeletons();
  const hex = (cp) => cp.toString(16).toUpperCase();
  writeIfChanged(
    SKELETONS_FILE,
    [
      `# Confusable skeletons from ICU ${version} (tools/gen_confusables.mjs); do not edit.`,
      ...pairs.map(([cp, s]) => `${hex(cp)} ${s.map(hex).join(' ')}`),
      '',
    ].join('\n'),
  );
}

runAsScript(import.meta.url, main);
