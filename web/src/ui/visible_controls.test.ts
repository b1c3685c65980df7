import { describe, expect, test } from 'vitest';
import { VISIBLE_CASES } from '../generated/visibleCases';
import { HIDDEN_RANGES } from '../generated/visibleChars';
import { controlName, showControls } from './visible_controls';

// The properties of the characters that are not drawn as themselves, as this
// runtime's own Unicode data names them.
const ORACLE =
  /[\p{Default_Ignorable_Code_Point}\p{General_Category=Format}\p{Bidi_Control}\p{General_Category=Control}\p{Zl}\p{Zp}]/u;
// The characters drawn as another one: the blanks but the plain space, and
// the letters and digits NFKC would turn into others (but emoji).
const DRAWN_AS_ANOTHER = (ch: string) =>
  ch !== ' ' &&
  (/[\p{White_Space}\u2800]/u.test(ch) ||
    (/(?!\p{Extended_Pictographic})[\p{L}\p{Nd}]/u.test(ch) && ch.normalize('NFKD') !== ch.normalize('NFD')));

function* codePoints(re: RegExp) {
  for (let cp = 0; cp <= 0x10ffff; cp++)
    if (!(cp >= 0xd800 && cp <= 0xdfff) && re.test(String.fromCodePoint(cp))) yield cp;
}

/** The first and last code point of each run of consecutive ones. */
function runEnds(cps: Iterable<number>): number[] {
  const out: number[] = [];
  let last = -2;
  for (const cp of cps) {
    if (cp !== last + 1) {
      if (last >= 0 && out.at(-1) !== last) out.push(last);
      out.push(cp);
    }
    last = cp;
  }
  if (last >= 0 && out.at(-1) !== last) out.push(last);
  return out;
}

describe('showControls', () => {
  test('every code point of the properties, every blank and every compatibility letter is shown by name, and no other', () => {
    const wrong: string[] = [];
    for (let cp = 0; cp <= 0x10ffff; cp++) {
      if (cp >= 0xd800 && cp <= 0xdfff) continue;
      const ch = String.fromCodePoint(cp);
      const want = ORACLE.test(ch) || DRAWN_AS_ANOTHER(ch) ? controlName(ch) : ch;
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

  // The selectors and the joiner that build emoji sequences, after every
  // pictograph: part of the glyph drawn, so left as they are.
  const PICTOGRAPHS = [...codePoints(/\p{Extended_Pictographic}/u)].map((cp) => String.fromCodePoint(cp));
  const FIRE = '\u{1F525}';
  test('every pictograph keeps its selectors and its joiner to the next pictograph', () => {
    const wrong: string[] = [];
    for (const p of PICTOGRAPHS)
      for (const text of [
        `${p}\uFE0F`,
        `${p}\uFE0E`,
        `${p}\u{E0100}`,
        `${p}\u200D${FIRE}`,
        `${FIRE}\u200D${p}`,
        `${p}\uFE0F\u200D${FIRE}`,
        `${p}\u{1F3FB}\u200D${FIRE}\uFE0F`,
      ])
        if (showControls(`x ${text} y`) !== `x ${text} y` && wrong.length < 20) wrong.push(text);
    expect(wrong).toEqual([]);
  });

  test('keycaps and the common sequences read as drawn', () => {
    for (const text of [
      '#\uFE0F\u20E3',
      '1\uFE0F\u20E3',
      '❤\uFE0F',
      '🏳\uFE0F\u200D🌈',
      '👨🏽\u200D💻',
      '❤\uFE0F\u200D🔥',
    ])
      expect(showControls(text)).toBe(text);
  });

  // Letters of every script: the first and last of each run of letters in
  // the code space, pictographs among them left out (they start emoji).
  const LETTERS = runEnds(codePoints(/(?!\p{Extended_Pictographic})\p{L}/u)).map((cp) =>
    String.fromCodePoint(cp),
  );
  const JOINERS = ['\uFE0E', '\uFE0F', '\uFE00', '\u{E0100}', '\u{E01EF}', '\u200D'];
  test('a selector or a joiner after a letter of any script is shown by name', () => {
    expect(LETTERS.length).toBeGreaterThan(500);
    const wrong: string[] = [];
    for (const l of LETTERS)
      for (const j of JOINERS) {
        const text = j === '\u200D' ? `${l}${j}${FIRE}` : `${l}${j}`;
        const want = text.replace(j, controlName(j));
        // The look-alike mark may name the letter too; the joiner has to be named either way.
        if (!showControls(text).endsWith(want.slice(l.length)) && wrong.length < 20)
          wrong.push(`${l.codePointAt(0)!.toString(16)}+${j.codePointAt(0)!.toString(16)}`);
      }
    expect(wrong).toEqual([]);
  });

  test('a joiner or selector that does not continue a sequence is named', () => {
    expect(showControls(`${FIRE}\u200Dx`)).toBe(`${FIRE}⟨U+200D⟩x`);
    expect(showControls(`\u200D${FIRE}`)).toBe(`⟨U+200D⟩${FIRE}`);
    expect(showControls(`a\uFE0F\u200D${FIRE}`)).toBe(`a⟨U+FE0F⟩⟨U+200D⟩${FIRE}`);
    expect(showControls('1\uFE0F')).toBe('1⟨U+FE0F⟩');
    expect(showControls(`${FIRE}\u200B`)).toBe(`${FIRE}⟨U+200B⟩`);
    expect(showControls(`${FIRE}\u180B`)).toBe(`${FIRE}⟨U+180B⟩`);
  });

  test('a code point past the basic plane is named by all its digits', () => {
    expect(showControls('a\u{E0041}b')).toBe('a⟨U+E0041⟩b');
  });

  test('a reversed command reads as what it types', () => {
    expect(showControls('echo \u202Ekrow/~ fr- mr\u202C')).toBe('echo ⟨U+202E⟩krow/~ fr- mr⟨U+202C⟩');
  });

  test('line feeds stay line breaks only where lines are kept', () => {
    expect(showControls('a\nb\r\n', true)).toBe('a\nb⟨U+000D⟩\n');
    expect(showControls('a\nb\n', true)).toBe('a\nb\n');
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

  // A long text is read whole first: what it hides anywhere in it, at its
  // first or last character or between, with lines kept or not.
  test('a hidden character or a mixed word anywhere in a long text is named', () => {
    const text = 'plain words on a line\n'.repeat(1000);
    for (const keepLines of [false, true])
      for (const at of [0, 1, text.length / 2, text.length - 1, text.length])
        for (const [odd, shown] of [
          ['\u202E', '⟨U+202E⟩'],
          ['\u200B', '⟨U+200B⟩'],
          ['x\u0430x', 'x⟨U+0430⟩x'],
        ]) {
          const got = showControls(text.slice(0, at) + odd + text.slice(at), keepLines);
          const lines = (t: string) => (keepLines ? t : t.replaceAll('\n', '⟨U+000A⟩'));
          expect(got).toBe(lines(text.slice(0, at)) + shown + lines(text.slice(at)));
        }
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

  // The cases the generator works out from the Unicode data (every hidden
  // character between letters; every letter of each look-alike script, the
  // first and last of each run, in a word of each other one; words that stay
  // as they are), which the backend's rule is held to as well.
  test('the generated cases read as the backend shows them', () => {
    expect(VISIBLE_CASES.length).toBeGreaterThan(1000);
    const wrong = VISIBLE_CASES.filter(([text, want]) => showControls(text) !== want).slice(0, 20);
    expect(wrong).toEqual([]);
  });
});
