#!/usr/bin/env node
// Writes the one table of the characters that are not drawn as themselves
// (the page's and the C++ side's), from the Unicode data of the Node.js that
// runs it, so that neither side keeps a list by hand: every default-ignorable
// code point (zero-width characters, joiners, the word joiner, the byte-order
// mark, the soft hyphen, the Hangul fillers, variation selectors, tags), every
// format character, the bidi controls, the C0 and C1 controls and the line
// and paragraph separators. With them, the characters an emoji sequence is
// built of (the pictographs, the skin-tone modifiers and the keycap bases),
// so that a variation selector or joiner inside such a sequence, which is
// part of a drawn glyph, is told apart from one between letters. With them
// too, the blanks other than the plain space and the compatibility letters,
// drawn but read as something else; the scripts whose letters pass for one another's and the characters a
// word is made of, for the mark on a word that mixes those scripts. Plain
// Node >= 20, no packages.
//
//   node tools/gen_visible_chars.mjs [--ts FILE] [--cpp FILE] [--cases FILE] [--ts-cases FILE]
//
// Without any it writes the page side only, to
// web/src/generated/visibleChars.ts and its cases to
// web/src/generated/visibleCases.ts (what `npm run gen` wants). The cases
// (a text and how it is shown, worked out here from this Node's Unicode
// data, not by either side's rule) go to the page's tests as a module and to
// the C++ tests as JSON, so that both sides are held to the same answers.

import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { outputFiles, runAsScript, writeIfChanged } from './write_if_changed.mjs';
import { readFileSync } from 'node:fs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..');

// The properties, as the page's own regular expressions name them; the
// page's test checks the table against the same names at its run time.
export const HIDDEN_PROPERTIES = [
  'Default_Ignorable_Code_Point',
  'General_Category=Format',
  'Bidi_Control',
  'General_Category=Control',
  'General_Category=Line_Separator',
  'General_Category=Paragraph_Separator',
];

/** Inclusive [first, last] ranges of every code point with one of the properties. */
export function hiddenRanges() {
  return rangesOf(new RegExp(`[${HIDDEN_PROPERTIES.map((p) => `\\p{${p}}`).join('')}]`, 'u'));
}

// Characters that are drawn, but not as what a reader takes them for, and
// so are shown by name like the hidden ones: the blanks other than the plain
// space (a no-break or hair space, the Braille blank U+2800, which is not
// White_Space but draws nothing), where a name seems to end or two names
// seem one; and the compatibility letters and digits (mathematical,
// fullwidth, ligatures, superscripts: whatever NFKC would turn into another
// letter, pictographs aside), which read as the plain letter ("𝖺lpha" for "alpha"). Those
// that are hidden anyway are left to the hidden table.
const BLANK = /[\p{White_Space}\u2800]/u;
// A pictograph among those letters ("ℹ" of "ℹ️") is an emoji, drawn as one.
const isCompatLetter = (ch) =>
  /(?!\p{Extended_Pictographic})[\p{L}\p{Nd}]/u.test(ch) && ch.normalize('NFKD') !== ch.normalize('NFD');

/** Inclusive [first, last] ranges of the characters drawn as another one (blanks, compatibility letters). */
export function oddRanges(hidden = hiddenRanges()) {
  const isHidden = (cp) => hidden.some(([a, b]) => a <= cp && cp <= b);
  const ranges = [];
  for (let cp = 0; cp <= 0x10ffff; cp++) {
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    const ch = String.fromCodePoint(cp);
    if (cp === 0x20 || !(BLANK.test(ch) || isCompatLetter(ch)) || isHidden(cp)) continue;
    const last = ranges.at(-1);
    if (last && last[1] === cp - 1) last[1] = cp;
    else ranges.push([cp, cp]);
  }
  return ranges;
}

// The parts of an emoji sequence around a joiner or a variation selector.
// Keycap bases are the ASCII emoji components ("#", "*", the digits); the
// selectors are the emoji and ideographic variation selectors (Mongolian's
// free variation selectors belong to its letters, not to a pictograph).
export const EMOJI_SETS = {
  pictograph: /\p{Extended_Pictographic}/u,
  modifier: /\p{Emoji_Modifier}/u,
  keycapBase: /(?=\p{ASCII})\p{Emoji_Component}/u,
  selector: /(?!\p{Script=Mongolian})\p{Variation_Selector}/u,
};

