// What the generators under tools/ share: an output is written only when its
// text changed (so builds keyed on its time stay up to date), and replaced
// whole, never seen half written by a build that reads it meanwhile.

import { mkdirSync, readFileSync, renameSync, writeFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export function writeIfChanged(path, text) {
  try {
    if (readFileSync(path, 'utf8') === text) return;
  } catch {
    // Not there yet.
  }
  mkdirSync(dirname(path), { recursive: true });
  writeFileSync(`${path}.tmp`, text);
  renameSync(`${path}.tmp`, path);
}

/**
 * The output files named by `--name FILE` pairs in `argv`, each flag one of
 * `flags` (without the dashes), as absolute paths by flag name.
 */
export function outputFiles(argv, flags, script) {
  const out = {};
  for (let i = 0; i < argv.length; i += 2) {
    const flag = argv[i];
    const value = argv[i + 1];
    if (!flag.startsWith('--') || !flags.includes(flag.slice(2)) || value === undefined) {
      const usage = flags.map((f) => `[--${f} FILE]`).join(' ');
      throw new Error(`usage: ${script} ${usage} (bad "${flag}")`);
    }
    out[flag.slice(2)] = resolve(value);
  }
  return out;
}

/** Runs `main` with the arguments when the module at `url` is the script run, failing with its message. */
export function runAsScript(url, main) {
  if (!process.argv[1] || resolve(process.argv[1]) !== fileURLToPath(url)) return;
  try {
    main(process.argv.slice(2));
  } catch (e) {
    console.error(e instanceof Error ? e.message : String(e));
    process.exit(1);
  }
}
