// @vitest-environment node
// The addresses the back end's opener is tested on too (both written from
// one table by tools/gen_link_schemes.mjs): every scheme x case x what
// follows the colon.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { linkAllowed } from './link_rule';

const corpus: { url: string; opens: boolean }[] = JSON.parse(
  readFileSync(new URL('../generated/linkCorpus.json', import.meta.url), 'utf8'),
);

describe('the kinds of address the window opens', () => {
  test('every address of the shared corpus is read as the back end reads it', () => {
    expect(corpus.some((c) => c.opens) && corpus.some((c) => !c.opens)).toBe(true);
    expect(corpus.filter((c) => linkAllowed(c.url) !== c.opens)).toEqual([]);
  });

  test('a scheme in capitals opens; one without its slashes does not', () => {
    expect(linkAllowed('HTTPS://UPPER.example/X')).toBe(true);
    expect(linkAllowed('https:host')).toBe(false);
  });
});