// The scripts whose letters pass for one another's ("аlpha" with a Cyrillic
// "а"). Han, kana and Hangul mix with Latin in ordinary words and have no
// look-alikes among these.
export const LOOKALIKE_SCRIPTS = ['Latin', 'Cyrillic', 'Greek', 'Armenian', 'Cherokee', 'Coptic'];
const scriptSet = (name) => new RegExp(`\\p{Script=${name}}`, 'u');
// What a word is made of: letters, marks and digits of any script.
export const WORD_SET = /[\p{L}\p{M}\p{N}]/u;

/** Inclusive [first, last] ranges of every code point `re` matches. */
function rangesOf(re) {
  const ranges = [];
  for (let cp = 0; cp <= 0x10ffff; cp++) {
    // Lone surrogates are not characters a string of text carries.
    if (cp >= 0xd800 && cp <= 0xdfff) continue;
    if (!re.test(String.fromCodePoint(cp))) continue;
    const last = ranges.at(-1);
    if (last && last[1] === cp - 1) last[1] = cp;
    else ranges.push([cp, cp]);
  }
  return ranges;
}

const hex = (cp) => cp.toString(16).toUpperCase().padStart(4, '0');

/** `items` in rows of `n`. */
const chunked = (items, n) => Array.from({ length: Math.ceil(items.length / n) }, (_, i) => items.slice(i * n, i * n + n));

const classOf = (ranges) =>
  ranges.map(([a, b]) => (a === b ? `\\u{${hex(a)}}` : `\\u{${hex(a)}}-\\u{${hex(b)}}`)).join('');

const upperSnake = (name) => name.replace(/[A-Z]/g, (c) => `_${c}`).toUpperCase();
const upperCamel = (name) => name[0].toUpperCase() + name.slice(1);

// The confusable skeletons (UTS #39) ICU's spoof checker holds, as
// tools/gen_confusables.mjs wrote them: [code point, skeleton code points].
export function confusableSkeletons() {
  return readFileSync(resolve(repo, 'tools/confusable_skeletons.txt'), 'utf8')
    .split('\n')
    .filter((l) => l && !l.startsWith('#'))
    .map((l) => l.split(' ').map((x) => parseInt(x, 16)))
    .map(([cp, ...skeleton]) => [cp, skeleton]);
}

/** Every table both sides draw from, as inclusive ranges. */
function tables() {
  const hidden = hiddenRanges();
  return {
    hidden,
    odd: oddRanges(hidden),
    skeletons: confusableSkeletons(),
    emoji: Object.fromEntries(Object.entries(EMOJI_SETS).map(([name, re]) => [name, rangesOf(re)])),
    scripts: LOOKALIKE_SCRIPTS.map((name) => rangesOf(scriptSet(name))),
    word: rangesOf(WORD_SET),
  };
}

const classString = (ranges) => `'${classOf(ranges).replaceAll('\\', '\\\\')}'`;

