// Some characters change how the text around them is drawn without being
// drawn themselves: the bidi marks, embeddings, overrides and isolates can
// show "rm -rf ~/work" for text that types something else, a zero-width
// space or joiner makes "work" of another name, and the C0 and C1 controls
// vanish or act. Which ones they are comes from the Unicode data (the table
// is generated, the backend's with it). Wherever the person judges a text,
// they are shown by name instead, and a word that mixes look-alike scripts
// ("аlpha" with a Cyrillic "а") shows its odd letters by name too.

import { HIDDEN_CLASS } from '../generated/visibleChars';

const HIDDEN = new RegExp(`[${HIDDEN_CLASS}]`, 'gu');

/** The name shown in place of a hidden character, e.g. "⟨U+202E⟩". */
export const controlName = (ch: string) =>
  `⟨U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

// The scripts whose letters pass for one another's. Han, kana and Hangul
// mix with Latin in ordinary words and have no look-alikes among these.
const LOOKALIKE_SCRIPTS = ['Latin', 'Cyrillic', 'Greek', 'Armenian', 'Cherokee', 'Coptic'].map(
  (name) => new RegExp(`\\p{Script=${name}}`, 'u'),
);
const WORD = /[\p{L}\p{M}\p{N}]{2,}/gu;

const scriptOf = (ch: string) => LOOKALIKE_SCRIPTS.findIndex((re) => re.test(ch));

/**
 * A word whose letters come from more than one look-alike script, with the
 * letters outside its main script (the most letters; the first on a tie)
 * shown by name; any other word as it is.
 */
function markMixedScripts(text: string): string {
  return text.replace(WORD, (word) => {
    const chars = [...word];
    const scripts = chars.map(scriptOf);
    const counts = new Map<number, number>();
    for (const s of scripts) if (s >= 0) counts.set(s, (counts.get(s) ?? 0) + 1);
    if (counts.size < 2) return word;
    let main = -1;
    for (const s of scripts) if (s >= 0 && (main < 0 || counts.get(s)! > counts.get(main)!)) main = s;
    return chars.map((ch, i) => (scripts[i] >= 0 && scripts[i] !== main ? controlName(ch) : ch)).join('');
  });
}

/**
 * The text with every hidden character shown by name and look-alike
 * letters in mixed-script words marked. With `keepLines`, line feeds stay
 * line breaks, for blocks that show lines.
 */
export function showControls(text: string, keepLines = false): string {
  const shown = text.replace(HIDDEN, (ch) => (keepLines && ch === '\n' ? ch : controlName(ch)));
  return markMixedScripts(shown);
}
