// Some characters change how the text around them is drawn without being
// drawn themselves: the bidi marks, embeddings, overrides and isolates can
// show "rm -rf ~/work" for text that types something else, a zero-width
// space or joiner makes "work" of another name, and the C0 and C1 controls
// vanish or act. Which ones they are comes from the Unicode data (the table
// is generated, the backend's with it). Wherever the person judges a text,
// they are shown by name instead; so are the blanks other than the plain
// space and the compatibility letters ("𝖺lpha", "ａlpha"), which are drawn
// but read as something else, and a word that mixes look-alike scripts
// ("аlpha" with a Cyrillic "а") shows its odd letters by name too.

import {
  HIDDEN_CLASS,
  KEYCAP_BASE_CLASS,
  LOOKALIKE_SCRIPT_CLASSES,
  MODIFIER_CLASS,
  ODD_CLASS,
  PICTOGRAPH_CLASS,
  SELECTOR_CLASS,
  SKELETON_DATA,
  WORD_CLASS,
} from '../generated/visibleChars';

const one = (cls: string) => new RegExp(`^[${cls}]$`, 'u');
const HIDDEN = one(HIDDEN_CLASS);
const PICTOGRAPH = one(PICTOGRAPH_CLASS);
const MODIFIER = one(MODIFIER_CLASS);
const KEYCAP_BASE = one(KEYCAP_BASE_CLASS);
const SELECTOR = one(SELECTOR_CLASS);
// The blanks other than the plain space and the compatibility letters
// ("𝖺", "ａ"): drawn, but read as another character, so shown by name too.
const ODD = one(ODD_CLASS);
const ANY_HIDDEN = new RegExp(`[${HIDDEN_CLASS}${ODD_CLASS}]`, 'u');
const ANY_HIDDEN_BUT_LF = new RegExp(`(?!\\n)[${HIDDEN_CLASS}${ODD_CLASS}]`, 'u');
const ZWJ = '\u200D';
const KEYCAP = '\u20E3';

/** The name shown in place of a hidden character, e.g. "⟨U+202E⟩". */
export const controlName = (ch: string) =>
  `⟨U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

// The scripts whose letters pass for one another's, and what a word is
// made of, from the same generated tables as the backend's.
const LOOKALIKE_SCRIPTS = LOOKALIKE_SCRIPT_CLASSES.map(one);
const WORD = new RegExp(`[${WORD_CLASS}]{2,}`, 'gu');

const SCRIPT_ANYWHERE = LOOKALIKE_SCRIPT_CLASSES.map((cls) => new RegExp(`[${cls}]`, 'u'));
const scriptOf = (ch: string) => LOOKALIKE_SCRIPTS.findIndex((re) => re.test(ch));

// The confusable skeletons (UTS #39, from ICU), read on first use.
let skeletons: Map<number, string> | null = null;
function skeletonMap(): Map<number, string> {
  skeletons ??= new Map(
    SKELETON_DATA.split(';').map((entry) => {
      const [cp, sk] = entry.split(':');
      return [parseInt(cp, 16), String.fromCodePoint(...sk.split(' ').map((x) => parseInt(x, 16)))];
    }),
  );
  return skeletons;
}

/** What a reader takes `text` for: its confusable skeleton, code point by code point (the backend's skeleton()). */
export function skeleton(text: string): string {
  const map = skeletonMap();
  return [...text].map((ch) => map.get(ch.codePointAt(0)!) ?? ch).join('');
}

const ASCII_LETTERS = /^[A-Za-z]+$/;
const DIGIT = /^[0-9]$/;

/**
 * A word whose letters come from more than one look-alike script, with the
 * letters outside its main script (the most letters; the first on a tie)
 * shown by name; any other word as it is.
 */
function markMixedScripts(text: string, wholeWords: boolean): string {
  // A word can mix scripts only if the text has letters of two of them, and
  // pass for Latin only if it has letters of another one.
  const present = SCRIPT_ANYWHERE.map((re) => re.test(text));
  const mixes = present.filter(Boolean).length >= 2;
  if (!mixes && !(wholeWords && present.some((p, i) => p && i > 0))) return text;
  return text.replace(WORD, (word) => {
    const chars = [...word];
    const scripts = chars.map(scriptOf);
    const counts = new Map<number, number>();
    for (const s of scripts) if (s >= 0) counts.set(s, (counts.get(s) ?? 0) + 1);
    if (counts.size === 1 && wholeWords && !counts.has(0)) {
      const [only] = counts.keys();
      const passes = chars.every(
        (ch, i) => DIGIT.test(ch) || (scripts[i] === only && ASCII_LETTERS.test(skeleton(ch))),
      );
      return passes ? chars.map((ch, i) => (scripts[i] === only ? controlName(ch) : ch)).join('') : word;
    }
    if (counts.size < 2) return word;
    let main = -1;
    for (const s of scripts) if (s >= 0 && (main < 0 || counts.get(s)! > counts.get(main)!)) main = s;
    return chars.map((ch, i) => (scripts[i] >= 0 && scripts[i] !== main ? controlName(ch) : ch)).join('');
  });
}

/**
 * Whether the hidden character chars[i] is drawn as part of an emoji: a
 * variation selector after a pictograph or a skin-tone modifier (or in a
 * keycap, between its base and U+20E3), a joiner between a pictograph (or
 * its modifier or its kept selector) and the next pictograph. Anywhere else
 * ("be" ZWJ "ta", a selector after a letter) it hides or changes what the
 * person reads. The backend keeps the same rule (common/visible_text.cpp).
 */
function drawnInEmoji(chars: readonly string[], i: number, kept: readonly boolean[]): boolean {
  const prev = chars[i - 1] ?? '';
  const next = chars[i + 1] ?? '';
  const afterEmoji = PICTOGRAPH.test(prev) || MODIFIER.test(prev);
  if (SELECTOR.test(chars[i])) return afterEmoji || (KEYCAP_BASE.test(prev) && next === KEYCAP);
  if (chars[i] === ZWJ)
    return PICTOGRAPH.test(next) && (afterEmoji || (SELECTOR.test(prev) && kept[i - 1] === true));
  return false;
}

/**
 * The text with every hidden character shown by name and look-alike
 * letters in mixed-script words marked. With `keepLines`, line feeds stay
 * line breaks, for blocks that show lines; without, the text is a name or a
 * title, and a word wholly in a look-alike script other than Latin whose
 * every letter reads as plain Latin letters ("аӏрһа" reads
 * "alpha") has its letters shown by name too.
 */
export function showControls(text: string, keepLines = false): string {
  // Most texts hold no hidden character at all: one scan of the whole text
  // says so, where reading it character by character took a second for a
  // few megabytes.
  if (!(keepLines ? ANY_HIDDEN_BUT_LF : ANY_HIDDEN).test(text)) return markMixedScripts(text, !keepLines);
  const chars = [...text];
  const kept: boolean[] = [];
  const shown = chars.map((ch, i) => {
    kept[i] = !HIDDEN.test(ch) || (keepLines && ch === '\n') || drawnInEmoji(chars, i, kept);
    return kept[i] && !ODD.test(ch) ? ch : controlName(ch);
  });
  return markMixedScripts(shown.join(''), !keepLines);
}