function tsText(t) {
  return [
    `// Generated by tools/gen_visible_chars.mjs from Unicode ${process.versions.unicode}; do not edit.`,
    '',
    `export const HIDDEN_UNICODE_VERSION = '${process.versions.unicode}';`,
    '',
    '/** The inclusive [first, last] ranges of the characters shown by name. */',
    `export const HIDDEN_RANGES: readonly (readonly [number, number])[] = [`,
    ...t.hidden.map(([a, b]) => `  [0x${hex(a)}, 0x${hex(b)}],`),
    '];',
    '',
    '/** The same ranges as the body of a regular-expression class (flag "u"). */',
    `export const HIDDEN_CLASS = ${classString(t.hidden)};`,
    '',
    '/** The characters drawn as another one (blanks, compatibility letters), shown by name too. */',
    `export const ODD_RANGES: readonly (readonly [number, number])[] = [`,
    ...t.odd.map(([a, b]) => `  [0x${hex(a)}, 0x${hex(b)}],`),
    '];',
    `export const ODD_CLASS = ${classString(t.odd)};`,
    '',
    '/** The confusable skeletons (UTS #39, from ICU): "code point:skeleton code points" in hexadecimal, ";" between. */',
    `export const SKELETON_DATA = '${t.skeletons.map(([cp, k]) => `${cp.toString(16)}:${k.map((c) => c.toString(16)).join(' ')}`).join(';')}';`,
    '',
    '// The parts of an emoji sequence, as regular-expression class bodies.',
    ...Object.entries(t.emoji).map(
      ([name, r]) => `export const ${upperSnake(name)}_CLASS = ${classString(r)};`,
    ),
    '',
    `// The scripts whose letters pass for one another's (${LOOKALIKE_SCRIPTS.join(', ')}), one class body each.`,
    'export const LOOKALIKE_SCRIPT_CLASSES: readonly string[] = [',
    ...t.scripts.map((r) => `  ${classString(r)},`),
    '];',
    '',
    '// The characters a word is made of: letters, marks and digits.',
    `export const WORD_CLASS = ${classString(t.word)};`,
    '',
  ].join('\n');
}

const cppRanges = (name, ranges) => [
  `constexpr std::array<std::pair<char32_t, char32_t>, ${ranges.length}> ${name}{{`,
  ...ranges.map(([a, b]) => `    {0x${hex(a)}, 0x${hex(b)}},`),
  '}};',
  '',
];

function cppText(t) {
  return [
    `// Generated by tools/gen_visible_chars.mjs from Unicode ${process.versions.unicode}; do not edit.`,
    '#include "common/visible_text.hpp"',
    '',
    '#include <algorithm>',
    '#include <array>',
    '#include <cstdint>',
    '#include <string_view>',
    '#include <utility>',
    '',
    'namespace corvella::common {',
    'namespace {',
    '',
    ...cppRanges('kHiddenRanges', t.hidden),
    ...cppRanges('kOddRanges', t.odd),
    ...Object.entries(t.emoji).flatMap(([name, r]) => cppRanges(`k${upperCamel(name)}Ranges`, r)),
    ...t.scripts.flatMap((r, i) => [`// ${LOOKALIKE_SCRIPTS[i]}`, ...cppRanges(`kScript${i}Ranges`, r)]),
    ...cppRanges('kWordRanges', t.word),
    '// The confusable skeletons (UTS #39, from ICU): each code point with where its skeleton starts in the pool.',
    `constexpr std::array<char32_t, ${t.skeletons.reduce((n, [, k]) => n + k.length, 0)}> kSkeletonPool{{`,
    ...chunked(t.skeletons.flatMap(([, k]) => k).map((c) => `0x${hex(c)}`), 12).map((row) => `    ${row.join(', ')},`),
    '}};',
    `constexpr std::array<std::pair<char32_t, std::uint32_t>, ${t.skeletons.length + 1}> kSkeletonStarts{{`,
    ...chunked(
      [...t.skeletons.map(([cp], i) => `{0x${hex(cp)}, ${t.skeletons.slice(0, i).reduce((n, [, k]) => n + k.length, 0)}}`), `{0x110000, ${t.skeletons.reduce((n, [, k]) => n + k.length, 0)}}`],
      6,
    ).map((row) => `    ${row.join(', ')},`),
    '}};',
    '',
    'template <std::size_t N>',
    'bool in_ranges(const std::array<std::pair<char32_t, char32_t>, N>& ranges, char32_t c) {',
    '  // The first range whose end is not below c holds c when it starts at or before it.',
    '  const auto it = std::lower_bound(ranges.begin(), ranges.end(), c,',
    '                                   [](const auto& range, char32_t v) { return range.second < v; });',
    '  return it != ranges.end() && it->first <= c;',
    '}',
    '',
    '}  // namespace',
    '',
    'bool is_hidden_char(char32_t c) { return in_ranges(kHiddenRanges, c); }',
    '',
    'bool is_odd_char(char32_t c) { return in_ranges(kOddRanges, c); }',
    '',
    ...Object.keys(t.emoji).map(
      (name) =>
        `bool is_emoji_${upperSnake(name).toLowerCase()}(char32_t c) { return in_ranges(k${upperCamel(name)}Ranges, c); }`,
    ),
    '',
    'int lookalike_script(char32_t c) {',
    ...t.scripts.map((_, i) => `  if (in_ranges(kScript${i}Ranges, c)) return ${i};`),
    '  return -1;',
    '}',
    '',
    'bool is_word_char(char32_t c) { return in_ranges(kWordRanges, c); }',
    '',
    'std::u32string_view listed_skeleton(char32_t c) {',
    '  const auto it = std::lower_bound(kSkeletonStarts.begin(), kSkeletonStarts.end() - 1, c,',
    '                                   [](const auto& entry, char32_t v) { return entry.first < v; });',
    '  if (it == kSkeletonStarts.end() - 1 || it->first != c) return {};',
    '  return {kSkeletonPool.data() + it->second, (it + 1)->second - it->second};',
    '}',
    '',
    '}  // namespace corvella::common',
    '',
  ].join('\n');
}

