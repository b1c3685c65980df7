// Picking an errand's target by typing an at sign and part of a tab's name.

const CHOSEONG = 'ㄱㄲㄴㄷㄸㄹㅁㅂㅃㅅㅆㅇㅈㅉㅊㅋㅌㅍㅎ';
const MAX_CANDIDATES = 7;

/** Lower case without white space, punctuation or symbols. */
export const foldName = (s: string) => s.toLowerCase().replace(/[\s\p{P}\p{S}]/gu, '');

/** The initial consonant of each Hangul syllable; other characters as they are. */
export function initials(s: string): string {
  return [...s]
    .map((ch) => {
      const code = ch.charCodeAt(0) - 0xac00;
      return code >= 0 && code <= 11171 ? CHOSEONG[Math.floor(code / 588)] : ch;
    })
    .join('');
}

export interface Named {
  id: string;
  name: string;
}

/** Up to 7 tabs for a query: exact names, then prefixes, then containing ones, then Korean initials; ties in tab order. */
export function rankTabs<T extends Named>(tabs: readonly T[], query: string): T[] {
  const q = foldName(query);
  const onlyInitials = q !== '' && [...q].every((ch) => CHOSEONG.includes(ch));
  const rank = (tab: T) => {
    const name = foldName(tab.name);
    if (q === '') return 2;
    if (name === q) return 0;
    if (name.startsWith(q)) return 1;
    if (name.includes(q)) return 2;
    if (onlyInitials && initials(name).includes(q)) return 3;
    return -1;
  };
  return tabs
    .map((tab, i) => ({ tab, i, r: rank(tab) }))
    .filter((x) => x.r >= 0)
    .sort((a, b) => a.r - b.r || a.i - b.i)
    .slice(0, MAX_CANDIDATES)
    .map((x) => x.tab);
}

/** The at sign and word just before the caret, if the text there ends with one. */
export function mentionAt(text: string, caret: number): { start: number; query: string } | null {
  const m = /(^|\s)@([^\s@]*)$/.exec(text.slice(0, caret));
  return m ? { start: caret - m[2].length - 1, query: m[2] } : null;
}

/** The text with the at sign and word at `start` (up to the caret) taken out. */
export const withoutMention = (text: string, start: number, caret: number) =>
  (text.slice(0, start) + text.slice(caret)).replace(/^\s+/, '');

export type LeadingPick<T> =
  | { kind: 'none' }
  | { kind: 'picked'; tab: T; rest: string }
  | { kind: 'noMatch'; q: string }
  | { kind: 'many'; q: string; names: string[] };

/** A task that begins with "@name": the tab it names and the rest of the text as the task. */
export function leadingPick<T extends Named>(tabs: readonly T[], text: string): LeadingPick<T> {
  const m = /^\s*@(\S+)\s*([\s\S]*)$/.exec(text);
  if (!m) return { kind: 'none' };
  const q = m[1];
  const found = rankTabs(tabs, q);
  if (found.length === 0) return { kind: 'noMatch', q };
  const exact = found.filter((t) => foldName(t.name) === foldName(q));
  if (exact.length === 1) return { kind: 'picked', tab: exact[0], rest: m[2] };
  if (found.length === 1) return { kind: 'picked', tab: found[0], rest: m[2] };
  return { kind: 'many', q, names: found.map((t) => t.name) };
}
