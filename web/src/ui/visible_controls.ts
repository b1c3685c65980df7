// Some characters change how the text around them is drawn without being
// drawn themselves: the bidi marks, embeddings, overrides and isolates can
// show "rm -rf ~/work" for text that types something else, and the C0 and
// C1 controls (DEL with them) vanish or act. Wherever the person approves
// what will be typed or sent, they are shown by name instead.

const HIDDEN = /[\u0000-\u001F\u007F-\u009F\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

/** The name shown in place of a hidden character, e.g. "⟨U+202E⟩". */
export const controlName = (ch: string) =>
  `⟨U+${(ch.codePointAt(0) ?? 0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

/**
 * The text with every bidi control and C0/C1 control shown by name. With
 * `keepLines`, line feeds stay line breaks, for blocks that show lines.
 */
export function showControls(text: string, keepLines = false): string {
  return text.replace(HIDDEN, (ch) => (keepLines && ch === '\n' ? ch : controlName(ch)));
}