// How a hidden or odd character is shown, e.g. "⟨U+202E⟩".
const shownName = (cp) => `⟨U+${hex(cp)}⟩`;

/** The first and last code point of each range. */
const rangeEnds = (ranges) => ranges.flatMap(([a, b]) => (a === b ? [a] : [a, b]));

// Scripts with no look-alikes among LOOKALIKE_SCRIPTS, whose letters mix
// with Latin in ordinary words.
const OTHER_SCRIPTS = [
  'Han',
  'Hiragana',
  'Katakana',
  'Hangul',
  'Arabic',
  'Hebrew',
  'Devanagari',
  'Thai',
  'Georgian',
];

/**
 * The texts both sides must show alike, each with how it is shown: every
 * hidden character (the first and last of each run) between letters; in a
 * word of each look-alike script, each letter of each other one (the first
 * and last of each run of its letters) at the start, inside and at the end,
 * shown by name; the words that stay as they are (one script, or a
 * look-alike one with a script that has none).
 */
export function visibleCases(t = tables()) {
  const cases = [];
  const at = (cp) => String.fromCodePoint(cp);
  for (const cp of rangeEnds(t.hidden)) cases.push([`be${at(cp)}ta`, `be${shownName(cp)}ta`]);
  for (const cp of rangeEnds(t.odd)) cases.push([`be${at(cp)}ta`, `be${shownName(cp)}ta`]);
  // Names that read as "alpha" without being it.
  for (const odd of ['\u{1D5BA}', '\uFF41', '\u1D43'])
    cases.push([`${odd}lpha`, `${shownName(odd.codePointAt(0))}lpha`]);
  for (const blank of ['\u2800', '\u00A0', '\u200A', '\u3000', '\u2007'])
    cases.push([`alpha${blank}`, `alpha${shownName(blank.codePointAt(0))}`], [`al${blank}pha`, `al${shownName(blank.codePointAt(0))}pha`]);
  cases.push(['math-\u{1D5BA}=alpha', `math-${shownName(0x1d5ba)}=alpha`], ['\uFB01le', `${shownName(0xfb01)}le`]);
  // Accented letters in either form, and the plain space, stay as they are.
  cases.push(['caf\u00E9 cafe\u0301 \u00C5ngstr\u00F6m', 'caf\u00E9 cafe\u0301 \u00C5ngstr\u00F6m']);
  // Letters drawn as another one are shown by name on their own: left out here.
  const odd = (cp) => t.odd.some(([a, b]) => a <= cp && cp <= b);
  const lettersOf = (name) =>
    rangeEnds(rangesOf(new RegExp(`(?=\\p{Script=${name}})\\p{L}`, 'u')))
      .filter((cp) => !odd(cp))
      .map(at);
  const letters = LOOKALIKE_SCRIPTS.map(lettersOf);
  letters.forEach((mains, main) => {
    const m = mains[0];
    cases.push([`x ${mains.join('')} y`, `x ${mains.join('')} y`]);
    for (const other of OTHER_SCRIPTS) {
      const word = `${m}${lettersOf(other)[0]}${m}`;
      cases.push([word, word]);
    }
    letters.forEach((odds, odd) => {
      if (odd === main) return;
      for (const o of odds)
        for (const place of [0, 1, 3]) {
          const word = [m, m, m, m];
          word[place] = o;
          const shown = word.map((c, i) => (i === place ? shownName(o.codePointAt(0)) : c));
          cases.push([`x ${word.join('')} y`, `x ${shown.join('')} y`]);
        }
    });
  });
  // A word wholly in another look-alike script than Latin whose letters
  // all read as plain Latin letters (digits aside) is shown by name; one letter that does not
  // read so keeps the word as it is (a word of that script's own).
  const skeletonOf = new Map(t.skeletons.map(([cp, k]) => [cp, k]));
  const readsAscii = (cp) => (skeletonOf.get(cp) ?? [cp]).every((k) => /[A-Za-z]/.test(String.fromCodePoint(k)));
  letters.forEach((all, script) => {
    if (script === 0) return;
    const own = rangesOf(new RegExp(`(?=\\p{Script=${LOOKALIKE_SCRIPTS[script]}})\\p{L}`, 'u'))
      .flatMap(([a, b]) => Array.from({ length: b - a + 1 }, (_, i) => a + i))
      .filter((cp) => !odd(cp));
    const passing = own.filter(readsAscii);
    const other = own.find((cp) => !readsAscii(cp));
    passing.forEach((cp, i) => {
      const next = passing[(i + 1) % passing.length];
      cases.push([`x ${at(cp)}${at(next)}1 y`, `x ${shownName(cp)}${shownName(next)}1 y`]);
      if (other !== undefined) cases.push([`x ${at(cp)}${at(other)} y`, `x ${at(cp)}${at(other)} y`]);
    });
  });
  cases.push(
    ['\u0430\u04CF\u0440\u04BB\u0430', [0x430, 0x4cf, 0x440, 0x4bb, 0x430].map(shownName).join('')],
    ['\u0410lpha', `${shownName(0x410)}lpha`],
  );
  // A tie goes to the script met first; digits, marks and other words do not count.
  cases.push(
    ['a\u0430', `a${shownName(0x430)}`],
    ['\u0430a', `\u0430${shownName(0x61)}`],
    ['a1\u0430', `a1${shownName(0x430)}`],
    ['cafe\u0301 na\u00efve', 'cafe\u0301 na\u00efve'],
    ['mix \u0430\u0431 and ab', 'mix \u0430\u0431 and ab'],
    ['\u0430lpha\u200b', `${shownName(0x430)}lpha${shownName(0x200b)}`],
  );
  return cases;
}

