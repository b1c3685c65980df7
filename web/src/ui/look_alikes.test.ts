import { describe, expect, it } from 'vitest';
import { LOOK_ALIKE_MARK, lookAlikes, seenAmong } from './look_alikes';

// Each base name beside each way it is drawn alike by other letters.
const LATIN = ['alpha', 'beta', 'laptop'];
const FORMS: [string, (s: string) => string][] = [
  ['Cyrillic', (s) => s.replace('a', '\u0430').replace('e', '\u0435').replace('o', '\u043e')],
  ['mathematical', (s) => String.fromCodePoint(0x1d5ba + s.charCodeAt(0) - 97) + s.slice(1)],
  ['fullwidth', (s) => String.fromCodePoint(0xff41 + s.charCodeAt(0) - 97) + s.slice(1)],
];
const KINDS = ['tab', 'pc', 'helper'] as const;
// Every kind of name goes into the one set as it is (a helper's tab by its
// own name, its PC's name beside it being a name of its own).
const onScreen = (_kind: (typeof KINDS)[number], name: string) => name;

describe('names on screen that read alike', () => {
  for (const base of LATIN)
    for (const [form, make] of FORMS)
      for (const a of KINDS)
        for (const b of KINDS) {
          const plain = onScreen(a, base);
          const other = onScreen(b, make(base));
          it(`${a} "${plain}" beside ${form} ${b} "${other}"`, () => {
            expect(other).not.toBe(plain);
            const marked = lookAlikes([plain, other, 'unrelated']);
            expect([...marked].sort()).toEqual([plain, other].sort());
            const shownPlain = seenAmong(plain, marked);
            const shownOther = seenAmong(other, marked);
            expect(shownPlain.endsWith(LOOK_ALIKE_MARK)).toBe(true);
            expect(shownOther.endsWith(LOOK_ALIKE_MARK)).toBe(true);
            expect(shownOther).toMatch(/⟨U\+[0-9A-F]{4,5}⟩/);
            expect(shownOther).not.toBe(shownPlain);
            expect(seenAmong('unrelated', marked)).toBe('unrelated');
          });
          it(`${a} and ${b} of the same name "${base}" are not look-alikes`, () => {
            const marked = lookAlikes([onScreen(a, base), onScreen(a, base), onScreen(b, base)]);
            expect(marked.size).toBe(0);
            expect(seenAmong(onScreen(a, base), marked)).toBe(onScreen(a, base));
          });
        }

  it('blank names are never look-alikes of each other', () => {
    expect(lookAlikes(['', ' ', '  ']).size).toBe(0);
  });
});
