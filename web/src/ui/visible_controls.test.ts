import { describe, expect, test } from 'vitest';
import { HIDDEN_RANGES } from '../generated/visibleChars';
import { controlName, showControls } from './visible_controls';

// The properties of the characters that are not drawn as themselves, as this
// runtime's own Unicode data names them.
const ORACLE =
  /[\p{Default_Ignorable_Code_Point}\p{General_Category=Format}\p{Bidi_Control}\p{General_Category=Control}\p{Zl}\p{Zp}]/u;

describe('showControls', () => {
  test('every code point of the properties is shown by name, and no other', () => {
    const wrong: string[] = [];
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCodePoint(cp);
      const want = ORACLE.test(ch) ? controlName(ch) : ch;
      if (showControls(ch) !== want && wrong.length < 20) wrong.push(cp.toString(16));
    }
    expect(wrong).toEqual([]);
  });

  test('the table is sorted, disjoint and merged', () => {
    for (let i = 0; i < HIDDEN_RANGES.length; i++) {
      const [a, b] = HIDDEN_RANGES[i];
      expect(a).toBeLessThanOrEqual(b);
      if (i > 0) expect(a).toBeGreaterThan(HIDDEN_RANGES[i - 1][1] + 1);
    }
  });

  // The ones that read as nothing between the letters of a name.
  const between = [
    0x200b, 0x200c, 0x200d, 0x2060, 0xfeff, 0x00ad, 0x115f, 0x1160, 0x3164, 0xffa0, 0x2028, 0x2029,
  ];
  test.each(between)('"be" U+%s "ta" does not read as "beta"', (cp) => {
    const ch = String.fromCodePoint(cp);
    expect(showControls(`be${ch}ta`)).toBe(`be${controlName(ch)}ta`);
  });

  test('a code point past the basic plane is named by all its digits', () => {
    expect(showControls('a\u{E0041}b')).toBe('a⟨U+E0041⟩b');
  });

  test('a reversed command reads as what it types', () => {
    expect(showControls('echo \u202Ekrow/~ fr- mr\u202C')).toBe('echo ⟨U+202E⟩krow/~ fr- mr⟨U+202C⟩');
  });

  test('line feeds stay line breaks only where lines are kept', () => {
    expect(showControls('a\nb\r\n', true)).toBe('a\nb⟨U+000D⟩\n');
    expect(showControls('a\nb')).toBe('a⟨U+000A⟩b');
  });

  // Each pair of look-alike scripts, each way round and at each place in the word.
  const letters: Record<string, string> = {
    Latin: 'a',
    Cyrillic: '\u0430',
    Greek: '\u03b1',
    Armenian: '\u0561',
  };
  const cases = Object.entries(letters).flatMap(([main, m]) =>
    Object.entries(letters)
      .filter(([odd]) => odd !== main)
      .flatMap(([, o]) => [0, 1, 3].map((at) => [main, m, o, at] as const)),
  );
  test.each(cases)('a %s word with one letter of another script marks that letter', (_main, m, o, at) => {
    const chars = [m, m, m, m];
    chars[at] = o;
    const expected = [m, m, m, m].map((c, i) => (i === at ? controlName(o) : c)).join('');
    expect(showControls(`x ${chars.join('')} y`)).toBe(`x ${expected} y`);
  });

  test('words of one script, and scripts that mix in ordinary words, stay as they are', () => {
    for (const text of [
      'alpha',
      '\u0430\u043b\u044c\u0444\u0430',
      'αλφα',
      'Unicode版',
      'café',
      'naïve',
      'mix аб and ab',
    ])
      expect(showControls(text)).toBe(text);
    expect(showControls('\u0430lpha')).toBe('⟨U+0430⟩lpha');
  });
});