// JSON with every character past ASCII written as an escape, so that the
// file shows each case as it is and holds no character it is about.
const asciiJson = (value) =>
  JSON.stringify(value).replace(
    /[\u007f-\uffff]/g,
    (c) => `\\u${c.charCodeAt(0).toString(16).padStart(4, '0')}`,
  );

function tsCasesText(cases) {
  return [
    `// Generated by tools/gen_visible_chars.mjs from Unicode ${process.versions.unicode}; do not edit.`,
    '',
    '/** Each text with how it is shown, for the page and the C++ side alike. */',
    `export const VISIBLE_CASES: readonly (readonly [string, string])[] = ${asciiJson(cases)};`,
    '',
  ].join('\n');
}

function main(argv) {
  const out = outputFiles(argv, ['ts', 'cpp', 'cases', 'ts-cases'], 'gen_visible_chars.mjs');
  if (Object.keys(out).length === 0) {
    out.ts = resolve(repo, 'web/src/generated/visibleChars.ts');
    out['ts-cases'] = resolve(repo, 'web/src/generated/visibleCases.ts');
  }
  const t = tables();
  if (out.ts) writeIfChanged(out.ts, tsText(t));
  if (out.cpp) writeIfChanged(out.cpp, cppText(t));
  if (out.cases || out['ts-cases']) {
    const cases = visibleCases(t);
    if (out.cases) writeIfChanged(out.cases, `${asciiJson(cases)}\n`);
    if (out['ts-cases']) writeIfChanged(out['ts-cases'], tsCasesText(cases));
  }
}

runAsScript(import.meta.url, main);
