// Names on screen that read the same as another one there. A tab, a linked
// PC and a helper's tab are told apart only by their names, so a name whose
// confusable skeleton equals that of a different name on screen ("alpha"
// beside Cyrillic "аlpha", "ａlpha" or "𝖺lpha") is marked on both sides;
// the same name twice is the same name, not a look-alike.

import { controlName, showControls, skeleton } from './visible_controls';

/** The sign after a name that reads the same as another name on screen. */
export const LOOK_ALIKE_MARK = '≈';

/**
 * What a reader takes a name for: its compatibility letters as the letters
 * they are drawn as (the skeleton table leaves fullwidth ones out), then
 * UTS #39's skeleton (decompose, map, decompose).
 */
const readAs = (name: string) => skeleton(name.normalize('NFKD')).normalize('NFD');

/** The names among `names` whose skeleton equals that of a different name among them. */
export function lookAlikes(names: Iterable<string>): Set<string> {
  const byKey = new Map<string, Set<string>>();
  for (const name of names) {
    if (!name.trim()) continue;
    const key = readAs(name);
    const same = byKey.get(key) ?? new Set<string>();
    same.add(name);
    byKey.set(key, same);
  }
  const marked = new Set<string>();
  for (const same of byKey.values()) if (same.size > 1) for (const name of same) marked.add(name);
  return marked;
}

/**
 * A name as the person is to read it among the others on screen: the visible
 * rule, and for a look-alike its letters that stand for others shown by name
 * and the mark after it. A view that draws the name inside a longer label (a
 * PC's name with a part of its link id) passes that label as `drawn`.
 */
export function seenAmong(name: string, marked: ReadonlySet<string>, drawn = name): string {
  const seen = showControls(drawn);
  if (!marked.has(name)) return seen;
  const named = [...seen]
    .map((ch) =>
      ch.codePointAt(0)! > 0x7e && ch !== '⟨' && ch !== '⟩' && readAs(ch) !== ch ? controlName(ch) : ch,
    )
    .join('');
  return `${named} ${LOOK_ALIKE_MARK}`;
}
